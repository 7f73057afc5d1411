/*
 * Tests the Canvas picture: its B, G, R, A byte order and fill, blending a rectangle with constant
 * alpha, copying padded 24- and 32-bit rows with and without a vertical flip and with stretching,
 * keeping drawn text inside its cell, and writing a PNG file. Each check reads pixels straight
 * from pixels() through the at() helper.
 */
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "testing/temp_folder.h"

namespace {

// Address of pixel (x, y): rows are stride() bytes apart and each pixel takes 4 bytes, so (2, 1)
// sits at pixels() + stride() + 8.
const std::uint8_t* at(platform::Canvas& c, int x, int y) { return c.pixels() + y * c.stride() + x * 4; }

TEST(Canvas, FillStoresBlueGreenRedAlpha) {
  platform::Canvas c(3, 2);
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(at(c, 2, 1)[3], 0);  // fresh pictures are zero
  // The low byte 0x11 lands in byte 2 and the third byte 0x33 in byte 0, so fill stores a
  // 0x00BBGGRR value as B, G, R; the zero top byte still gives alpha 255.
  c.fill(0x00332211);
  const std::uint8_t* p = at(c, 2, 1);
  EXPECT_EQ(p[0], 0x33);
  EXPECT_EQ(p[1], 0x22);
  EXPECT_EQ(p[2], 0x11);
  EXPECT_EQ(p[3], 255);
  // A zero width gives an invalid canvas.
  EXPECT_FALSE(platform::Canvas(0, 5).valid());
}

TEST(Canvas, BlendRectMixesWithConstantAlphaInsideOnly) {
  platform::Canvas c(10, 10);
  c.fill(0x00FFFFFF);
  // Covers x 2..5 and y 3..4, as the checks below show; the colour holds 0xC0 in its green byte
  // only.
  c.blend_rect(2, 3, 4, 2, 0x0000C000, 64);
  const std::uint8_t* in = at(c, 2, 3);
  // 64/255 of the colour plus 191/255 of what was there.
  EXPECT_NEAR(in[1], 0xC0 * 64 / 255.0 + 255 * 191 / 255.0, 1.0);
  // Blue gets nothing from the colour, so only 191/255 of the white remains, about 191.
  EXPECT_NEAR(in[0], 255 * 191 / 255.0, 1.0);
  EXPECT_EQ(in[3], 255);
  // (5, 4) is the far inside corner and matches the near one.
  EXPECT_EQ(at(c, 5, 4)[0], in[0]);
  EXPECT_EQ(at(c, 6, 4)[0], 255);  // right of the rectangle
  EXPECT_EQ(at(c, 2, 5)[0], 255);  // below it
}

TEST(Canvas, PutPictureCopiesFlipsAndStretches) {
  // 2x2 pixels of 3 bytes, rows padded to 8 bytes.
  const std::uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  platform::Canvas c(2, 2);
  // Unflipped, the first row in memory is the top row: pixel (1, 0) starts at byte 3 (value 4),
  // and row 1 starts at byte 8, so (0, 1) holds 7, 8, 9. A 24-bit source still gets alpha 255.
  c.put_picture(rows, 2, 2, 8, 24, false);
  EXPECT_EQ(at(c, 1, 0)[0], 4);
  EXPECT_EQ(at(c, 0, 1)[2], 9);
  EXPECT_EQ(at(c, 0, 1)[3], 255);
  // Flipped, memory row 1 becomes the top row, so (0, 0) starts with 7 and (1, 1) takes bytes 4,
  // 5, 6 of memory row 0.
  c.put_picture(rows, 2, 2, 8, 24, true);
  EXPECT_EQ(at(c, 0, 0)[0], 7);
  EXPECT_EQ(at(c, 1, 1)[2], 6);

  const std::uint8_t red[4] = {0, 0, 200, 0};
  platform::Canvas big(8, 6);
  // A 1x1 32-bit source stretched over 8x6: every pixel must take its red 200 and blue 0.
  big.put_picture(red, 1, 1, 4, 32, false);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(at(big, x, y)[2], 200);
      EXPECT_EQ(at(big, x, y)[0], 0);
    }
}

TEST(Canvas, TextStaysInsideItsCell) {
  platform::Canvas c(200, 60);
  c.fill(0);
  ASSERT_TRUE(c.set_font("Arial", 500, 16));
  const int w = c.text_width(u"Hello world");
  EXPECT_GT(w, 40);
  EXPECT_LT(w, 120);
  EXPECT_GT(c.text_width(u"Hello world, again"), w);
  c.draw_text(u"Hello world", 10, 20, 0x00FFFFFF);

  int lit = 0, bright = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const std::uint8_t* p = at(c, x, y);
      // Pixels still black from fill(0) were not touched by the text.
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
      ++lit;
      if (p[0] > 200) ++bright;
      // Every lit pixel must lie between x 10 and 10 + w and in the 16 rows from y 20.
      EXPECT_TRUE(x >= 10 && x <= 10 + w && y >= 20 && y < 36) << x << "," << y;
    }
  EXPECT_GT(lit, 40);
  EXPECT_GT(bright, 10);
}

TEST(Canvas, WritesAPngFile) {
  const ::testing::TempFolder folder;
  const std::string path = folder.file("canvas_test.png");
  std::vector<std::uint8_t> pixels(4 * 3 * 2, 255);
  ASSERT_TRUE(platform::write_png(path, pixels.data(), 3, 2, 12));
  std::ifstream in(path, std::ios::binary);
  char signature[8] = {};
  in.read(signature, 8);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  // Null pixels make write_png fail.
  EXPECT_FALSE(platform::write_png(path, nullptr, 3, 2, 12));
}

}  // namespace
