// White-box checks of the OpenGL device that need no window: the display-mode
// table built from injected mode lists, and the pixel-value conversions.
#include <gtest/gtest.h>

#include <vector>

#include "engine/error.h"
#include "engine/memory.h"
#include "opengl/gl_device.h"

namespace {

using platform::DisplayMode;

// A flat copy of one table row. The defaulted == lets EXPECT_EQ compare whole vectors.
struct Entry {
  int fullScreen, width, height, bits;
  bool operator==(const Entry&) const = default;
};

// Injects the list and the desktop, builds the table, copies it out, then frees it and clears the
// injection so the next case starts empty.
std::vector<Entry> table_for(const std::vector<DisplayMode>& modes, DisplayMode desktop) {
  platform::set_display_modes_for_test(modes.data(), static_cast<int>(modes.size()), &desktop);
  EXPECT_TRUE(rw::gl::build_mode_table(&rw::kDefaultMemoryFunctions));
  std::vector<Entry> out;
  for (int i = 0; i < rw::gl::g_gl.numModes; ++i) {
    const rw::gl::ModeEntry& e = rw::gl::g_gl.modes[i];
    out.push_back({e.fullScreen, e.mode.width, e.mode.height, e.mode.bitsPerPixel});
  }
  rw::gl::free_mode_table(&rw::kDefaultMemoryFunctions);
  platform::set_display_modes_for_test(nullptr, 0, nullptr);
  return out;
}

TEST(GlModeTable, DesktopFirstThenDistinctModesOfSixteenBitsAndMoreSorted) {
  struct Case {
    const char* name;
    std::vector<DisplayMode> modes;
    DisplayMode desktop;
    std::vector<Entry> want;
  };
  // In the distinct case three modes give three slots: the desktop, 640 and then 1024, which
  // copies the desktop. When 800 arrives the table is full, so the 1024 copy is removed and 800
  // takes its place.
  const Case kCases[] = {
      {"one mode: the desktop alone", {{1280, 1024, 32, 60}}, {1280, 1024, 32, 60}, {{0, 1280, 1024, 32}}},
      {"refresh rates and shallow modes drop out",
       {{800, 600, 32, 60}, {800, 600, 32, 75}, {640, 480, 8, 60}, {640, 480, 15, 60}, {1024, 768, 32, 60},
        {800, 600, 16, 60}},
       {1024, 768, 32, 60},
       {{0, 1024, 768, 32}, {1, 800, 600, 16}, {1, 800, 600, 32}, {1, 1024, 768, 32}}},
      {"sorted by depth, width, height; the desktop stays first whatever its size",
       {{1600, 1200, 32, 60}, {1600, 1200, 32, 75}, {640, 480, 32, 60}, {640, 400, 32, 60}, {1600, 900, 16, 60},
        {320, 240, 16, 60}},
       {1600, 1200, 32, 60},
       {{0, 1600, 1200, 32}, {1, 320, 240, 16}, {1, 1600, 900, 16}, {1, 640, 400, 32}, {1, 640, 480, 32},
        {1, 1600, 1200, 32}}},
      {"every mode distinct: the desktop's full-screen copy gives way, nothing else",
       {{640, 480, 32, 60}, {1024, 768, 32, 60}, {800, 600, 32, 60}}, {1024, 768, 32, 60},
       {{0, 1024, 768, 32}, {1, 640, 480, 32}, {1, 800, 600, 32}}},
      {"a desktop missing from the list", {{640, 480, 32, 60}, {800, 600, 32, 60}}, {1024, 768, 32, 60},
       {{0, 1024, 768, 32}, {1, 640, 480, 32}, {1, 800, 600, 32}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table_for(c.modes, c.desktop), c.want);
  }
}

TEST(GlModeTable, ModeRequestsCheckTheIndex) {
  const std::vector<DisplayMode> modes = {{800, 600, 32, 60}, {640, 480, 16, 60}};
  const DisplayMode desktop{1024, 768, 32, 60};
  platform::set_display_modes_for_test(modes.data(), 2, &desktop);
  rw::gl::g_gl.memory = &rw::kDefaultMemoryFunctions;
  void* window = nullptr;
  // Code 0 builds the table. The desktop is not listed here, so the count is 1 + 2 = 3.
  ASSERT_EQ(rw::gl::system(0, nullptr, &window, 0), 1);
  std::int32_t count = 0;
  ASSERT_EQ(rw::gl::system(5, &count, nullptr, 0), 1);
  EXPECT_EQ(count, 3);
  rw::VideoModeInfo info{};
  // Both a negative index and an index equal to the count are rejected with 0.
  EXPECT_EQ(rw::gl::system(6, &info, nullptr, -1), 0);
  EXPECT_EQ(rw::gl::system(6, &info, nullptr, count), 0);
  ASSERT_EQ(rw::gl::system(6, &info, nullptr, 0), 1);
  // Entry 0 is always the desktop, with flags 0 for not full-screen.
  EXPECT_EQ(info.flags, 0);
  EXPECT_EQ(info.width, 1024);
  // 640x480x16 sorts ahead of 800x600x32 by depth, so it is entry 1.
  ASSERT_EQ(rw::gl::system(6, &info, nullptr, 1), 1);
  EXPECT_EQ(info.flags, 1);
  EXPECT_EQ(info.depth, 16);
  EXPECT_EQ(rw::gl::system(7, nullptr, nullptr, 3), 0);
  ASSERT_EQ(rw::gl::system(7, nullptr, nullptr, 2), 1);
  std::int32_t mode = -5;
  // Code 10 reports the index accepted by code 7.
  ASSERT_EQ(rw::gl::system(10, &mode, nullptr, 0), 1);
  EXPECT_EQ(mode, 2);
  for (int unhandled : {12, 13, 14, 15, 16, 18, 20, 99}) EXPECT_EQ(rw::gl::system(unhandled, &mode, nullptr, 0), 0);
  // After code 1, the mode reads -1 and the table count 0.
  ASSERT_EQ(rw::gl::system(1, nullptr, nullptr, 0), 1);
  ASSERT_EQ(rw::gl::system(10, &mode, nullptr, 0), 1);
  EXPECT_EQ(mode, -1);
  ASSERT_EQ(rw::gl::system(5, &count, nullptr, 0), 1);
  EXPECT_EQ(count, 0);
  platform::set_display_modes_for_test(nullptr, 0, nullptr);
}

TEST(GlPixels, RgbToPixelAndBack) {
  struct Case {
    std::int32_t format;
    std::uint8_t rgba[4];
    std::uint32_t pixel;
    std::uint8_t back[4];
  };
  // Format 0x0600 forces alpha to 255 both ways. The other formats pack R, G, B, A from the top
  // byte down.
  const Case kCases[] = {
      {0x0600, {1, 2, 3, 4}, (1u << 24) + (2u << 16) + (3u << 8) + 255, {1, 2, 3, 255}},
      {0x0500, {1, 2, 3, 4}, 0x01020304u, {1, 2, 3, 4}},
      {0x0000, {255, 0, 128, 7}, 0xFF008007u, {255, 0, 128, 7}},
      {0x8500, {9, 8, 7, 6}, 0x09080706u, {9, 8, 7, 6}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    std::uint32_t pixel = 0;
    ASSERT_EQ(rw::gl::rgb_to_pixel(&pixel, const_cast<std::uint8_t*>(c.rgba), c.format), 1);
    EXPECT_EQ(pixel, c.pixel);
    std::uint8_t back[4] = {};
    ASSERT_EQ(rw::gl::pixel_to_rgb(back, &pixel, c.format), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4), std::vector<std::uint8_t>(c.back, c.back + 4));
  }
  // Clears any pending error so the check below sees only this call's error.
  rw::error_take();
  std::uint32_t pixel = 0;
  const std::uint8_t rgba[4] = {1, 2, 3, 4};
  // An unknown format returns 0 and leaves an error behind.
  EXPECT_EQ(rw::gl::rgb_to_pixel(&pixel, const_cast<std::uint8_t*>(rgba), 0x0700), 0);
  EXPECT_EQ(rw::error_take().code, static_cast<std::int32_t>(0x8000000Du));
}

}  // namespace
