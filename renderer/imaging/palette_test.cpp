// The palettiser: exact palettes for few colours, shared leaves for colours
// that differ below five bits, full palettes for many colours, shared
// palettes across mip levels, and running out of memory at every allocation.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/memory.h"
#include "imaging/palette.h"
#include "testing/engine_fixture.h"

namespace rwtest {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

class Palettes : public StartedEngine {
 protected:
  // Builds a 32-bit picture whose pixels take the colours in turn, in row-major order; with a 6 x
  // 5 picture and three colours, pixel i gets colours[i % 3], so row 1 starts again with the first
  // colour.
  static rw::Image* picture(int w, int h, const std::vector<Rgba>& colours) {
    rw::Image* image = rw::image_create(w, h, 32);
    rw::image_allocate_pixels(image);
    for (int i = 0; i < w * h; ++i) {
      // Each row starts at its stride and each pixel takes 4 bytes, so padding at the ends of rows
      // stays untouched.
      std::memcpy(image->pixels + (i / w) * image->stride + 4 * (i % w), colours[static_cast<std::size_t>(i) % colours.size()].data(), 4);
    }
    return image;
  }
  static Rgba entry(const rw::Image* image, int index) {
    Rgba c{};
    std::memcpy(c.data(), image->palette + 4 * index, 4);
    return c;
  }
  // Reads one index byte per pixel and looks up its palette entry; the tests use it on 4-bit
  // images as well.
  static Rgba mapped(const rw::Image* image, int x, int y) { return entry(image, image->pixels[y * image->stride + x]); }
};

// Three colours in a 4-bit image: 3 of the 16 entries are used and the other 13 must be all zero.
TEST_F(Palettes, FewColoursGetExactlyTheirOwnEntriesAndTheRestIsZero) {
  const std::vector<Rgba> colours = {{255, 0, 0, 255}, {0, 128, 0, 255}, {7, 9, 200, 40}};
  rw::Image* image = picture(6, 5, colours);
  ASSERT_TRUE(rw::palettise_image(&image, 4));
  ASSERT_EQ(image->depth, 4);
  std::set<Rgba> used;
  int zero = 0;
  for (int i = 0; i < 16; ++i) {
    const Rgba e = entry(image, i);
    if (e == Rgba{0, 0, 0, 0}) {
      ++zero;
    } else {
      used.insert(e);
    }
  }
  EXPECT_EQ(zero, 13);
  EXPECT_EQ(used, std::set<Rgba>(colours.begin(), colours.end()));
  // The width, 6, is a multiple of 3, so pixel (x, y) is colours[(6y + x) % 3] and i walks the
  // pixels in that same order.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(mapped(image, i % 6, i / 6), colours[static_cast<std::size_t>(i) % 3]) << i;
  rw::image_destroy(image);
}

// 64 and 71 have the same top five bits (both shift right by 3 to 8), so they fall into one leaf;
// their mean, 67.5, comes out as 67.
TEST_F(Palettes, ColoursDifferingOnlyBelowFiveBitsShareOneEntry) {
  rw::Image* image = picture(2, 1, {{64, 64, 64, 255}, {71, 71, 71, 255}});
  ASSERT_TRUE(rw::palettise_image(&image, 8));
  EXPECT_EQ(image->pixels[0], image->pixels[1]);
  EXPECT_EQ(mapped(image, 0, 0), (Rgba{67, 67, 67, 255})) << "their mean";
  rw::image_destroy(image);
}

// Sixteen levels per channel give 16^3 = 4096 colours, one for each pixel of the 64 x 64 picture.
TEST_F(Palettes, ManyColoursFillAllTwoHundredFiftySixEntries) {
  std::vector<Rgba> colours;
  for (int i = 0; i < 4096; ++i) {
    colours.push_back({static_cast<std::uint8_t>((i & 15) * 16), static_cast<std::uint8_t>(((i >> 4) & 15) * 16),
                       static_cast<std::uint8_t>((i >> 8) * 16), 255});
  }
  rw::Image* image = picture(64, 64, colours);
  ASSERT_TRUE(rw::palettise_image(&image, 8));
  std::set<Rgba> entries;
  std::set<int> indices;
  for (int i = 0; i < 256; ++i) entries.insert(entry(image, i));
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) indices.insert(image->pixels[y * image->stride + x]);
  }
  EXPECT_EQ(entries.size(), 256u);
  EXPECT_EQ(indices.size(), 256u) << "every box holds pixels";
  rw::image_destroy(image);
}

