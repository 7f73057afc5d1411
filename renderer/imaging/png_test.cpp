// The PNG reader and writer against pictures that Pillow, netpbm and
// GraphicsMagick wrote and the other tool decoded, pictures we write read back
// by Pillow, and files that lie about their size or stop short.
#include "imaging/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/bmp_png_tools.h"
#include "imaging/image.h"
#include "testing/dl_engine.h"

namespace {

using rwtest::Rgba;
// Three 8s, passed to every same_pixels call in these tests.
constexpr int kFullBits[3] = {8, 8, 8};

// PNG stores its integers big-endian.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

struct Ihdr {
  std::uint32_t width, height;
  int bitDepth, colourType, interlace;
};
// After the 8-byte signature and the IHDR's length and type, IHDR data starts at byte 16: width at
// 16, height at 20, bit depth 24, colour type 25, interlace 28.
Ihdr ihdr(const std::vector<std::uint8_t>& png) { return {be32(png, 16), be32(png, 20), png[24], png[25], png[28]}; }

// Length of the first chunk of the type, or -1.
long chunk_length(const std::vector<std::uint8_t>& png, const char* type) {
  // A chunk is 4 bytes of length, 4 of type, its data and a 4-byte CRC, so the next one starts 12
  // + length bytes on; the walk stops when fewer than 8 bytes are left.
  for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + be32(png, at)) {
    if (std::memcmp(png.data() + at + 4, type, 4) == 0) return static_cast<long>(be32(png, at));
  }
  return -1;
}

// Appends length, type, data and a CRC computed over the type and data only, as PNG requires.
void put_chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(n >> s));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(::crc32(0, png.data() + start, static_cast<uInt>(png.size() - start)));
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
}

class PngFiles : public rwtest::PictureEngine {
 protected:
  // Puts the output path in place of OUT and the folder, with a trailing separator, in place of
  // DIR, then runs the line; run_shell's answer is expected to be empty. The path is answered even
  // when the command failed.
  std::string make(const std::string& command, const std::string& name) {
    const std::string out = dir_ / name;
    std::string line = command;
    for (auto [key, value] : {std::pair<std::string, std::string>{"OUT", out}, {"DIR", dir_ / ""}}) {
      for (std::size_t at; (at = line.find(key)) != std::string::npos;) line.replace(at, key.size(), value);
    }
    const std::string failed = rwtest::run_shell(line);
    EXPECT_EQ(failed, "");
    return out;
  }
};

TEST_F(PngFiles, VariantsWrittenByOneToolReadAsTheOtherReadsThem) {
  enum Decoder { kGm, kPillow };
  struct Case {
    const char* what;
    std::string command;  // writes OUT; DIR is the test's folder
    Decoder decoder;
    int bitDepth, colourType, interlace;
    std::int32_t depth;
  };
  const std::string pil = rwtest::pillow("png ");
  const std::string netpbm = " && pngtopnm DIRlevels.png | pnmdepth ";
  // pnmdepth 3 and 15 give the 2- and 4-bit greys; the bit depth asserted for each case confirms
  // what the tools wrote. Each picture is decoded by a tool other than the one that wrote it.
  const Case cases[] = {
      {"grey, 1 bit", pil + "grey1 OUT", kGm, 1, 0, 0, 8},
      {"grey, 2 bits", pil + "levels4 DIRlevels.png" + netpbm + "3 | pnmtopng > OUT", kPillow, 2, 0, 0, 8},
      {"grey, 4 bits", pil + "levels16 DIRlevels.png" + netpbm + "15 | pnmtopng > OUT", kPillow, 4, 0, 0, 8},
      {"grey, 8 bits", pil + "grey8 OUT", kGm, 8, 0, 0, 8},
      {"grey, 16 bits", pil + "grey16 OUT", kGm, 16, 0, 0, 8},
      {"palette of 1 bit with transparency", pil + "palette1 OUT", kGm, 1, 3, 0, 4},
      {"palette of 4 bits with transparency", pil + "palette4 OUT", kGm, 4, 3, 0, 4},
      {"palette of 8 bits with transparency", pil + "palette8 OUT", kGm, 8, 3, 0, 8},
      {"grey and alpha", pil + "grey_alpha OUT", kGm, 8, 4, 0, 32},
      {"RGBA", pil + "rgba OUT", kGm, 8, 6, 0, 32},
      {"RGB, 16 bits", rwtest::pillow("source DIRsource.png") + " && gm convert DIRsource.png -depth 16 PNG48:OUT", kPillow,
       16, 2, 0, 32},
      {"RGBA, interlaced", pil + "rgba DIRrgba.png && gm convert DIRrgba.png -interlace Line PNG32:OUT", kPillow, 8, 6, 1,
       32},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = make(c.command, "variant" + std::to_string(n++) + ".png");
    const Ihdr h = ihdr(rwtest::read_file(file));
    // ASSERT stops this case when a tool writes another variant than the one the case is meant to
    // cover.
    ASSERT_EQ(h.bitDepth, c.bitDepth) << "the tool wrote another variant";
    ASSERT_EQ(h.colourType, c.colourType);
    ASSERT_EQ(h.interlace, c.interlace);

    Rgba want;
    // gm_decode needs the picture's size, which comes from the IHDR; pillow_decode does not.
    ASSERT_EQ(c.decoder == kGm ? rwtest::gm_decode(file, static_cast<int>(h.width), static_cast<int>(h.height), &want)
                               : rwtest::pillow_decode(file, &want),
              "");
    rw::Image* image = rw::png_read(file.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, c.depth);
    EXPECT_TRUE(rwtest::same_pixels(want, image, kFullBits));
    rw::image_destroy(image);
  }
}

