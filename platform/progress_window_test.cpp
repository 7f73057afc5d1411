// The progress window under the virtual X server: texts and values, size,
// place and opacity, taking it down, closing it, and running without a display.
#include "platform/progress_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "platform/progress_window_probe.h"

namespace wp = platform::window_probe;

namespace {

// Polls read_back up to 200 times, 5 ms apart, so for about one second, and succeeds once both the
// text and the value match; set_value is posted, so its value shows only after a while.
bool eventually_reads(platform::ProgressWindow& w, const std::string& text, int value) {
  for (int i = 0; i < 200; ++i) {
    std::string t;
    int v = -1;
    if (w.read_back(t, v) && t == text && v == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class ProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test of this fixture is skipped when the probe finds no display; the display-less case
    // is a plain test that clears the display variables itself.
    if (!wp::display_available()) GTEST_SKIP() << "no X display";
  }
};

}  // namespace

// The text and value set before the window is up must show once it comes.
TEST_F(ProgressWindowTest, ShowsTextsAtOnceAndPostedValues) {
  platform::ProgressWindow w("pw-show", "Loading...", nullptr);
  w.set_text("set before the window is up");
  w.set_value(7);
  ASSERT_TRUE(w.wait_until_shown());
  EXPECT_TRUE(eventually_reads(w, "set before the window is up", 7));

  w.set_text("Sampling panorama map...");
  std::string text;
  int value = -1;
  ASSERT_TRUE(w.read_back(text, value));
  EXPECT_EQ(text, "Sampling panorama map...");  // no waiting: the text call is synchronous
  // Values 8 to 100 are only posted, so they are polled for, unlike the text checked just before.
  for (int v = 8; v <= 100; ++v) w.set_value(v);
  EXPECT_TRUE(eventually_reads(w, "Sampling panorama map...", 100));
}

TEST_F(ProgressWindowTest, IsASmallTranslucentWindowCentredOnTheScreen) {
  platform::ProgressWindow w("pw-geometry", "Loading...", nullptr);
  ASSERT_TRUE(w.wait_until_shown());
  ASSERT_TRUE(wp::wait_for_window("pw-geometry", 5000));
  wp::WindowInfo info;
  ASSERT_TRUE(wp::describe("pw-geometry", info));
  // 360 by 180 pixels; the opacity 178/255 is about 0.698.
  EXPECT_EQ(info.width, 360);
  EXPECT_EQ(info.height, 180);
  EXPECT_NEAR(info.opacity, 178.0 / 255.0, 0.001);
  // No window manager under the virtual server, so the window sits exactly where it asked.
  EXPECT_EQ(info.x, info.screen_width / 2 - 180);
  EXPECT_EQ(info.y, info.screen_height / 2 - 90);
}

TEST_F(ProgressWindowTest, TakesItsWindowDownWhenDestroyed) {
  {
    platform::ProgressWindow w("pw-gone", "Loading...", nullptr);
    ASSERT_TRUE(w.wait_until_shown());
    ASSERT_TRUE(wp::wait_for_window("pw-gone", 5000));
  }
  // The destructor has run at the end of the scope, so a short 50 ms wait must not find the
  // window.
  EXPECT_FALSE(wp::wait_for_window("pw-gone", 50));
}

TEST_F(ProgressWindowTest, ClosingTheWindowEndsTheProcessWithZero) {
  // The body runs in a child process; the threadsafe style starts it afresh instead of forking a
  // process that already runs threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each failing step exits with its own code (3, 8, 4), and only on_close calling
  // end_process_now(0) ends it with 0; the ten-second sleep gives the close request time to
  // arrive.
  EXPECT_EXIT(
      {
        platform::ProgressWindow w("pw-close", "Loading...", [] { platform::end_process_now(0); });
        if (!w.wait_until_shown()) std::exit(3);
        if (!wp::wait_for_window("pw-close", 5000)) std::exit(8);
        wp::request_close("pw-close");
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProgressWindowWithoutDisplay, DoesNothingAndDoesNotBlock) {
  // The display variables are unset inside the child only, so the parent's environment stays as it
  // was.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Every call must return without blocking; on_close running would exit with 5, a shown window
  // with 6, and a successful read_back with 7.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        platform::ProgressWindow w("pw-none", "Loading...", [] { std::exit(5); });
        if (w.wait_until_shown()) std::exit(6);
        w.set_text("Failed!");
        w.set_value(50);
        std::string text;
        int value;
        std::exit(w.read_back(text, value) ? 7 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
