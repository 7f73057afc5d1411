// The player's drawing and sizing in-process, on a player block in ordinary
// memory: the size ladder, status texts and when they show, video pictures,
// and never writing past the block.
#include "mx_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using vidara::mxPlayer;

// Each row gives an input, whether the ladder is used, maxDimension and the expected result; the
// plain rows show only the rounding and the cap, as 203 gives 200.
TEST(Fit, FollowsTheLadderOnlyWithSnapOrSquare) {
  const struct {
    int x;
    bool ladder;
    int maxDimension;
    int expected;
  } cases[] = {
      {300, true, 2048, 256},   {1190, true, 2048, 1184}, {1710, true, 2048, 1708}, {300, true, 256, 256},
      {1190, true, 256, 256},   {1710, true, 256, 256},   {10, true, 2048, 64},     {95, true, 2048, 64},
      {96, true, 2048, 128},    {191, true, 2048, 128},   {192, true, 2048, 256},   {399, true, 2048, 256},
      {400, true, 2048, 512},   {767, true, 2048, 512},   {768, true, 2048, 1080},  {1183, true, 2048, 1080},
      {1184, true, 2048, 1184}, {1199, true, 2048, 1184}, {1200, true, 2048, 1200}, {1399, true, 2048, 1200},
      {1400, true, 2048, 1600}, {1599, true, 2048, 1600}, {1600, true, 2048, 1700}, {1699, true, 2048, 1700},
      {1700, true, 2048, 1700}, {1715, true, 2048, 1712}, {1716, true, 2048, 1716}, {1919, true, 2048, 1716},
      {1920, true, 2048, 1920}, {5000, true, 4096, 1920},
      {290, false, 256, 256},   {203, false, 2048, 200},  {1710, false, 2048, 1708}, {30, false, 2048, 28},
      {500, false, 250, 248},   // maxDimension rounded down to a multiple of 4
      {500, false, 10, 64},     // but never below 64
  };
  // The message names the failing row, since the table carries no labels.
  for (const auto& c : cases)
    EXPECT_EQ(vidara::fitSize(c.x, c.ladder, c.maxDimension), c.expected)
        << c.x << (c.ladder ? " ladder " : " plain ") << c.maxDimension;
}

TEST(PictureSizes, StatusScreensAndVideoPictures) {
  auto status = [](int size, bool snap, bool square, int maxDim) {
    auto s = vidara::statusScreenSize(size, snap, square, maxDim);
    return std::make_pair(s.width, s.height);
  };
  EXPECT_EQ(status(200, false, false, 256), std::make_pair(256, 200));  // 290 -> 288 -> 256
  // With room to spare, the width of 290 only rounds down to 288.
  EXPECT_EQ(status(200, false, false, 1024), std::make_pair(288, 200));
  EXPECT_EQ(status(1000, false, false, 1024), std::make_pair(520, 360));  // never taller than 360
  // Square: 100 goes onto the ladder as 128, and the width copies it.
  EXPECT_EQ(status(100, false, true, 256), std::make_pair(128, 128));
  EXPECT_EQ(status(256, true, false, 2048), std::make_pair(256, 256));  // 372 snaps to 256

  auto video = [](int size, int w, int h, bool square, int maxDim) {
    auto s = vidara::videoPictureSize(size, w, h, false, square, maxDim);
    return std::make_pair(s.width, s.height);
  };
  // 240 is below the source height, so the picture scales to 240 high and 240 * 640 / 480 = 320
  // wide.
  EXPECT_EQ(video(240, 640, 480, false, 1024), std::make_pair(320, 240));
  // 720 is not below 480, so the source size is kept.
  EXPECT_EQ(video(720, 640, 480, false, 1024), std::make_pair(640, 480));
  // Square uses the scaled height of 240 for both sides.
  EXPECT_EQ(video(240, 640, 480, true, 1024), std::make_pair(240, 240));
}

