// The BMP reader against bitmaps that GraphicsMagick and ffmpeg wrote and
// Pillow decoded, and against hostile files made byte by byte: sizes a file
// cannot hold are refused before the allocator is asked for them.
#include "imaging/bmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/bmp_png_tools.h"
#include "imaging/image.h"

namespace {

using rwtest::Rgba;
constexpr int kFullBits[3] = {8, 8, 8};
// Error codes the refused files below must leave in the record, under plugin id 0.
constexpr std::int32_t kCorrupt = static_cast<std::int32_t>(0x80000003u);
constexpr std::int32_t kVariant = static_cast<std::int32_t>(0x80000009u);
constexpr std::int32_t kBitCount = static_cast<std::int32_t>(0x80000008u);

// Fields are copied as raw bytes, so these helpers read and write little-endian values only on a
// little-endian host.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// A bitmap as stored: file header, information header, masks, palette, pixels.
struct Bmp {
  // The defaults describe a 1 x 1 uncompressed 24-bit bitmap with a 40-byte header and no masks or
  // palette.
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
  std::uint32_t headerSize = 40;
  std::uint32_t coloursUsed = 0;
  std::vector<std::uint32_t> masks{};      // inside a large header, or after a 40-byte one
  std::vector<std::uint8_t> palette{};   // stored entries
  std::vector<std::uint8_t> pixels{};    // stored rows or run-length data
  std::int64_t offset = -1;              // -1: right after the palette
  const char* signature = "BM";

