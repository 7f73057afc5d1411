// Preparing host frames into the recording's picture.
#include "framegrab/frame_prep.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "framegrab/testing/fixtures.h"

namespace framix {
namespace {

FrameRecord record(std::vector<std::uint8_t> px, unsigned w, unsigned h, unsigned bits, std::uint32_t flags) {
  FrameRecord r;
  r.pixels = std::move(px);
  r.width = static_cast<std::uint16_t>(w);
  r.height = static_cast<std::uint16_t>(h);
  r.bits = static_cast<std::uint8_t>(bits);
  r.flags = flags;
  return r;
}

const std::uint8_t* at(const std::vector<std::uint8_t>& pic, int width, int x, int y) {
  return &pic[(static_cast<std::size_t>(y) * width + x) * 3];
}

TEST(FramePrep, AFrameOfThePictureShapeIsCopiedUnchanged) {
  FramePreparer prep(8, 4, 24);
  std::vector<std::uint8_t> px(8 * 4 * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> pic(px.size());
  prep.prepare(record(px, 8, 4, 24, 0), pic.data());
  EXPECT_EQ(pic, px);
}

TEST(FramePrep, SameSizeWithFlagsSwapsAndMirrors) {
  FramePreparer prep(4, 2, 24);
  // 32-bit R, G, B, x; top row red, bottom row blue; drawn bottom-up.
  std::vector<std::uint8_t> px = {255, 0, 0, 7, 255, 0, 0, 7, 255, 0, 0, 7, 255, 0, 0, 7,
                                  0,   0, 255, 7, 0, 0, 255, 7, 0, 0, 255, 7, 0, 0, 255, 7};
  std::vector<std::uint8_t> pic(4 * 2 * 3);
  prep.prepare(record(px, 4, 2, 32, kFlagMirror | kFlagRgb), pic.data());
  // B, G, R out; rows reversed: blue on top.
  EXPECT_EQ(at(pic, 4, 0, 0)[0], 255);
  EXPECT_EQ(at(pic, 4, 0, 0)[2], 0);
  EXPECT_EQ(at(pic, 4, 3, 1)[2], 255);
  EXPECT_EQ(at(pic, 4, 3, 1)[0], 0);
}

TEST(FramePrep, OtherSizesAreScaledReadingOnlyTheFramesBytes) {
  // An odd width gives rows that are no multiple of 4 bytes: a padded reading
  // would run past the frame (caught by the address sanitizer).
  const unsigned w = 333, h = 101;
  const auto px = testing::solid(w, h, 24, 10, 200, 30);
  FramePreparer prep(64, 36, 24);
  std::vector<std::uint8_t> pic(64 * 36 * 3);
  prep.prepare(record(px, w, h, 24, 0), pic.data());
  const std::uint8_t* p = at(pic, 64, 32, 18);
  EXPECT_NEAR(p[0], 10, 2);
  EXPECT_NEAR(p[1], 200, 2);
  EXPECT_NEAR(p[2], 30, 2);
}

// The logo lands in the picture's bottom right corner whichever way the host's rows run.
TEST(FramePrep, TheLogoIsDrawnNearTheBottomRightCornerOnly) {
  struct Case {
    const char* what;
    unsigned frame_width, frame_height;
    std::uint32_t flags;
  };
  const Case kCases[] = {
      {"top-down", 320, 240, 0},
      {"bottom-up", 320, 240, kFlagMirror},
      {"bottom-up, scaled", 640, 480, kFlagMirror},
  };
  const int w = 320, h = 240;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FramePreparer prep(w, h, 24);
    prep.set_logo(u"Framix");
    const auto px = testing::solid(c.frame_width, c.frame_height, 24, 90, 90, 90);
    std::vector<std::uint8_t> pic(std::size_t(w) * h * 3);
    prep.prepare(record(px, c.frame_width, c.frame_height, 24, c.flags), pic.data());
    int changed_in_box = 0, changed_elsewhere = 0;
    const int top = h - h / 10 - 2;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool differs = std::abs(at(pic, w, x, y)[1] - 90) > 8;
        if (y >= top && x >= w / 2) {
          changed_in_box += differs;
        } else {
          changed_elsewhere += differs;
        }
      }
    }
    EXPECT_GT(changed_in_box, 100);
    EXPECT_EQ(changed_elsewhere, 0);
  }
}

}  // namespace
}  // namespace framix