// maxDimension scales the picture as a whole: a clip keeps its shape.
TEST(PictureSizes, VideoWithinMaxDimensionKeepsItsAspectRatio) {
  const struct Case {
    int size, w, h;
    bool snap, square;
    int maxDimension, width, height;
  } cases[] = {
      {720, 640, 480, false, false, 256, 256, 192},
      {360, 640, 360, false, false, 256, 256, 144},  // the default limit
      {300, 360, 640, false, false, 256, 143, 256},  // portrait: 168 x 300 first
      {256, 640, 360, true, false, 1024, 512, 256},  // the ladder's sizes (455 -> 512) are kept within the limit
      {256, 640, 360, true, false, 256, 256, 128},
      {0x7FFFFFFF, 640, 360, false, false, 2048, 640, 360},
      {2, 640, 360, false, false, 256, 1, 2},  // never an empty picture
      {1, 640, 360, false, false, 256, 1, 1},
  };
  // The first row shows 640 x 480 under a 256 cap keeping 4:3 as 256 x 192.
  for (const Case& c : cases) {
    const auto s = vidara::videoPictureSize(c.size, c.w, c.h, c.snap, c.square, c.maxDimension);
    EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(c.width, c.height))
        << c.w << "x" << c.h << " size " << c.size << " max " << c.maxDimension;
  }
}

TEST(PictureSizes, FontHeightFollowsTheWidth) {
  // Fixed heights below 512, then width / 27: 512 gives 18 and 540 gives 20.
  const int cases[][2] = {{64, 8}, {127, 8}, {128, 11}, {255, 11}, {256, 16}, {511, 16}, {512, 18}, {540, 20}};
  for (const auto& c : cases) EXPECT_EQ(vidara::fontHeightFor(c[0]), c[1]) << c[0];
}

TEST(MidiVolume, HundredthsOfADecibelToPercent) {
  // Zero and positive values give 100 and -10000 gives 0, with two points in between.
  const int cases[][2] = {{0, 100}, {1000, 100}, {-6500, 5}, {-10000, 0}, {-3250, 22}};
  for (const auto& c : cases) EXPECT_EQ(vidara::midiVolumePercent(c[0]), c[1]) << c[0];
}

TEST(ProgressBar, BlendsGreenAtAlpha64AboveTheBottomLine) {
  // A width of 104 makes the bar's length (104 - 4) * 0.5 a whole 50 pixels, covering x from 2 to
  // 51.
  platform::Canvas c(104, 50);
  c.fill(0x00FFFFFF);
  vidara::drawProgressBar(c, 11, 0.5);
  auto px = [&](int x, int y) { return c.pixels() + y * c.stride() + x * 4; };
  // Top 11 + 4 pixels above the bottom, 4 high, from x = 2, (104 - 4) * 0.5 long.
  EXPECT_NEAR(px(2, 35)[0], 191, 1);
  EXPECT_NEAR(px(2, 35)[1], 191 + 0xC0 * 64 / 255, 1);
  EXPECT_NEAR(px(51, 38)[0], 191, 1);
  // x = 52 is one past the bar and x = 1 one before it; rows 34 and 39 lie just above and below
  // it.
  EXPECT_EQ(px(52, 36)[0], 255);
  EXPECT_EQ(px(1, 36)[0], 255);
  EXPECT_EQ(px(10, 34)[0], 255);
  EXPECT_EQ(px(10, 39)[0], 255);
  // Zero, above-one and negative positions leave the pixel where the bar would start white.
  for (double nothing : {0.0, 1.5, -1.0}) {
    platform::Canvas d(104, 50);
    d.fill(0x00FFFFFF);
    vidara::drawProgressBar(d, 11, nothing);
    EXPECT_EQ(d.pixels()[35 * d.stride() + 8], 255) << nothing;
  }
}

// A player block in memory, with the player attached as the service would.
class Drawing : public testing::Test {
 protected:
  // Red is in the low byte, so isColour expects blue at byte 0 of a pixel.
  static constexpr std::uint32_t kText = 0x00F0E0D0;  // R D0, G E0, B F0
  static constexpr std::uint32_t kBack = 0x00402010;  // R 10, G 20, B 40