TEST_F(PngFiles, GreysReadThroughARampAndOnlyPalettesTakeTransparency) {
  // 2-bit grey: indices are the expanded greys, the palette is the ramp.
  const std::string grey2 =
      make(rwtest::pillow("png levels4 DIRlevels.png") + " && pngtopnm DIRlevels.png | pnmdepth 3 | pnmtopng > OUT",
           "grey2.png");
  rw::Image* image = rw::png_read(grey2.c_str());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->depth, 8);
  // Expanded 2-bit levels 0..3 become 0, 85, 170 and 255; row 0 of the pattern holds level x.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(image->pixels[x], x * 85) << "pattern (x + 3y) % 4 levels";
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t ramp[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                  static_cast<std::uint8_t>(i), 255};
    ASSERT_EQ(std::memcmp(image->palette + 4 * i, ramp, 4), 0) << "entry " << i;
  }
  rw::image_destroy(image);

  // A grey picture's tRNS names one grey: no palette alpha changes.
  const std::string keyed = make(rwtest::pillow("png grey8 DIRg.png") +
                                     " && /usr/bin/python3 -c \"from PIL import Image; "
                                     "Image.open('DIRg.png').save('OUT', transparency=0)\"",
                                 "keyed.png");
  // Makes sure the file really carries a tRNS, so the check below means something.
  ASSERT_GT(chunk_length(rwtest::read_file(keyed), "tRNS"), 0);
  image = rw::png_read(keyed.c_str());
  ASSERT_NE(image, nullptr);
  // Entry 0's alpha stays 255 even though the tRNS names grey 0.
  EXPECT_EQ(image->palette[3], 255);
  rw::image_destroy(image);

  // A 1-bit palette: its two entries with their alphas, the ramp after them.
  const std::string pal1 = make(rwtest::pillow("png palette1 OUT"), "palette1.png");
  Rgba want;
  ASSERT_EQ(rwtest::gm_decode(pal1, 19, 7, &want), "");
  image = rw::png_read(pal1.c_str());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->depth, 4);
  EXPECT_EQ(image->palette[3], 255);
  // Entry 1's alpha comes from the file's tRNS.
  EXPECT_EQ(image->palette[7], 218) << "tRNS alpha of entry 1";
  // The picture has two entries; entry 2 keeps the ramp.
  EXPECT_EQ(std::vector<std::uint8_t>(image->palette + 8, image->palette + 12), (std::vector<std::uint8_t>{2, 2, 2, 255}));
  rw::image_destroy(image);
}