  std::vector<std::uint8_t> bytes() const {
    // At least 14 + 40 bytes are made so every fixed field below fits whatever headerSize says;
    // the resize after them trims or extends to 14 + headerSize.
    std::vector<std::uint8_t> b(14 + std::max<std::uint32_t>(headerSize, 40), 0);
    b[0] = static_cast<std::uint8_t>(signature[0]);
    b[1] = static_cast<std::uint8_t>(signature[1]);
    put32(b, 14, headerSize);
    put32(b, 18, static_cast<std::uint32_t>(width));
    put32(b, 22, static_cast<std::uint32_t>(height));
    put16(b, 26, 1);
    put16(b, 28, bitCount);
    put32(b, 30, compression);
    put32(b, 46, coloursUsed);
    b.resize(14 + headerSize);
    for (std::size_t i = 0; i < masks.size(); ++i) {
      // Inside a header longer than 40 bytes the masks sit from offset 54; with a 40-byte header
      // they are appended after it, ahead of the palette.
      if (headerSize > 40) {
        put32(b, 54 + 4 * i, masks[i]);
      } else {
        b.resize(b.size() + 4);
        put32(b, b.size() - 4, masks[i]);
      }
    }
    b.insert(b.end(), palette.begin(), palette.end());
    // Written once the palette is in: with offset -1 it points just past it, e.g. 14 + 40 + 8 = 62
    // for the 1-bit case's two entries.
    put32(b, 10, static_cast<std::uint32_t>(offset >= 0 ? offset : static_cast<std::int64_t>(b.size())));
    b.insert(b.end(), pixels.begin(), pixels.end());
    // The file-size field is filled last, once the pixels are in.
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    return b;
  }
};

class BmpFiles : public rwtest::PictureEngine {
 protected:
  rw::Image* read(const std::vector<std::uint8_t>& bytes) {
    // Every call overwrites the same file in the test's folder and reads it back by name.
    const std::string path = dir_ / "crafted.bmp";
    rwtest::write_file(path, bytes);
    return rw::bmp_read(path.c_str());
  }
  static std::vector<std::uint8_t> row(const rw::Image* image, int y) {
    const std::uint8_t* p = image->pixels + y * image->stride;
    // Only the row's pixel bytes, without stride padding: 4 per pixel at depth 32, otherwise one
    // index per pixel.
    return {p, p + image->width * (image->depth == 32 ? 4 : 1)};
  }
};

// Stores an uncompressed bitmap's rows the other way round, height negated.
std::vector<std::uint8_t> top_down(std::vector<std::uint8_t> b) {
  const std::uint32_t offset = le32(b, 10);
  const auto width = static_cast<std::int32_t>(le32(b, 18));
  const auto height = static_cast<std::int32_t>(le32(b, 22));
  const std::uint16_t bitCount = static_cast<std::uint16_t>(b[28] | b[29] << 8);
  // Stored rows are padded to a multiple of 4 bytes: 8 bits by width 3 gives (24 + 31) / 32 * 4 =
  // 4.
  const std::size_t stored = (static_cast<std::size_t>(bitCount) * static_cast<std::size_t>(width) + 31) / 32 * 4;
  // Headers, masks and palette up to the pixel offset are kept unchanged; only the rows are
  // reversed, last stored first.
  std::vector<std::uint8_t> flipped(b.begin(), b.begin() + offset);
  for (std::int32_t j = height - 1; j >= 0; --j) {
    const auto at = b.begin() + offset + static_cast<std::ptrdiff_t>(j * stored);
    flipped.insert(flipped.end(), at, at + static_cast<std::ptrdiff_t>(stored));
  }
  // A negative height is what marks the rows as top to bottom, so the picture itself reads the
  // same.
  put32(flipped, 22, static_cast<std::uint32_t>(-height));
  return flipped;
}

TEST_F(BmpFiles, VariantsWrittenByOtherToolsReadAsPillowReadsThem) {
  const std::string source = dir_ / "source.png";
  // One source picture from the Pillow script feeds every case.
  ASSERT_EQ(rwtest::run_shell(rwtest::pillow("source '" + source + "'")), "");
  struct Case {
    const char* what;
    std::string command;  // writes OUT from SRC
    std::uint16_t bitCount;
    std::uint32_t compression, headerSize;
    std::int32_t depth;
    int bits[3];
    bool flip = false;  // rows stored top to bottom
  };
  const std::string gm = "gm convert SRC ";
  const std::string ffmpeg = "ffmpeg -loglevel error -y -i SRC -pix_fmt ";
  const Case cases[] = {
      {"1-bit", gm + "-monochrome BMP3:OUT", 1, 0, 40, 4, {8, 8, 8}},
      {"4-bit", gm + "-colors 12 BMP3:OUT", 4, 0, 40, 4, {8, 8, 8}},
      {"8-bit", gm + "-colors 200 -compress None BMP3:OUT", 8, 0, 40, 8, {8, 8, 8}},
      {"8-bit run-length", gm + "-colors 200 BMP3:OUT", 8, 1, 40, 8, {8, 8, 8}},
      {"8-bit top-down", gm + "-colors 200 -compress None BMP3:OUT", 8, 0, 40, 8, {8, 8, 8}, true},
      {"OS/2 core header, 8-bit", gm + "-colors 200 BMP2:OUT", 8, 0, 12, 8, {8, 8, 8}},
      {"OS/2 core header, 24-bit", gm + "BMP2:OUT", 24, 0, 12, 32, {8, 8, 8}},
      {"24-bit", gm + "BMP3:OUT", 24, 0, 40, 32, {8, 8, 8}},
      {"24-bit top-down", gm + "BMP3:OUT", 24, 0, 40, 32, {8, 8, 8}, true},
      {"32-bit with masks in a 108-byte header", gm + "-type TrueColorMatte BMP:OUT", 32, 3, 108, 32, {8, 8, 8}},
      {"32-bit", ffmpeg + "bgra OUT", 32, 0, 40, 32, {8, 8, 8}},
      {"16-bit 5-6-5 masks", ffmpeg + "rgb565 OUT", 16, 3, 40, 32, {5, 6, 5}},
      {"16-bit 5-5-5", ffmpeg + "rgb555 OUT", 16, 0, 40, 32, {5, 5, 5}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir_ / ("variant" + std::to_string(n++) + ".bmp");
    std::string command = c.command;
    // SRC and OUT each occur once in a command and are replaced by quoted paths.
    command.replace(command.find("SRC"), 3, "'" + source + "'");
    command.replace(command.find("OUT"), 3, "'" + out + "'");
    ASSERT_EQ(rwtest::run_shell(command), "");
    std::vector<std::uint8_t> file = rwtest::read_file(out);
    // The flipped file is written back before anything decodes it, so Pillow and the reader see
    // the same bytes.
    if (c.flip) {
      file = top_down(file);
      rwtest::write_file(out, file);
    }
    // The tool wrote the variant this case is about.
    ASSERT_EQ(le32(file, 14), c.headerSize);
    // A 12-byte OS/2 header keeps the bit count at 24 and has no compression field; longer headers
    // keep it at 28 and compression at 30.
    const std::size_t fields = c.headerSize == 12 ? 24 : 28;
    EXPECT_EQ(file[fields] | file[fields + 1] << 8, c.bitCount);
    if (c.headerSize != 12) {
      EXPECT_EQ(le32(file, 30), c.compression);
    }

    Rgba want;
    // Pillow's decoding is the reference; bits limits the comparison so the 5- and 6-bit channels
    // of 16-bit files may differ in their low bits.
    ASSERT_EQ(rwtest::pillow_decode(out, &want), "");
    rw::Image* image = rw::bmp_read(out.c_str());
    ASSERT_NE(image, nullptr) << std::hex << take_error().code;
    // 1- and 4-bit files come back at depth 4, 8-bit ones at 8, and every direct-colour file at
    // 32.
    EXPECT_EQ(image->depth, c.depth);
    EXPECT_TRUE(rwtest::same_pixels(want, image, c.bits));
    rw::image_destroy(image);
  }
}

TEST_F(BmpFiles, RowsColoursAndPalettesAsStored) {
  {
    // A 24-bit bitmap whose first stored row is blue has blue at the bottom.
    Bmp b{.width = 1, .height = 2, .pixels = {255, 0, 0, 0, 0, 0, 255, 0}};
    // Each stored row is B, G, R plus one pad byte; the first stored row is the bottom one, so
    // blue lands in row 1.
    rw::Image* image = read(b.bytes());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(row(image, 1), (std::vector<std::uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(row(image, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    rw::image_destroy(image);
    b.height = -2;  // the same rows stored top to bottom
    image = read(b.bytes());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(row(image, 0), (std::vector<std::uint8_t>{0, 0, 255, 255}));
    rw::image_destroy(image);
  }
  struct Case {
    const char* what;
    Bmp bmp;
    std::vector<std::uint8_t> pixels;  // top row as read
  };
  // Masked fields are widened by shifting left, not by repeating top bits: red 0x1F of 0xF800
  // gives 248, green 0x3F gives 252. A fourth byte with no alpha mask is ignored and alpha is 255.
  // Headers of 124 or 200 bytes still read 24-bit BGR as RGB. The 1-bit row 0xA5 0x80 unpacks high
  // bit first to 1,0,1,0,0,1,0,1,1,0; the 4-bit row takes the high nibble first, and indices 15
  // and 7 stay as stored though only one colour is used.
  const Case cases[] = {
      {"5-6-5 masks", {.width = 2, .bitCount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
                       .pixels = {0x00, 0xF8, 0xE0, 0x07}}, {248, 0, 0, 255, 0, 252, 0, 255}},
      {"5-5-5, no masks", {.width = 2, .bitCount = 16, .pixels = {0x00, 0x7C, 0x1F, 0x00}}, {248, 0, 0, 255, 0, 0, 248, 255}},
      {"5-5-5 masks in a 56-byte header", {.width = 1, .bitCount = 16, .compression = 3, .headerSize = 56,
                                           .masks = {0x7C00, 0x03E0, 0x001F}, .pixels = {0xE0, 0x03, 0, 0}}, {0, 248, 0, 255}},
      {"32-bit masks", {.width = 1, .bitCount = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000},
                        .pixels = {1, 2, 3, 4}}, {1, 2, 3, 255}},
      {"a 124-byte header", {.width = 1, .headerSize = 124, .pixels = {1, 2, 3, 0}}, {3, 2, 1, 255}},
      {"a 200-byte header, larger than any known", {.width = 1, .headerSize = 200, .pixels = {1, 2, 3, 0}}, {3, 2, 1, 255}},
      {"1-bit", {.width = 10, .bitCount = 1, .palette = {9, 8, 7, 0, 6, 5, 4, 0}, .pixels = {0xA5, 0x80, 0, 0}},
       {1, 0, 1, 0, 0, 1, 0, 1, 1, 0}},
      {"4-bit", {.width = 3, .bitCount = 4, .coloursUsed = 1, .palette = {1, 2, 3, 0}, .pixels = {0x1F, 0x70, 0, 0}},
       {1, 15, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rw::Image* image = read(c.bmp.bytes());
    ASSERT_NE(image, nullptr) << std::hex << take_error().code;
    EXPECT_EQ(row(image, 0), c.pixels);
    rw::image_destroy(image);
  }
  // A 1-bit file gives a 4-bit image whose first entries are its colours, opaque.
  rw::Image* image = read(cases[6].bmp.bytes());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->depth, 4);
  // cases[6] is the 1-bit case: its B, G, R, 0 entries come back as R, G, B, 255 and the next
  // entry is opaque black.
  EXPECT_EQ(std::vector<std::uint8_t>(image->palette, image->palette + 12),
            (std::vector<std::uint8_t>{7, 8, 9, 255, 4, 5, 6, 255, 0, 0, 0, 255}));
  rw::image_destroy(image);
}

TEST_F(BmpFiles, RunLengthDataIsClippedToItsRowAndItsImage) {
  struct Case {
    const char* what;
    std::int32_t height;
    std::vector<std::uint8_t> data;
    std::vector<std::vector<std::uint8_t>> rows;  // top to bottom
  };
  // In the first case, from the bottom row up: a run of 10 sevens is cut to 4; a literal of 5 is
  // cut to 1, 2, 3, 4 and its odd length is padded by one byte before the end of line; then two
  // nines and end of bitmap leave the rest of the top row 0.
  const Case cases[] = {
      {"a run past the row's end, a literal past it, end of bitmap midway",
       3,
       {10, 7, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 2, 9, 0, 1},
       {{9, 9, 0, 0}, {1, 2, 3, 4}, {7, 7, 7, 7}}},
      {"rows past the last one", 1, {4, 5, 0, 0, 4, 6, 0, 0, 200, 6, 0, 0, 0, 1}, {{5, 5, 5, 5}}},
      {"end of bitmap after the last row", 2, {4, 1, 0, 0, 2, 2, 0, 0, 0, 1}, {{2, 2, 0, 0}, {1, 1, 1, 1}}},
      {"the last row ended by end of bitmap", 2, {4, 1, 0, 0, 3, 2, 0, 1}, {{2, 2, 2, 0}, {1, 1, 1, 1}}},
      {"a short row leaves index 0, not the row before", 2, {4, 3, 0, 0, 1, 4, 0, 0}, {{4, 0, 0, 0}, {3, 3, 3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A zeroed 1024-byte palette holds 256 entries, so only the indices matter and row() compares
    // them.
    Bmp b{.width = 4, .height = c.height, .bitCount = 8, .compression = 1, .palette = std::vector<std::uint8_t>(1024),
          .pixels = c.data};
    rw::Image* image = read(b.bytes());
    ASSERT_NE(image, nullptr) << std::hex << take_error().code;
    for (int y = 0; y < c.height; ++y) EXPECT_EQ(row(image, y), c.rows[static_cast<std::size_t>(y)]) << "row " << y;
    rw::image_destroy(image);
  }
}

TEST_F(BmpFiles, HostileOrUnreadFilesAreRefusedBeforeAllocating) {
  const std::vector<std::uint8_t> palette(1024);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::int32_t plugin, code;
  };
  std::vector<std::uint8_t> hugeHeader = Bmp{.pixels = {0, 0, 0, 0}}.bytes();
  // The information header size is overwritten with 0x7FFFFFF0, far beyond the file's length.
  put32(hugeHeader, 14, 0x7FFFFFF0);
  std::vector<std::uint8_t> shortHeader = Bmp{.pixels = {0, 0, 0, 0}}.bytes();
  // 20 matches none of the header layouts, as the case below expects.
  put32(shortHeader, 14, 20);
  // Some claimed sizes would need huge blocks: 50000 x 50000 at 24 bits is 7.5e9 pixel bytes and
  // 60000 x 60000 at 8 bits is 3.6e9, yet each file holds two; the run-length one is refused
  // though {0, 1} is a well-formed end of bitmap. Rows missing stores 3 of 8 rows of 8 bytes. A
  // delta escape {0, 2} is an unread variant, while data cut inside a pair is corrupt. The empty
  // file's error comes with its own plugin id.
  const Case cases[] = {
      {"an information header larger than the file", hugeHeader, 0, kCorrupt},
      {"a header size no layout has", shortHeader, 0, kVariant},
      {"50000 x 50000 pixels in 60 bytes", Bmp{.width = 50000, .height = 50000, .pixels = {1, 2}}.bytes(), 0, kCorrupt},
      {"run-length data too short for its pixels",
       Bmp{.width = 60000, .height = 60000, .bitCount = 8, .compression = 1, .palette = palette, .pixels = {0, 1}}.bytes(),
       0, kCorrupt},
      {"pixel data past the end", Bmp{.pixels = {0, 0, 0, 0}, .offset = 1 << 30}.bytes(), 0, kCorrupt},
      {"pixel data inside the header", Bmp{.pixels = {0, 0, 0, 0}, .offset = 20}.bytes(), 0, kCorrupt},
      {"rows missing", Bmp{.width = 2, .height = 8, .pixels = std::vector<std::uint8_t>(24)}.bytes(), 0, kCorrupt},
      {"no width", Bmp{.width = 0, .pixels = {0, 0, 0, 0}}.bytes(), 0, kCorrupt},
      {"the most negative height", Bmp{.height = INT32_MIN, .pixels = {0, 0, 0, 0}}.bytes(), 0, kCorrupt},
      {"not a bitmap", Bmp{.pixels = {0, 0, 0, 0}, .signature = "MB"}.bytes(), 0, kVariant},
      {"4-bit run-length", Bmp{.bitCount = 4, .compression = 2, .palette = palette, .pixels = {0, 1}}.bytes(), 0, kVariant},
      {"run-length rows top to bottom",
       Bmp{.height = -1, .bitCount = 8, .compression = 1, .palette = palette, .pixels = {0, 1}}.bytes(), 0, kVariant},
      {"a position delta", Bmp{.bitCount = 8, .compression = 1, .palette = palette, .pixels = {0, 2, 1, 1}}.bytes(), 0,
       kVariant},
      {"run-length data that stops midway", Bmp{.width = 4, .height = 2, .bitCount = 8, .compression = 1,
                                                .palette = palette, .pixels = {4, 1, 0, 0, 2}}.bytes(), 0, kCorrupt},
      {"2 bits a pixel", Bmp{.bitCount = 2, .palette = std::vector<std::uint8_t>(16), .pixels = {0, 0, 0, 0}}.bytes(),
       0, kBitCount},
      {"a palette after a 108-byte header", Bmp{.bitCount = 8, .headerSize = 108, .palette = palette, .pixels = {0, 0, 0, 0}}.bytes(),
       0, kVariant},
      {"colour masks with a gap", Bmp{.bitCount = 16, .compression = 3, .masks = {0xF00F, 0x0FF0, 0}, .pixels = {0, 0, 0, 0}}.bytes(),
       0, kVariant},
      {"an empty file", {}, 0x404, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    take_error();
    // The error record and largest-allocation mark are cleared per case so each check sees only
    // this read.
    forget_allocations();
    EXPECT_EQ(read(c.bytes), nullptr);
    const rw::ErrorRecord e = take_error();
    EXPECT_EQ(e.pluginId, c.plugin);
    EXPECT_EQ(e.code, c.code) << std::hex << e.code;
    // Each refusal must come before any block of 64 KiB or more is requested.
    EXPECT_LT(largest_allocation(), 64u << 10);
  }
}

TEST_F(BmpFiles, ReadByNameThroughTheFormatsAndTheExport) {
  Bmp b{.width = 1, .pixels = {1, 2, 3, 0}};
  rwtest::write_file(dir_ / "wall.bmp", b.bytes());
  rwtest::write_file(dir_ / "WALL.BMP", b.bytes());
  // image_read reaches the BMP reader by the file name, with the extension in either case.
  for (const char* name : {"wall.bmp", "WALL.BMP"}) {
    const std::string path = dir_ / name;
    rw::Image* image = rw::image_read(path.c_str());
    ASSERT_NE(image, nullptr) << name;
    EXPECT_EQ(row(image, 0), (std::vector<std::uint8_t>{3, 2, 1, 255}));
    rw::image_destroy(image);
  }
  const std::string path = dir_ / "wall.bmp";
  // The exported entry reads the same file and gives the same RGBA row.
  RwImage* image = rw_image_read_bmp(path.c_str());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(row(image, 0), (std::vector<std::uint8_t>{3, 2, 1, 255}));
  rw_image_destroy(image);
  EXPECT_EQ(rw_image_read_bmp((dir_ / "missing.bmp").c_str()), nullptr);
  // A missing file is refused with its own code, different from those of the malformed files.
  EXPECT_EQ(take_error().code, static_cast<std::int32_t>(0x80000002u));
}

}  // namespace
