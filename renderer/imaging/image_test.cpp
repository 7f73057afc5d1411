// Images: block layout, copies, masks, resampling, gamma tables, and finding
// picture files through the format registry and the image path.
#include "imaging/image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/dl_engine.h"
#include "testing/engine_fixture.h"

namespace {

using Images = rwtest::DlEngine;

// Each case is a 3 × 2 image. Depths 8 and 4 both come out with a stride of 4, and the palette
// starts after the 2 rows, at 4 × 2 = 8. Depth 32 takes 3 × 4 = 12 bytes a row and gets no
// palette.
TEST_F(Images, PixelBlocksHoldRowsThenThePalette) {
  struct Case {
    int depth, stride, paletteOffset;  // -1: no palette
  };
  for (const Case& c : {Case{8, 4, 8}, Case{4, 4, 8}, Case{32, 12, -1}}) {
    RwImage* image = RW(rw_image_create)(3, 2, c.depth);
    ASSERT_NE(RW(rw_image_allocate_pixels)(image), nullptr);
    EXPECT_EQ(RW(rw_image_get_stride)(image), c.stride);
    if (c.paletteOffset < 0) {
      EXPECT_EQ(image->palette, nullptr);
    } else {
      // The palette is 4 << depth bytes, which is four bytes for each of the 1 << depth entries:
      // 1024 bytes at depth 8 and 64 at depth 4.
      EXPECT_EQ(image->palette - image->pixels, c.paletteOffset);
      // The whole palette lies inside the block (ASan checks the last byte).
      image->palette[(4 << c.depth) - 1] = 1;
    }
    EXPECT_EQ(RW(rw_image_destroy)(image), 1);
  }
}

// Builds a w × h 32-bit image from row-major packed pixels. Rows are copied one at a time because
// the image's stride need not equal 4 × w. pixels must hold at least w × h values.
RwImage* solid32(int w, int h, std::vector<std::uint32_t> pixels) {
  RwImage* image = RW(rw_image_create)(w, h, 32);
  RW(rw_image_allocate_pixels)(image);
  for (int y = 0; y < h; ++y) std::memcpy(image->pixels + y * image->stride, &pixels[y * w], 4 * w);
  return image;
}
// Reads the four bytes at (x, y) as a native uint32. The expected constants below therefore put R
// in the low byte and A in the high byte on a little-endian host.
std::uint32_t pixel(const RwImage* image, int x, int y) {
  std::uint32_t p;
  std::memcpy(&p, image->pixels + y * image->stride + 4 * x, 4);
  return p;
}

// A black and a white pixel side by side. Shrunk to 1 × 1, each channel averages (0 + 255) / 2 =
// 127.5 and is expected as 128. Stretched to 4 × 2, column 0 is still black and column 3 still
// white.
TEST_F(Images, ResamplingAveragesTheCoveredPixels) {
  RwImage* src = solid32(2, 1, {0xFF000000u, 0xFFFFFFFFu});
  RwImage* one = RW(rw_image_create_resample)(src, 1, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(pixel(one, 0, 0), 0xFF808080u);  // R, G, B 128 and A 255 in memory order
  RwImage* wide = RW(rw_image_create_resample)(src, 4, 2);
  EXPECT_EQ(pixel(wide, 0, 1), 0xFF000000u);
  EXPECT_EQ(pixel(wide, 3, 0), 0xFFFFFFFFu);
  for (RwImage* i : {src, one, wide}) RW(rw_image_destroy)(i);
}

// Worked through: make_mask gives mask entry 0 (10, 200, 30) alpha 200 and entry 1 (0, 0, 90)
// alpha 90. Image pixel 0 uses palette entry 0 (1, 2, 3) and mask index 1, so it becomes A 90,
// giving 0x5A030201. Pixel 1 uses entry 1 (5, 6, 7) with mask index 0, so it becomes A 200, giving
// 0xC8070605.
TEST_F(Images, MasksSetAlpha) {
  RwImage* image = RW(rw_image_create)(2, 1, 8);
  RW(rw_image_allocate_pixels)(image);
  image->pixels[0] = 0;
  image->pixels[1] = 1;
  const std::uint8_t palette[] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(image->palette, palette, sizeof palette);

  RwImage* mask = RW(rw_image_create)(2, 1, 8);
  RW(rw_image_allocate_pixels)(mask);
  mask->pixels[0] = 1;
  mask->pixels[1] = 0;
  const std::uint8_t maskPalette[] = {10, 200, 30, 0, 0, 0, 90, 0};
  std::memcpy(mask->palette, maskPalette, sizeof maskPalette);
  RW(rw_image_make_mask)(mask);
  EXPECT_EQ(mask->palette[3], 200) << "alpha := max(R, G, B)";
  EXPECT_EQ(mask->palette[7], 90);

  ASSERT_EQ(RW(rw_image_apply_mask)(image, mask), image);
  EXPECT_EQ(RW(rw_image_get_depth)(image), 32) << "a palettised image becomes 32-bit";
  EXPECT_EQ(pixel(image, 0, 0), 0x5A030201u);
  EXPECT_EQ(pixel(image, 1, 0), 0xC8070605u);

  // A 1 × 1 mask does not match the 2 × 1 image, so apply_mask returns null and leaves an error
  // for rw_error.
  RwImage* small = RW(rw_image_create)(1, 1, 8);
  RW(rw_image_allocate_pixels)(small);
  EXPECT_EQ(RW(rw_image_apply_mask)(image, small), nullptr);
  EXPECT_EQ(RW(rw_error)(), static_cast<int>(0x8000000Au));
  for (RwImage* i : {image, mask, small}) RW(rw_image_destroy)(i);
}

// Palette entry i has all four bytes equal to i × 16, so index 15 gives 0xF0 in every channel.
TEST_F(Images, CopyAndResize) {
  RwImage* pal = RW(rw_image_create)(2, 2, 4);
  RW(rw_image_allocate_pixels)(pal);
  for (int i = 0; i < 16; ++i) std::memset(pal->palette + 4 * i, i * 16, 4);
  pal->pixels[0] = 15;
  pal->pixels[pal->stride + 1] = 0x1F;  // high bits beyond a 4-bit index are ignored
  RwImage* full = RW(rw_image_create)(2, 2, 32);
  RW(rw_image_allocate_pixels)(full);
  // Copying 4-bit into 32-bit expands each index through the palette. The reverse direction is
  // refused with null and an error.
  ASSERT_EQ(RW(rw_image_copy)(full, pal), full);
  EXPECT_EQ(pixel(full, 0, 0), 0xF0F0F0F0u);
  EXPECT_EQ(pixel(full, 1, 1), 0xF0F0F0F0u);
  EXPECT_EQ(RW(rw_image_copy)(pal, full), nullptr);
  EXPECT_EQ(RW(rw_error)(), static_cast<int>(0x80000009u));

  // Resizing 2 × 2 to 3 × 1 gives a stride of 3 × 4 = 12 and keeps pixel (0, 0), which lies inside
  // both sizes.
  ASSERT_EQ(RW(rw_image_resize)(full, 3, 1), full);
  EXPECT_EQ(RW(rw_image_get_stride)(full), 12);
  EXPECT_EQ(pixel(full, 0, 0), 0xF0F0F0F0u) << "the overlap is kept";

  // set_alpha returns null for the 24-bit image. On the 32-bit image it writes 7 into the high
  // byte, which is checked at column 2, a pixel that exists only since the resize.
  RwImage* rgb = RW(rw_image_create)(2, 2, 24);
  RW(rw_image_allocate_pixels)(rgb);
  EXPECT_EQ(RW(rw_image_set_alpha)(rgb, 7), nullptr);
  EXPECT_EQ(RW(rw_image_set_alpha)(full, 7), full);
  EXPECT_EQ(pixel(full, 2, 0) >> 24, 7u);
  for (RwImage* i : {pal, full, rgb}) RW(rw_image_destroy)(i);
}

// The engine on memory functions that count a free of the caller's pixel
// buffer instead of passing it on.
class CallersPixels : public ::testing::Test {
 protected:
  // One 64-byte buffer of 0x5A, shared by every case and kept for the whole run. The free hook
  // recognises it by its address.
  static std::vector<std::uint8_t>& callers() {
    static std::vector<std::uint8_t> buffer(64, 0x5A);
    return buffer;
  }
  // Counts how often the engine tried to free the caller's buffer; reset in each SetUp.
  static int& callers_freed() {
    static int n = 0;
    return n;
  }
  // Three hooks pass straight to malloc, realloc and calloc. The free hook counts a free of
  // callers() instead of performing it, so any such free shows up in callers_freed(). Init, open
  // and start must each return 1, in that order.
  void SetUp() override {
    static const RwMemoryFunctions kGuarded = {
        [](std::size_t n) { return std::malloc(n); },
        [](void* p) {
          if (p == callers().data()) {
            ++callers_freed();
          } else {
            std::free(p);
          }
        },
        [](void* p, std::size_t n) { return std::realloc(p, n); },
        [](std::size_t count, std::size_t n) { return std::calloc(count, n); },
    };
    callers_freed() = 0;
    rwtest::script_reset(rwtest_script());
    ASSERT_EQ(rw_engine_init(&kGuarded, nullptr, 1), 1);
    ASSERT_EQ(rw_engine_open(&window_), 1);
    ASSERT_EQ(rw_engine_start(0, nullptr), 1);
  }
  void TearDown() override { rw_term(); }
  int window_ = 0;
};

// Each case hands the image the caller's buffer with a stride of 2 × 4 = 8, runs one step and
// destroys the image. Afterwards the buffer must never have been freed and must still start with
// 0x5A, whether the step did nothing, dropped the pixels or resized.
TEST_F(CallersPixels, StayTheCallers) {
  struct Case {
    const char* what;
    void (*step)(RwImage* image);
  };
  const Case cases[] = {
      {"destroy", [](RwImage*) {}},
      {"free pixels", [](RwImage* image) {
         EXPECT_EQ(rw_image_free_pixels(image), image);
         EXPECT_EQ(rw_image_get_pixels(image), nullptr);
       }},
      {"resize", [](RwImage* image) {
         // Resizing to 3 × 3 moves the pixels into a new block, copying the overlap out of the
         // caller's buffer.
         ASSERT_EQ(rw_image_resize(image, 3, 3), image);
         EXPECT_NE(rw_image_get_pixels(image), callers().data()) << "a block of the image's own";
         EXPECT_EQ(rw_image_get_pixels(image)[0], 0x5A) << "holding what the caller's pixels showed";
       }},
  };
  for (const Case& c : cases) {
    RwImage* image = rw_image_create(2, 2, 32);
    ASSERT_NE(rw_image_allocate_pixels(image), nullptr);
    ASSERT_EQ(rw_image_set_pixels(image, callers().data()), image);
    rw_image_set_stride(image, 8);
    c.step(image);
    EXPECT_EQ(rw_image_destroy(image), 1);
    EXPECT_EQ(callers_freed(), 0) << c.what;
    EXPECT_EQ(callers()[0], 0x5A) << c.what;
  }
}

// White-box: formats, path search and gamma tables.
class ImageFiles : public rwtest::StartedEngine {
 protected:
  // Each test runs in a fresh directory named after the process id, holding empty textures and
  // models folders. That directory becomes the working directory, so relative names resolve there.
  // Both formats read through record_read; bmp is registered first, then png.
  void SetUp() override {
    StartedEngine::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("rwimg" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "textures");
    std::filesystem::create_directories(dir_ / "models");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    reads().clear();
    rw::image_register_format("bmp", record_read, nullptr);
    rw::image_register_format("png", record_read, nullptr);
  }
  // The old working directory is restored before the temporary folder is removed.
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    StartedEngine::TearDown();
  }
  // Creates or truncates an empty file; record_read never looks at the contents.
  static void touch(const std::string& name) { std::fclose(std::fopen(name.c_str(), "wb")); }
  static std::vector<std::string>& reads() {
    static std::vector<std::string> list;
    return list;
  }
  // Records the exact name the engine hands a reader and returns a 1 × 1 32-bit image, whatever
  // the file holds.
  static rw::Image* record_read(const char* name) {
    reads().emplace_back(name);
    rw::Image* image = rw::image_create(1, 1, 32);
    return rw::image_allocate_pixels(image);
  }
  std::filesystem::path dir_, old_;
};

// wall.bmp exists both in the working directory and in models. With the path textures\;models\,
// the textures prefix finds nothing. The reader is then called once, with the models prefix
// written in front of the name as given.
TEST_F(ImageFiles, ThePathIsSearchedPrefixByPrefix) {
  touch("wall.bmp");
  touch("models/wall.bmp");
  rw::image_set_path("textures\\;models\\");
  rw::Image* image = rw::image_read("wall.bmp");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(reads(), std::vector<std::string>{"models\\wall.bmp"}) << "never the bare name";
  rw::image_destroy(image);

  reads().clear();
  const std::string absolute = (dir_ / "wall.bmp").string();
  image = rw::image_read(absolute.c_str());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(reads(), std::vector<std::string>{absolute}) << "absolute names are tried once, unchanged";
  rw::image_destroy(image);

  // An empty first entry makes the bare name the first candidate. Since that file exists, the
  // models prefix is never reached.
  rw::image_set_path(";models\\");
  reads().clear();
  image = rw::image_read("wall.bmp");
  EXPECT_EQ(reads(), std::vector<std::string>{"wall.bmp"}) << "a leading ; tries the bare name first";
  rw::image_destroy(image);
}

// Only the final path component's extension counts, and it matches the registered key only in all
// lower or all upper case. So .Png, a dot that appears only in a directory name, and no dot at all
// each give no reader.
TEST_F(ImageFiles, ExtensionsMatchInOneCaseOrTheOther) {
  EXPECT_NE(rw::image_find_reader("wall.PNG"), nullptr);
  EXPECT_NE(rw::image_find_reader("dir.x/wall.png"), nullptr);
  EXPECT_EQ(rw::image_find_reader("wall.Png"), nullptr);
  EXPECT_EQ(rw::image_find_reader("dir.png/wall"), nullptr);
  EXPECT_EQ(rw::image_find_reader("wall"), nullptr);

  // Both wall.png and wall.bmp exist. png was registered after bmp in SetUp, and its key comes
  // back with the leading dot.
  touch("wall.png");
  touch("wall.bmp");
  const char* key = rw::image_find_extension("wall");
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key, ".png") << "the newest format is tried first";
  EXPECT_EQ(rw::image_find_extension("missing"), nullptr);
}