TEST_F(PngFiles, WrittenPicturesReadBackInPillow) {
  struct Case {
    const char* what;
    std::int32_t width, depth;
    int bitDepth, colourType;
    long plte, trns;  // chunk lengths, -1: none
    const char* pillowMode;
  };
  // PLTE holds 3 bytes per entry (256 * 3 = 768, 16 * 3 = 48) and tRNS 1, since the writer emits
  // every entry.
  const Case cases[] = {
      {"32-bit", 5, 32, 8, 6, -1, -1, "RGBA"},
      {"8-bit", 5, 8, 8, 3, 768, 256, "P"},
      {"4-bit, odd width, indices above 15", 5, 4, 4, 3, 48, 16, "P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rw::Image* image = rw::image_create(c.width, 3, c.depth);
    ASSERT_NE(rw::image_allocate_pixels(image), nullptr);
    const int bytes = c.depth == 32 ? 4 : 1;
    for (int y = 0; y < 3; ++y) {
      // Values run past 15, so the 4-bit case stores indices such as 37 (x = 1, y = 0) whose high
      // bits the writer drops.
      for (int x = 0; x < c.width * bytes; ++x) image->pixels[y * image->stride + x] = static_cast<std::uint8_t>(x * 37 + y * 101);
    }
    if (image->palette) {
      // 4 << depth bytes: 1024 for 8-bit, 64 for 4-bit.
      for (int i = 0; i < (4 << c.depth); ++i) image->palette[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const std::string path = dir_ / (std::string("written") + std::to_string(c.depth) + ".png");
    ASSERT_EQ(rw::png_write(image, path.c_str()), image);

    const std::vector<std::uint8_t> file = rwtest::read_file(path);
    const Ihdr h = ihdr(file);
    EXPECT_EQ(h.bitDepth, c.bitDepth);
    EXPECT_EQ(h.colourType, c.colourType);
    EXPECT_EQ(h.interlace, 0);
    EXPECT_EQ(chunk_length(file, "PLTE"), c.plte);
    EXPECT_EQ(chunk_length(file, "tRNS"), c.trns);

    Rgba want;
    ASSERT_EQ(rwtest::pillow_decode(path, &want), "");
    EXPECT_EQ(want.mode, c.pillowMode);
    if (c.depth == 4) {
      // What was written is each index's low 4 bits.
      for (int y = 0; y < 3; ++y) {
        // Brings the expected image to what the file holds before comparing.
        for (int x = 0; x < c.width; ++x) image->pixels[y * image->stride + x] &= 0x0F;
      }
    }
    EXPECT_TRUE(rwtest::same_pixels(want, image, kFullBits));
    rw::image_destroy(image);
  }
}

TEST_F(PngFiles, FailuresFreeWhatTheyBuiltAndSayWhy) {
  // A picture that claims 100000 x 100000 pixels in a few dozen bytes.
  std::vector<std::uint8_t> liar = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Width and height 100000 each, bit depth 8, colour type 6: rows of (100000 * 4 * 8 + 7) / 8 + 1
  // = 400001 bytes, about 4 * 10^10 bytes in all, far above what the few bytes left could inflate
  // to.
  put_chunk(liar, "IHDR", {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0});
  put_chunk(liar, "IDAT", {0x78, 0x9C, 0x03, 0, 0, 0, 0, 1});
  put_chunk(liar, "IEND", {});
  const std::string real = make(rwtest::pillow("png rgba OUT"), "real.png");
  std::vector<std::uint8_t> truncated = rwtest::read_file(real);
  truncated.resize(truncated.size() / 2);
  std::vector<std::uint8_t> noEnd = rwtest::read_file(real);
  // The last 12 bytes of a PNG are its empty IEND chunk.
  noEnd.resize(noEnd.size() - 12);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::int32_t plugin, code;  // 0, 0x80000000: no code of the reader's own
  };
  const std::int32_t none = static_cast<std::int32_t>(0x80000000u);
  const Case cases[] = {
      {"a size the file cannot hold", liar, 0, static_cast<std::int32_t>(0x80000003u)},
      {"cut in the middle", truncated, 0x404, 5},
      {"no end chunk", noEnd, 0x404, 5},
      {"not a PNG", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, 0, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ / "bad.png";
    rwtest::write_file(path, c.bytes);
    // Clears the last error and the allocation record, so both describe this read alone.
    take_error();
    forget_allocations();
    EXPECT_EQ(rw::png_read(path.c_str()), nullptr);
    const rw::ErrorRecord e = take_error();
    EXPECT_EQ(e.pluginId, c.plugin);
    EXPECT_EQ(e.code, c.code) << std::hex << e.code;
    // Each failing read, the oversized one included, stays under 1 MiB in any single allocation.
    EXPECT_LT(largest_allocation(), 1u << 20);
  }

  EXPECT_EQ(rw::png_read(nullptr), nullptr);
  rw::ErrorRecord e = take_error();
  EXPECT_EQ(e.pluginId, 0) << "engine-wide codes carry no module";
  EXPECT_EQ(e.code, static_cast<std::int32_t>(0x80000016u));

  // 16 bits a pixel fails at the depth check, before the pixels are looked at.
  rw::Image* image = rw::image_create(2, 2, 16);
  rw::image_allocate_pixels(image);
  EXPECT_EQ(rw::png_write(image, (dir_ / "w.png").c_str()), nullptr) << "16 bits a pixel";
  EXPECT_EQ(take_error().code, static_cast<std::int32_t>(0x80000009u));
  rw::image_destroy(image);
  image = rw::image_create(2, 2, 8);
  EXPECT_EQ(rw::png_write(image, (dir_ / "w.png").c_str()), nullptr) << "no pixels";
  EXPECT_EQ(take_error().code, static_cast<std::int32_t>(0x80000016u));
  rw::image_destroy(image);
  image = rw::image_create(2, 2, 32);
  rw::image_allocate_pixels(image);
  EXPECT_EQ(rw::png_write(image, (dir_ / "no/such/folder.png").c_str()), nullptr);
  EXPECT_EQ(take_error().code, static_cast<std::int32_t>(0x80000002u));
  EXPECT_EQ(rw::png_write(image, nullptr), nullptr);
  EXPECT_EQ(take_error().code, static_cast<std::int32_t>(0x80000016u));
  rw::image_destroy(image);
}

TEST_F(PngFiles, ReadByNameAndPngIsLookedAtFirst) {
  const std::string made = make(rwtest::pillow("png rgba OUT"), "wall.png");
  std::filesystem::copy_file(made, dir_ / "WALL.PNG");
  Rgba want;
  ASSERT_EQ(rwtest::gm_decode(made, 19, 7, &want), "");
  for (const char* name : {"wall.png", "WALL.PNG"}) {
    // The upper-case name is read as well.
    rw::Image* image = rw::image_read((dir_ / name).c_str());
    ASSERT_NE(image, nullptr) << name;
    EXPECT_TRUE(rwtest::same_pixels(want, image, kFullBits));
    rw::image_destroy(image);
  }
  // A two-byte .bmp beside the .png; the extension search must still answer .png.
  rwtest::write_file(dir_ / "wall.bmp", {'B', 'M'});
  const char* key = rw::image_find_extension((dir_ / "wall").c_str());
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key, ".png");
}

// The exports as the host reaches them, in the library loaded with dlopen.
using PngExports = rwtest::DlEngine;

TEST_F(PngExports, WriteThenReadThroughTheLibrary) {
  rwtest::PictureFolder dir;
  RwImage* image = RW(rw_image_create)(3, 2, 8);
  ASSERT_NE(RW(rw_image_allocate_pixels)(image), nullptr);
  for (int i = 0; i < 6; ++i) image->pixels[(i / 3) * image->stride + i % 3] = static_cast<std::uint8_t>(i * 40);
  // Entry i of the palette becomes bytes 4i to 4i + 3, each taken modulo 256.
  for (int i = 0; i < 1024; ++i) image->palette[i] = static_cast<std::uint8_t>(i);
  const std::string path = dir / "exported.png";
  EXPECT_EQ(RW(rw_image_write_png)(image, path.c_str()), image);
  RwImage* back = RW(rw_image_read_png)(path.c_str());
  ASSERT_NE(back, nullptr);
  // The image read back must give the same RGBA as the one written.
  EXPECT_EQ(rwtest::image_rgba(back), rwtest::image_rgba(image));
  // A null image fails and leaves an error to read.
  EXPECT_EQ(RW(rw_image_write_png)(nullptr, path.c_str()), nullptr);
  EXPECT_EQ(RW(rw_error)(), static_cast<int>(0x80000016u));
  RW(rw_image_destroy)(back);
  RW(rw_image_destroy)(image);
}

}  // namespace