// Each level has every pixel at index 1, entry 1 set to {shade, 20, 30, 255} and all other entries
// zero.
TEST_F(Palettes, LevelsWithOneCommonPaletteKeepItAndOthersAreQuantisedTogether) {
  auto level = [](int w, std::uint8_t shade) {
    rw::Image* image = rw::image_create(w, w, 8);
    rw::image_allocate_pixels(image);
    std::memset(image->pixels, 1, static_cast<std::size_t>(image->stride * w));
    std::memset(image->palette, 0, 1024);
    const std::uint8_t e[4] = {shade, 20, 30, 255};
    std::memcpy(image->palette + 4, e, 4);
    return image;
  };
  struct Case {
    std::uint8_t secondShade;
    bool kept;
  };
  // With shade 100 both levels carry the same palette, so the images are kept. With 180 the
  // palettes differ, and both levels are quantised again into new images; with only two colours
  // their entries are still exact.
  for (const Case& c : {Case{100, true}, Case{180, false}}) {
    SCOPED_TRACE(int{c.secondShade});
    rw::Image* levels[2] = {level(4, 100), level(2, c.secondShade)};
    rw::Image* const before[2] = {levels[0], levels[1]};
    std::uint8_t palette[1024];
    ASSERT_TRUE(rw::palettise_levels(palette, nullptr, levels, 2, 8));
    EXPECT_EQ(levels[0]->palette, palette);
    EXPECT_EQ(levels[1]->palette, palette);
    EXPECT_EQ(levels[0] == before[0], c.kept);
    EXPECT_EQ(mapped(levels[0], 0, 0), (Rgba{100, 20, 30, 255}));
    EXPECT_EQ(mapped(levels[1], 1, 1), (Rgba{c.secondShade, 20, 30, 255}));
    for (rw::Image* l : levels) rw::image_destroy(l);
  }
}

// The hook lets the first allowed allocations through and fails every one after them; allowed and
// real are static so the lambda, which captures nothing, can reach them.
TEST_F(Palettes, RunningOutOfMemoryAnywhereFailsAndKeepsTheImage) {
  static int allowed;
  static rw::MemoryFunctions real;
  real = rw::g_engine->memory;
  rw::g_engine->memory.allocate = [](std::size_t n) -> void* { return allowed-- > 0 ? real.allocate(n) : nullptr; };
  std::vector<Rgba> colours;
  for (int i = 0; i < 2000; ++i) colours.push_back({static_cast<std::uint8_t>(i * 8), static_cast<std::uint8_t>(i / 4), 3, 255});
  int failures = 0;
  // The budget grows one allocation at a time until the palettiser succeeds, so every allocation
  // it makes is failed once.
  for (int budget = 0;; ++budget) {
    // A large budget while the picture is built, so that only the palettiser's own allocations
    // count against the budget.
    allowed = 1 << 20;
    rw::Image* image = picture(50, 40, colours);
    rw::Image* const original = image;
    allowed = budget;
    const bool ok = rw::palettise_image(&image, 8);
    // Lifted again before the checks, so destroying the image does not run into the budget.
    allowed = 1 << 20;
    if (ok) {
      EXPECT_NE(image, original);
      rw::image_destroy(image);
      break;
    }
    ++failures;
    EXPECT_EQ(image, original);
    EXPECT_EQ(image->depth, 32);
    EXPECT_EQ(rw::error_take().code, static_cast<std::int32_t>(0x80000013u)) << "budget " << budget;
    rw::image_destroy(image);
  }
  EXPECT_GE(failures, 3) << "tree blocks, the leaf array, the boxes and the new image can each fail";
  // The real allocator is put back for the tests that run after this one.
  rw::g_engine->memory = real;
}

}  // namespace
}  // namespace rwtest