  // Builds a zeroed block with room for pictureBytes of pixels plus 64 guard bytes, then gives the
  // player its options, the pixel area and the settings.
  void attach(int maxDimension, std::size_t pictureBytes, bool swap = false) {
    // uint64_t elements keep the block 8-byte aligned for the cast in block(); one extra element
    // covers the rounding down of the division.
    memory_.assign((vidara::kPixelAreaOffset + pictureBytes + 64) / 8 + 1, 0);
    block().settings.maxDimension = maxDimension;
    block().settings.textColour = kText;
    block().settings.backColour = kBack;
    // The area and the guard bytes start as 0x5A, so any byte the player writes stands out.
    std::memset(pixels(), 0x5A, pictureBytes + 64);
    player_.setBlockOptions(false, false, swap, maxDimension);
    // The capacity given leaves out the 64 guard bytes.
    player_.setPixelArea(pixels(), pictureBytes);
    player_.setSettings(&block().settings);
  }
  vidara::PlayerBlock& block() { return *reinterpret_cast<vidara::PlayerBlock*>(memory_.data()); }
  vidara::PlayerSettings& s() { return block().settings; }
  std::uint8_t* pixels() { return reinterpret_cast<std::uint8_t*>(memory_.data()) + vidara::kPixelAreaOffset; }
  // Rows are width * 4 bytes apart, using the width the player stored in the block.
  const std::uint8_t* px(int x, int y) { return pixels() + (y * static_cast<int>(s().width) + x) * 4; }
  bool isColour(const std::uint8_t* p, std::uint32_t c) {
    return p[0] == ((c >> 16) & 0xFF) && p[1] == ((c >> 8) & 0xFF) && p[2] == (c & 0xFF) && p[3] == 255;
  }
  // Any pixel in the rectangle nearer the text colour than the back colour.
  bool hasText(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (px(x, y)[0] > 0x98) return true;  // blue: F0 for text, 40 for back
    return false;
  }

  std::vector<std::uint64_t> memory_;
  mxPlayer player_;
};

// The rows pit each negative duration against video frames and buffering, and show that with the
// overlay off only kind 7 or a positive duration still draws.
TEST_F(Drawing, StatusTextsShowByKindDurationAndState) {
  attach(256, 256 * 256 * 4);
  s().size = 200;
  const struct {
    bool overlay, videoFrames, buffering;
    int kind, duration;
    bool drawn;
  } cases[] = {
      {false, false, false, 0, 0, false}, {false, false, false, 7, 0, true},   {false, false, false, 0, 1, true},
      {true, false, false, 1, 0, true},   {true, true, false, 3, -1, false},   {true, false, true, 3, -1, false},
      {true, false, false, 3, -1, true},  {true, false, true, 4, -2, false},   {true, true, false, 4, -2, true},
      {true, true, false, 6, -3, false},  {true, false, true, 6, -3, true},
  };
  for (const auto& c : cases) {
    // Reset so that a non-zero width afterwards means this row drew a picture.
    s().width = s().height = 0;
    s().overlay = c.overlay;
    player_.videoFrames = c.videoFrames;
    player_.buffering = c.buffering;
    player_.showStatus(c.kind, c.duration, u"Text");
    EXPECT_EQ(s().width != 0, c.drawn) << "kind " << c.kind << " duration " << c.duration << " overlay " << c.overlay
                                       << " video " << c.videoFrames << " buffering " << c.buffering;
  }
}