// No case reaches record_read. wall.xyz exists under models. wall exists only in the working
// directory, which this path does not search, yet it reports the same code as wall.xyz, not the
// code for a name found on no prefix.
TEST_F(ImageFiles, FailedReadsSayWhy) {
  touch("wall.xyz");
  touch("wall");
  rw::image_set_path("textures\\;models\\");
  touch("models/wall.xyz");
  struct Case {
    const char* name;
    std::int32_t code;
  };
  const Case cases[] = {
      {"missing.bmp", static_cast<std::int32_t>(0x80000002u)},  // on no prefix of the path
      {"wall.xyz", static_cast<std::int32_t>(0x80000009u)},     // no reader for the extension
      {"wall", static_cast<std::int32_t>(0x80000009u)},         // no extension at all
  };
  for (const Case& c : cases) {
    // Taking the error first clears whatever the previous case left, so the second take sees only
    // this read's code.
    rw::error_take();
    EXPECT_EQ(rw::image_read(c.name), nullptr) << c.name;
    EXPECT_EQ(rw::error_take().code, c.code) << c.name;
  }
  EXPECT_TRUE(reads().empty());
}

TEST_F(ImageFiles, GammaTables) {
  EXPECT_EQ(rw::image_gamma_table()[77], 77) << "a gamma of 1 is the identity";
  // The expected values agree with 255 × (128/255)^(1/2.2) ≈ 186.4 for the forward table and 255 ×
  // (128/255)^2.2 ≈ 56.0 for the inverse, with both ends fixed at 0 and 255.
  rw::image_build_gamma_tables(2.2f);
  EXPECT_EQ(rw::image_gamma_table()[0], 0);
  EXPECT_EQ(rw::image_gamma_table()[255], 255);
  EXPECT_EQ(rw::image_gamma_table()[128], 186);
  EXPECT_EQ(rw::image_inverse_gamma_table()[128], 56);
  rw::Image* image = rw::image_create(1, 1, 32);
  rw::image_allocate_pixels(image);
  const std::uint8_t px[] = {128, 128, 128, 9};
  std::memcpy(image->pixels, px, 4);
  // gamma_correct maps the colour bytes through the forward table (128 → 186), leaves alpha 9 as
  // it was and sets kImageGammaCorrected.
  rw::image_gamma_correct(image);
  EXPECT_EQ(image->pixels[0], 186);
  EXPECT_EQ(image->pixels[3], 9) << "alpha kept";
  EXPECT_TRUE(image->flags & rw::kImageGammaCorrected);
  rw::image_destroy(image);
}

}  // namespace
