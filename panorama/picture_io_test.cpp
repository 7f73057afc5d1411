// Picture files: every input format recognised by content, refusals, long and
// overlong names, and the JPEG that is written (quality, resolution, rows, bytes).
#include "panorama/picture_io.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include <sys/stat.h>

#include "panorama/test_support.h"
#include "testing/temp_folder.h"

using namespace orbisk;
using ::testing::TempFolder;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low 16 bits of v little-endian, low byte first: 0x1234 becomes 34 12.
void put16(Bytes& b, unsigned v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); }
// Two little-endian halves, low half first, so 0x73524742 is stored as 42 47 52 73.
void put32(Bytes& b, std::uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// The stream is a temporary, so it is flushed and closed at the end of this statement and the file
// is complete before any later line reads it.
void save(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// 2 x 2, 24 bits, bottom-up, with a version-5 (124-byte) header.
// Stored rows: bottom (blue-ish 10,20,30 | 40,50,60), top (70,80,90 | 100,110,120), as B, G, R.
Bytes bmp_v5() {
  Bytes b = {'B', 'M'};
  // File header: total size 154 bytes (14 file header, 124 info header, 16 pixel bytes), reserved
  // 0, pixels starting at offset 138.
  put32(b, 14 + 124 + 16), put32(b, 0), put32(b, 14 + 124);
  // Info header: size 124, width 2, height 2 (positive, so rows are stored bottom-up), one plane,
  // 24 bits, no compression, 16 pixel bytes: each row is 6 bytes padded to 8, times 2 rows.
  put32(b, 124), put32(b, 2), put32(b, 2), put16(b, 1), put16(b, 24), put32(b, 0), put32(b, 16);
  // Horizontal and vertical pixels per metre, then no palette colours used or marked important.
  put32(b, 2835), put32(b, 2835), put32(b, 0), put32(b, 0);
  for (int i = 0; i < 4; ++i) put32(b, 0);  // masks
  put32(b, 0x73524742);                      // 'sRGB'
  for (int i = 0; i < 9 + 3; ++i) put32(b, 0);  // endpoints, gamma
  put32(b, 4), put32(b, 0), put32(b, 0), put32(b, 0);  // intent, profile
  // Each pair of zeros pads a 6-byte row to a multiple of 4; the first stored row is the bottom
  // one, kTwoByTwo[0].
  for (std::uint8_t v : {10, 20, 30, 40, 50, 60, 0, 0, 70, 80, 90, 100, 110, 120, 0, 0}) b.push_back(v);
  return b;
}

// 2 x 2, 24 bits, uncompressed, bottom-left origin, no footer.
Bytes tga() {
  // First 12 of the 18 header bytes: no image id, no colour map, image type 2 (uncompressed true
  // colour), empty colour-map fields and an origin of 0, 0.
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Width 2, height 2, 24 bits per pixel, descriptor 0: bottom-left origin and no alpha bits.
  put16(b, 2), put16(b, 2), b.push_back(24), b.push_back(0);
  // TGA rows are not padded: 6 bytes each, bottom row first, as B, G, R.
  for (std::uint8_t v : {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}) b.push_back(v);
  return b;
}

// One 2 x 2 icon of 32 bits (B, G, R, A), bottom-up, with its AND mask.
Bytes ico() {
  Bytes b;
  // Icon directory: reserved 0, type 1 (icon), one entry.
  put16(b, 0), put16(b, 1), put16(b, 1);
  // Entry: width 2, height 2, no palette, reserved byte.
  b.insert(b.end(), {2, 2, 0, 0});
  // One plane, 32 bits, 64 data bytes (40 header, 4 pixels of 4 bytes, 8 mask bytes) starting at
  // offset 22, right after the 6-byte directory and 16-byte entry.
  put16(b, 1), put16(b, 32), put32(b, 40 + 16 + 8), put32(b, 6 + 16);
  // Height 4, because an icon's bitmap height counts the colour rows and the AND-mask rows
  // together; the picture itself is 2 rows.
  put32(b, 40), put32(b, 2), put32(b, 4), put16(b, 1), put16(b, 32), put32(b, 0), put32(b, 16);
  put32(b, 0), put32(b, 0), put32(b, 0), put32(b, 0);
  for (std::uint8_t v : {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255}) b.push_back(v);
  // AND mask of one bit per pixel, each row padded to 4 bytes: 2 rows x 4 = 8 bytes, all zero so
  // every pixel stays opaque.
  for (int i = 0; i < 8; ++i) b.push_back(0);
  return b;
}

// A placeable metafile, one inch square, filled with a red brush.
Bytes wmf() {
  Bytes b;
  // Placeable-metafile key, then a handle of 0.
  put32(b, 0x9AC6CDD7), put16(b, 0);
  // Bounding box left, top, right, bottom = 0, 0, 1440, 1440 at 1440 units per inch, so one inch
  // square; then a reserved 32-bit zero.
  put16(b, 0), put16(b, 0), put16(b, 1440), put16(b, 1440), put16(b, 1440), put32(b, 0);
  unsigned sum = 0;
  // The placeable header's checksum is the XOR of its first ten 16-bit little-endian words, the 20
  // bytes written so far.
  for (std::size_t i = 0; i < b.size(); i += 2) sum ^= b[i] | (b[i + 1] << 8);
  put16(b, sum);
  Bytes records;
  // Each record is its size in 16-bit words (3 for the 32-bit size and the function word, plus one
  // per parameter), the function, then the parameters.
  auto record = [&records](unsigned function, std::initializer_list<unsigned> words) {
    put32(records, 3 + static_cast<std::uint32_t>(words.size()));
    put16(records, function);
    for (unsigned w : words) put16(records, w);
  };
  record(0x020B, {0, 0});                // window origin
  record(0x020C, {1440, 1440});          // window extent
  record(0x02FC, {0, 0x00FF, 0x0000, 0});  // solid brush, COLORREF 0x000000FF (red)
  record(0x012D, {0});                   // select it
  // Metafile parameters are stored in reverse order, so this is bottom 1440, right 1440, top 0,
  // left 0.
  record(0x041B, {1440, 1440, 0, 0});    // rectangle over everything
  // The end record, 3 words and no parameters, which the metafile requires as its last record.
  record(0x0000, {});
  // Standard header: type 1 (in memory), header size 9 words, version 0x0300.
  put16(b, 1), put16(b, 9), put16(b, 0x0300);
  // Whole metafile size in words: the 18 standard-header bytes plus every record, halved; the
  // placeable header is not counted.
  put32(b, static_cast<std::uint32_t>((18 + records.size()) / 2));
  // One object (the brush); the largest record is 7 words (the brush and rectangle records: 3 +
  // 4); no parameter count.
  put16(b, 1), put32(b, 7), put16(b, 0);
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

// The 2 x 2 picture the hand-made files hold, row 0 at the bottom, as bytes B, G, R.
const std::uint8_t kTwoByTwo[2][2][3] = {{{10, 20, 30}, {40, 50, 60}}, {{70, 80, 90}, {100, 110, 120}}};

// Row r of the image is kTwoByTwo[r], so image row 0 is the bottom row of the files and channel 0
// holds the blue byte; each byte b becomes b / 255.
FloatImage two_by_two() {
  FloatImage image;
  allocate_float_image(image, 2, 2, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 3; ++k) image.pixel(r, c)[k] = kTwoByTwo[r][c][k] / 255.0f;
  return image;
}

// Exact float comparison: a loader must produce exactly b / 255 for byte b, keep the bottom stored
// row at image row 0 and keep B, G, R channel order.
void expect_two_by_two(const FloatImage& image) {
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  ASSERT_EQ(image.rows, 2);
  ASSERT_EQ(image.cols, 2);
  ASSERT_EQ(image.channels, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(image.pixel(r, c)[k], kTwoByTwo[r][c][k] / 255.0f) << r << "," << c << "," << k;
}

}  // namespace

// Every case is saved under a name ending in .bmp whatever its content, so detection or loading by
// name would fail every non-BMP case.
TEST(PictureFiles, EveryFormatIsRecognisedByContentUnderAnyName) {
  TempFolder dir;
  struct Case {
    const char* what;
    PictureFormat format;
    std::function<void(const std::string&)> make;
    bool exact;  // lossless, full colour: the 2 x 2 picture comes back exactly
  };
  const Case cases[] = {
      {"BMP, version-5 header", PictureFormat::Bmp, [](auto& p) { save(p, bmp_v5()); }, true},
      {"TGA without footer", PictureFormat::Tga, [](auto& p) { save(p, tga()); }, true},
      {"ICO", PictureFormat::Ico, [](auto& p) { save(p, ico()); }, true},
      {"PNG", PictureFormat::Png, [](auto& p) { fixtures::write_picture(p, two_by_two(), "PNG"); }, true},
      {"GIF", PictureFormat::Gif, [](auto& p) { fixtures::write_picture(p, two_by_two(), "GIF"); }, true},
      {"TIFF", PictureFormat::Tiff, [](auto& p) { fixtures::write_picture(p, two_by_two(), "TIFF"); }, true},
      {"TGA", PictureFormat::Tga, [](auto& p) { fixtures::write_picture(p, two_by_two(), "TGA"); }, true},
      {"JPEG", PictureFormat::Jpeg, [](auto& p) { fixtures::write_picture(p, fixtures::solid(8, 8, {0.2f, 0.4f, 0.6f}), "JPEG"); }, false},
      {"WBMP", PictureFormat::Wbmp, [](auto& p) { fixtures::write_picture(p, fixtures::solid(3, 10, {1, 1, 1}), "WBMP"); }, false},
      {"WMF", PictureFormat::Wmf, [](auto& p) { save(p, wmf()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "face_right.bmp";
    c.make(path);
    std::ifstream in(path, std::ios::binary);
    // The bytes are read back so detection is checked on its own, apart from loading.
    const Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(detect_picture_format(content), c.format);
    const LoadResult loaded = load_picture(path);
    ASSERT_EQ(loaded.status, LoadStatus::Ok) << loaded.reason;
    // Only lossless full-colour cases can be compared exactly; JPEG is lossy, WBMP has one bit per
    // pixel, and WMF is rendered at a size the decoder chooses.
    if (c.exact) expect_two_by_two(loaded.image);
    if (c.format == PictureFormat::Jpeg) {
      EXPECT_EQ(loaded.image.rows, 8);
      // solid(8, 8, ...) gives 8 rows; a tolerance of 0.02 allows about 5 levels of 255 of JPEG
      // loss in channel 2.
      EXPECT_NEAR(loaded.image.pixel(3, 3)[2], 0.6f, 0.02f);
    }
    if (c.format == PictureFormat::Wbmp) {
      // solid(3, 10, ...) is 3 rows by 10 columns; the last column of a white picture must read
      // back as exactly 1.0.
      EXPECT_EQ(loaded.image.cols, 10);
      EXPECT_EQ(loaded.image.pixel(1, 9)[0], 1.0f);
    }
    if (c.format == PictureFormat::Wmf) {
      // One inch renders to more than 8 rows, and the centre is far from any edge where the
      // rectangle's boundary could blend colours.
      ASSERT_GT(loaded.image.rows, 8);
      const float* centre = loaded.image.pixel(loaded.image.rows / 2, loaded.image.cols / 2);
      EXPECT_EQ(centre[2], 1.0f);  // red
      EXPECT_EQ(centre[0], 0.0f);
    }
  }
}

TEST(PictureFiles, WhatIsNotAPictureIsRefused) {
  TempFolder dir;
  struct Case {
    const char* what;
    Bytes content;
    LoadStatus status;
  };
  // A PNG signature and the start of its first chunk: recognised as PNG, so it is Undecodable
  // rather than NotAPicture like the text and the empty file.
  Bytes truncated_png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  const Case cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, LoadStatus::NotAPicture},
      {"empty", {}, LoadStatus::NotAPicture},
      {"cut-off PNG", truncated_png, LoadStatus::Undecodable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    save(dir / "x.bmp", c.content);
    EXPECT_EQ(load_picture(dir / "x.bmp").status, c.status);
  }
  // A missing file is CannotOpen, not NotAPicture.
  EXPECT_EQ(load_picture(dir / "absent.bmp").status, LoadStatus::CannotOpen);
}

TEST(PictureFiles, LongNamesWorkAndOverlongOnesAreRefusedAsSuch) {
  TempFolder dir;
  // Well past 260 characters in all, each part within what the system allows.
  std::filesystem::path deep = dir.path();
  // Four nested folders of 100 characters each: every component is short enough on its own, while
  // the whole path exceeds 400 characters.
  for (int i = 0; i < 4; ++i) deep /= std::string(100, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  const std::string long_path = (deep / "picture.bmp").string();
  ASSERT_GT(long_path.size(), 400u);
  save(long_path, bmp_v5());
  EXPECT_EQ(load_picture(long_path).status, LoadStatus::Ok);
  // Writing must work at the same depth as reading.
  EXPECT_EQ(write_jpeg((deep / "out.jpg").string(), two_by_two()), WriteStatus::Ok);
  EXPECT_TRUE(std::filesystem::exists(deep / "out.jpg"));

  // A single 304-character component is too long by itself, so read and write both report
  // NameTooLong, not CannotOpen or CannotCreate.
  const std::string overlong = dir / (std::string(300, 'n') + ".bmp");
  EXPECT_EQ(load_picture(overlong).status, LoadStatus::NameTooLong);
  EXPECT_EQ(write_jpeg(dir / (std::string(300, 'n') + ".jpg"), two_by_two()), WriteStatus::NameTooLong);
  // The folder "missing" does not exist, so creating fails for that reason rather than for the
  // name's length.
  EXPECT_EQ(write_jpeg(dir / "missing/out.jpg", two_by_two()), WriteStatus::CannotCreate);
}

TEST(JpegWriting, Quality90At96DotsPerInchWithTheBottomRowLast) {
  fixtures::use_graphicsmagick();
  // Bottom half white, top half black.
  FloatImage image = fixtures::solid(16, 8, {0, 0, 0});
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) std::fill_n(image.pixel(r, c), 3, 1.0f);
  const Bytes jpeg = encode_jpeg(image);
  ASSERT_GT(jpeg.size(), 20u);
  ASSERT_EQ(jpeg[0], 0xFF);
  // FF D8 is the JPEG start-of-image marker.
  ASSERT_EQ(jpeg[1], 0xD8);
  // JFIF header: units 1 (dots per inch), 96 x 96.
  ASSERT_EQ(std::memcmp(&jpeg[6], "JFIF", 5), 0);
  EXPECT_EQ(jpeg[13], 1);
  EXPECT_EQ((jpeg[14] << 8) | jpeg[15], 96);
  EXPECT_EQ((jpeg[16] << 8) | jpeg[17], 96);
  // First luminance quantiser of quality 90: (16 * 20 + 50) / 100 = 3.
  std::size_t at = 2;
  int first_quantiser = -1;
  while (at + 4 < jpeg.size() && first_quantiser < 0) {
    const int marker = jpeg[at + 1], length = (jpeg[at + 2] << 8) | jpeg[at + 3];
    // In a quantisation-table segment, byte at + 4 holds precision and table number, and at + 5 is
    // the table's first entry.
    if (marker == 0xDB) first_quantiser = jpeg[at + 5];
    at += 2 + length;
  }
  EXPECT_EQ(first_quantiser, 3);

  // An independent reader sees the white half at the bottom.
  Magick::Image picture(Magick::Blob(jpeg.data(), jpeg.size()));
  EXPECT_EQ(picture.columns(), 8u);
  EXPECT_EQ(picture.rows(), 16u);
  // pixelColor takes column, row with row 0 at the top, so row 2 must be the black top half and
  // row 13 the white bottom: the encoder writes image row 0 last.
  EXPECT_LT(picture.pixelColor(4, 2).intensity(), MaxRGB / 10);
  EXPECT_GT(picture.pixelColor(4, 13).intensity(), MaxRGB * 9 / 10);
}

TEST(JpegWriting, SamplesAreTruncatedNotRounded) {
  TempFolder dir;
  for (float v : {0.999f, 0.5f}) {
    SCOPED_TRACE(v);
    // The same file is written again for each value.
    ASSERT_EQ(write_jpeg(dir / "grey.jpg", fixtures::solid(8, 8, {v, v, v})), WriteStatus::Ok);
    const LoadResult back = load_picture(dir / "grey.jpg");
    ASSERT_EQ(back.status, LoadStatus::Ok);
    // A flat grey block survives JPEG exactly; 0.999 * 255 = 254.7 must come back as 254, 127.5 as 127.
    EXPECT_EQ(back.image.pixel(4, 4)[1], std::trunc(v * 255.0f) / 255.0f);
  }
}

namespace {

// A busy 96 x 96 picture, so that every format spends most of its bytes on pixels.
FloatImage noise() {
  // A fixed seed gives the same picture at every call, so separate noise() calls are equal; each
  // sample is a multiple of 1/255 and survives 8-bit formats exactly.
  FloatImage image;
  allocate_float_image(image, 96, 96, 3);
  std::mt19937 random(7);
  for (float& v : image.data) v = static_cast<float>(random() % 256) / 255.0f;
  return image;
}

Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(PictureFiles, PicturesThatDoNotDecodeWholeAreRefused) {
  TempFolder dir;
  struct Case {
    const char* format;
    bool damage;  // 200 bytes in the middle replaced by random ones, else cut to half its size
  };
  const Case cases[] = {{"JPEG", false}, {"PNG", false}, {"BMP", false}, {"TIFF", false}, {"GIF", false},
                        {"JPEG", true},  {"PNG", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.damage ? " damaged" : " cut"));
    const std::string whole = dir / "whole";
    // The whole picture must load first, so a refusal below comes from the damage, not from the
    // writer.
    fixtures::write_picture(whole, noise(), c.format);
    ASSERT_EQ(load_picture(whole).status, LoadStatus::Ok);
    Bytes bytes = read_all(whole);
    if (c.damage) {
      std::mt19937 random(11);
      const std::size_t from = bytes.size() / 2;
      for (std::size_t i = from; i < from + 200; ++i) bytes[i] = random() & 0xFF;
      // JPEG has no checksum: only damage its decoder runs into shows, such as a stray marker.
      bytes[from + 100] = 0xFF, bytes[from + 101] = 0xD9;
    } else {
      bytes.resize(bytes.size() / 2);
    }
    save(dir / "broken.bmp", bytes);
    const LoadResult loaded = load_picture(dir / "broken.bmp");
    EXPECT_EQ(loaded.status, LoadStatus::Undecodable) << loaded.reason;
    // A refused picture leaves no partly decoded image behind.
    EXPECT_TRUE(loaded.image.empty());
  }
}

TEST(PictureFiles, OnlyRegularFilesAreRead) {
  TempFolder dir;
  const std::string pipe = dir / "pipe.bmp";
  // A named pipe waits for a writer when read, and /dev/zero never ends, so these must be refused
  // by their file type rather than by reading them.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.bmp");
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {{"/dev/zero", "a device"}, {pipe, "a pipe"}, {dir / "folder.bmp", "a folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const LoadResult loaded = load_picture(c.path);
    EXPECT_EQ(loaded.status, LoadStatus::NotAFile);
    // The reason must say which kind of non-file it met.
    EXPECT_NE(loaded.reason.find(c.reason), std::string::npos) << loaded.reason;
  }
}

TEST(PictureFiles, PicturesLargerThanTheMemoryAtHandAreRefusedBeforeDecoding) {
  TempFolder dir;
  // 96 x 96 decoded into floats with a one-pixel border: 98 * 98 * 12 bytes.
  const std::size_t needed = float_image_bytes(98, 98, 3);
  struct Case {
    const char* format;
    bool cut;  // only the header is needed to know the size: a cut file is refused as too large
  };
  // A TIFF written here has its directory at the end.
  for (const Case& c : {Case{"JPEG", true}, Case{"PNG", true}, Case{"BMP", true}, Case{"TIFF", false}}) {
    SCOPED_TRACE(c.format);
    const std::string whole = dir / "whole";
    fixtures::write_picture(whole, noise(), c.format);
    Bytes bytes = read_all(whole);
    if (c.cut) bytes.resize(bytes.size() / 2);
    save(dir / "cut.bmp", bytes);
    // Half the need, 57624 bytes, so decoding must be refused from the header.
    MemoryBudget small(needed / 2);
    const LoadResult refused = load_picture(dir / "cut.bmp", 1, &small);
    EXPECT_EQ(refused.status, LoadStatus::TooLarge) << refused.reason;
    // The reason must quote the budget that was at hand.
    EXPECT_NE(refused.reason.find(std::to_string(needed / 2)), std::string::npos) << refused.reason;
    // A refusal reserves nothing.
    EXPECT_EQ(small.remaining(), needed / 2);

    MemoryBudget enough(needed * 8);
    const LoadResult loaded = load_picture(whole, 1, &enough);
    EXPECT_EQ(loaded.status, LoadStatus::Ok) << loaded.reason;
    // What stays reserved is the picture itself; the decoder's scratch is handed back.
    EXPECT_EQ(enough.remaining(), needed * 8 - needed);
  }
}

TEST(PictureFiles, DirectReadersGiveWhatTheGeneralDecoderGives) {
  TempFolder dir;
  FloatImage grey = noise();
  for (int r = 0; r < grey.rows; ++r)
    for (int c = 0; c < grey.cols; ++c) std::fill_n(grey.pixel(r, c), 3, grey.pixel(r, c)[0]);
  struct Case {
    const char* what;
    const char* format;
    const FloatImage* image;
  };
  const FloatImage colour = noise();
  const Case cases[] = {{"BMP", "BMP", &colour},         {"JPEG", "JPEG", &colour}, {"grey JPEG", "JPEG", &grey},
                        {"PNG", "PNG", &colour},         {"grey PNG", "PNG", &grey}, {"palette PNG", "PNG8", &colour}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "picture";
    fixtures::write_picture(path, *c.image, c.format);
    const Bytes bytes = read_all(path);
    // Both with a one-pixel border, so a 96 x 96 picture comes back 98 x 98.
    const LoadResult direct = decode_picture(bytes, 1);
    const LoadResult general = decode_with_general_decoder(bytes, 1);
    ASSERT_EQ(direct.status, LoadStatus::Ok) << direct.reason;
    ASSERT_EQ(general.status, LoadStatus::Ok) << general.reason;
    EXPECT_EQ(direct.image.rows, 98);
    EXPECT_EQ(direct.image.cols, 98);
    // The float data must be identical, not just close.
    EXPECT_TRUE(direct.image.data == general.image.data);
  }
}

TEST(JpegWriting, BytesAreThoseOfTheGeneralEncoder) {
  fixtures::use_graphicsmagick();
  // The encoder the converter always had: quality 90, 96 dpi, through GraphicsMagick.
  auto reference = [](const FloatImage& image) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(image.rows) * image.cols * 3);
    for (int r = 0; r < image.rows; ++r)
      for (int i = 0; i < image.cols * 3; ++i) {
        // pixel(r, 0) walks the whole row, cols x 3 floats in a row.
        const float v = image.pixel(r, 0)[i] * 255.0f;
        // Image row r goes to output row rows - 1 - r, so row 0 ends up at the bottom; values are
        // clamped to 0 to 255 and truncated by the cast, so 254.7 gives 254 and NaN gives 0.
        bgr[static_cast<std::size_t>(image.rows - 1 - r) * image.cols * 3 + i] =
            static_cast<std::uint8_t>(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f);
      }
    // "BGR" reads each pixel's bytes as blue, green, red, the same order as the image's channels.
    Magick::Image picture(image.cols, image.rows, "BGR", Magick::CharPixel, bgr.data());
    picture.magick("JPEG");
    picture.quality(90);
    picture.resolutionUnits(Magick::PixelsPerInchResolution);
    picture.density(Magick::Geometry(96, 96));
    Magick::Blob blob;
    picture.write(&blob);
    const auto* b = static_cast<const std::uint8_t*>(blob.data());
    return Bytes(b, b + blob.length());
  };
  FloatImage wide = fixtures::solid(40, 200, {0.1f, 0.5f, 0.9f});
  // Zeroes green along a diagonal (row r, column 3r, at most column 117 of 200) so the picture is
  // not flat.
  for (int r = 0; r < 40; ++r) wide.pixel(r, r * 3)[1] = 0.0f;
  const FloatImage busy = noise();
  // The whole byte sequences must match.
  for (const FloatImage* image : std::vector<const FloatImage*>{&wide, &busy}) EXPECT_TRUE(encode_jpeg(*image) == reference(*image));
}