// hold leaves the block and frameStamp untouched; once a picture is drawn the stamp is non-zero,
// and a failing status brings it back to 0.
TEST_F(Drawing, HoldDrawsNothingAndTheStampWaitsForAPicture) {
  attach(256, 256 * 256 * 4);
  s().overlay = 1;
  s().hold = 1;
  EXPECT_EQ(player_.frameStamp(), 0u);
  player_.showStatus(7, 0, u"Held");
  EXPECT_EQ(s().width, 0u);
  EXPECT_EQ(player_.frameStamp(), 0u);
  s().hold = 0;
  player_.showStatus(7, 0, u"Shown");
  EXPECT_EQ(s().width, 256u);
  EXPECT_NE(player_.frameStamp(), 0u);
  s().status = vidara::E_FAIL;
  EXPECT_EQ(player_.frameStamp(), 0u);
}

TEST_F(Drawing, AStatusScreenStampIsRefreshedAfterHalfASecondUnlessPlaying) {
  attach(256, 256 * 256 * 4);
  s().overlay = 1;
  player_.showStatus(7, 0, u"Still");
  const std::uint32_t drawn = player_.frameStamp();
  ASSERT_NE(drawn, 0u);
  player_.playing = true;  // playing without pictures: the stamp may age up to 2.5 s
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // 600 ms on, the stamp still equals the drawing time while playing.
  EXPECT_EQ(player_.frameStamp(), drawn);
  player_.playing = false;
  // When not playing, the stamp has moved on by at least the 600 ms slept.
  EXPECT_GE(player_.frameStamp() - drawn, 600u);
}

// 24-bit pictures and libVLC's 32-bit ones (whose spare byte is anything).
TEST_F(Drawing, VideoOfTheOutputSizeIsCopiedStraight) {
  // Both depths and both swap settings: size 48 equals the source height, so the output is the
  // source's 64 x 48 and, with the overlay off, the straight copy runs.
  for (const int bytes : {3, 4}) {
    for (const bool swap : {false, true}) {
      SCOPED_TRACE(testing::Message() << bytes << " bytes a pixel" << (swap ? ", swapped" : ""));
      attach(256, 256 * 256 * 4, swap);
      s().size = 48;
      std::vector<std::uint8_t> bits(static_cast<std::size_t>(64 * 48 * bytes));
      for (std::size_t i = 0; i < bits.size(); i += static_cast<std::size_t>(bytes)) {
        bits[i] = 0x11;  // blue
        bits[i + 1] = 0x22;
        // Red is the pixel index cut to 8 bits, so each sampled pixel has its own value; pixel
        // 3071 has 0xFF.
        bits[i + 2] = static_cast<std::uint8_t>(i / static_cast<std::size_t>(bytes));  // red varies per pixel
        if (bytes == 4) bits[i + 3] = 0x33;
      }
      vidara::VideoPicture picture{bits.data(), 64, 48, 64 * bytes, bytes * 8, false};
      player_.videoFrames = true;
      player_.drawPicture(&picture, 3);
      ASSERT_EQ(s().width, 64u);
      ASSERT_EQ(s().height, 48u);
      EXPECT_EQ(s().bitsPerPixel, 32u);
      for (int i : {0, 1, 2, 3, 4, 5, 100, 64 * 48 - 1}) {
        const std::uint8_t* p = px(i % 64, i / 64);
        // With swap, blue moves to byte 2 and red to byte 0.
        EXPECT_EQ(p[swap ? 2 : 0], 0x11) << i;
        EXPECT_EQ(p[1], 0x22) << i;
        EXPECT_EQ(p[swap ? 0 : 2], static_cast<std::uint8_t>(i)) << i;
        EXPECT_EQ(p[3], 255) << i;
      }
    }
  }
}

TEST_F(Drawing, FrozenVideoIsIgnoredAndSmallerSizesAreStretched) {
  attach(256, 256 * 256 * 4);
  std::vector<std::uint8_t> rgb(64 * 48 * 3, 0x80);
  vidara::VideoPicture picture{rgb.data(), 64, 48, 64 * 3, 24, false};
  player_.videoFrames = true;
  player_.setFreeze(true);
  player_.drawPicture(&picture, 3);
  // A frozen player drops the picture before storing any size, so the width stays 0.
  EXPECT_EQ(s().width, 0u);

  player_.setFreeze(false);
  // 24 is below 48, giving 24 high and 24 * 64 / 48 = 32 wide through the canvas; the uniform grey
  // means any pixel should read 0x808080.
  s().size = 24;
  player_.drawPicture(&picture, 3);
  ASSERT_EQ(s().width, 32u);
  ASSERT_EQ(s().height, 24u);
  EXPECT_TRUE(isColour(px(16, 12), 0x00808080));
  EXPECT_TRUE(isColour(px(31, 23), 0x00808080));
}

TEST_F(Drawing, VideoWithInfoShowsTheFrameRateLineAndNoHint) {
  attach(256, 256 * 256 * 4);
  // 360 is not below 176, so the output is the source's 256 x 176; the overlay sends it through
  // the canvas with font height 16.
  s().size = 360;
  s().overlay = 1;
  s().info = 1;
  std::vector<std::uint8_t> rgb(256 * 176 * 3, 0x10);
  vidara::VideoPicture picture{rgb.data(), 256, 176, 256 * 3, 24, false};
  player_.videoFrames = true;
  player_.drawPicture(&picture, 3);
  ASSERT_EQ(s().width, 256u);
  ASSERT_EQ(s().height, 176u);
  EXPECT_TRUE(hasText(160, 0, 256, 16));   // "0fps/256x176", right-aligned on the top line
  EXPECT_FALSE(hasText(0, 0, 96, 16));     // no "Click to Stop"
  EXPECT_FALSE(hasText(0, 16, 256, 160));  // nothing in between: no caption on video
}

// The status screen (68 x 48 here) starts from the last video picture, scaled
// to its size when the picture had another; a second one still does.
TEST_F(Drawing, StatusScreenOverVideoKeepsThePicture) {
  attach(256, 256 * 256 * 4);
  s().size = 48;
  const struct Case {
    int width, height;  // of the video picture: shown at 68 x 48, or at 84 x 48
    std::uint8_t grey;
    int kind;
  } cases[] = {{68, 48, 0x30, 4}, {128, 72, 0x50, 4}, {128, 72, 0x70, 2}, {128, 72, 0x90, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " kind " << c.kind);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(c.width * c.height * 3), c.grey);
    vidara::VideoPicture picture{rgb.data(), c.width, c.height, c.width * 3, 24, false};
    s().overlay = 0;
    player_.videoFrames = true;
    // The overlay is off for the video picture, so it reaches the area without text; it is turned
    // on for the status screen.
    player_.drawPicture(&picture, 3);
    s().overlay = 1;
    const std::uint32_t grey = c.grey * 0x010101u;
    // By the second screen the area holds a status screen, and it must still start from the kept
    // picture.
    for (int twice = 0; twice < 2; ++twice) {
      player_.showStatus(c.kind, 0, u"Paused");
      ASSERT_EQ(s().width, 68u);
      EXPECT_TRUE(isColour(px(30, 12), grey)) << int(px(30, 12)[0]);  // between the top line and the caption
      EXPECT_TRUE(isColour(px(30, 30), grey)) << int(px(30, 30)[0]);
      EXPECT_TRUE(hasText(0, 40, 68, 48));  // "Paused" on the bottom line (font 8)
    }
  }
}

TEST_F(Drawing, APictureThatDoesNotFitTheBlockIsNotCopied) {
  attach(256, 1000);  // the browser sized the block for much less than maxDimension allows
  s().overlay = 1;
  s().size = 200;
  // 256 x 200 x 4 = 204800 bytes are needed, far more than the 1000 given.
  player_.showStatus(7, 0, u"Too big");
  // The size is stored even though no pixels are copied.
  EXPECT_EQ(s().width, 256u);
  EXPECT_EQ(s().height, 200u);
  // Every area byte and guard byte must still be 0x5A.
  for (int i = 0; i < 1000 + 64; ++i) ASSERT_EQ(pixels()[i], 0x5A) << i;
}

}  // namespace
