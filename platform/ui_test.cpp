// The user interface under the virtual X server: progress windows (texts and
// values, size, place and opacity, taking them down, closing them), message
// boxes that answer themselves, and running without a display.
#include "platform/ui.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "testing/window_probe.h"

namespace wp = testing::window_probe;

namespace {

// A small translucent window centred on the screen, one wrapping line.
platform::ProgressWindowLayout centred(const std::string& title) {
  // The layout sets no position, so the window is expected centred: the geometry test checks x at
  // screen_width / 2 - 160, half of the width 320, and y at screen_height / 2 - 80, half of the
  // height 160.
  platform::ProgressWindowLayout l;
  l.title = title;
  l.width = 320;
  l.height = 160;
  l.utility = true;
  l.opacity = 0.6;
  // The one line is a text box at (16, 16), 280 x 40, paired with no frame box.
  l.lines = {{{16, 16, 280, 40}, std::nullopt}};
  l.wrap_lines = true;
  l.initial_texts = {"Starting"};
  l.bar = {16, 70, 280, 50};
  return l;
}

// A window at a fixed place: two framed lines and a bar of 0-500, shown later.
platform::ProgressWindowLayout placed(const std::string& title) {
  platform::ProgressWindowLayout l;
  l.title = title;
  l.width = 400;
  l.height = 150;
  // The box gives the place (60, 80); its zero width and height leave the size to width and
  // height, and the placed test still reads 400 wide.
  l.position = platform::ProgressWindowLayout::Box{60, 80, 0, 0};
  l.closable = false;
  l.font_family = "Liberation Serif";
  l.font_pixels = 15;
  l.lines = {{{12, 12, 370, 22}, {{6, 6, 385, 32}}}, {{12, 52, 370, 22}, {{6, 46, 385, 32}}}};
  l.initial_texts = {"-", "-"};
  l.bar = {6, 90, 385, 40};
  // With a range of 500 the placed test reads set_value(700) back as 500 and set_value(-3) as 0.
  l.bar_range = 500;
  // wait_until_shown still returns true for such a window, yet nothing is mapped on the server
  // until show() is called.
  l.shown_at_start = false;
  return l;
}

// Values are posted: the widgets show them a moment later.
bool eventually_reads(platform::ProgressWindow& w, int line, const std::string& text, int value) {
  // Polls up to 400 times, 5 ms apart (about two seconds), because posted values reach the widgets
  // later; text and value must match in the same read_back.
  for (int i = 0; i < 400; ++i) {
    std::string t;
    int v = -1;
    if (w.read_back(line, t, v) && t == text && v == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class Ui : public ::testing::Test {
 protected:
  void SetUp() override {
    // A display is looked for before ui_open, so a connection is only tried where one exists;
    // otherwise the whole test is skipped.
    if (!wp::display_available() || !platform::ui_open()) GTEST_SKIP() << "no X display";
  }
};

TEST_F(Ui, ProgressWindowShowsTextsAtOnceAndPostedValues) {
  platform::ProgressWindow w(centred("pw-show"));
  // Text and value are set before the window is up; the check after wait_until_shown makes sure
  // these early calls are not lost.
  w.set_text(0, "set before the window is up");
  w.set_value(7);
  ASSERT_TRUE(w.wait_until_shown());
  EXPECT_TRUE(eventually_reads(w, 0, "set before the window is up", 7));

  w.set_text(0, "Sampling panorama map...");
  std::string text;
  int value = -1;
  ASSERT_TRUE(w.read_back(0, text, value));
  EXPECT_EQ(text, "Sampling panorama map...");  // no waiting: the text call is synchronous
  // Ninety-three values go out back to back; only the last, 100, is checked once the posts are
  // through.
  for (int v = 8; v <= 100; ++v) w.set_value(v);
  EXPECT_TRUE(eventually_reads(w, 0, "Sampling panorama map...", 100));
}

TEST_F(Ui, ProgressWindowIsASmallTranslucentWindowCentredOnTheScreen) {
  platform::ProgressWindow w(centred("pw-geometry"));
  ASSERT_TRUE(w.wait_until_shown());
  // After wait_until_shown, wait_for_window waits up to 5000 ms for the server to list the window
  // by its title before describe reads it.
  ASSERT_TRUE(wp::wait_for_window("pw-geometry", 5000));
  wp::WindowInfo info;
  ASSERT_TRUE(wp::describe("pw-geometry", info));
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 160);
  EXPECT_NEAR(info.opacity, 0.6, 0.001);
  // No window manager under the virtual server, so the window sits exactly where it asked.
  EXPECT_EQ(info.x, info.screen_width / 2 - 160);
  EXPECT_EQ(info.y, info.screen_height / 2 - 80);
}

TEST_F(Ui, ProgressWindowAtAPlaceComesWhenShownWithClampedValues) {
  platform::ProgressWindow w(placed("pw-placed"));
  ASSERT_TRUE(w.wait_until_shown());
  // The short 50 ms wait only checks that no window of that title is mapped yet.
  EXPECT_FALSE(wp::wait_for_window("pw-placed", 50)) << "not shown at start";
  EXPECT_EQ(w.text(0), "-");
  EXPECT_EQ(w.text(1), "-");
  w.set_text(1, "Connecting...");
  w.set_value(700);
  EXPECT_EQ(w.text(1), "Connecting...");
  // value() already returns the clamped 500, while the widget needs eventually_reads.
  EXPECT_EQ(w.value(), 500);
  EXPECT_TRUE(eventually_reads(w, 1, "Connecting...", 500));
  w.set_value(-3);
  EXPECT_TRUE(eventually_reads(w, 1, "Connecting...", 0));
  w.show();
  ASSERT_TRUE(wp::wait_for_window("pw-placed", 5000));
  wp::WindowInfo info;
  ASSERT_TRUE(wp::describe("pw-placed", info));
  EXPECT_EQ(info.x, 60);
  EXPECT_EQ(info.y, 80);
  EXPECT_EQ(info.width, 400);
  // placed sets no opacity, so the window reads back as fully opaque.
  EXPECT_DOUBLE_EQ(info.opacity, 1.0);
  // Not closable and never asked to close, so wait_closed times out after 20 ms.
  EXPECT_FALSE(w.wait_closed(20));
  EXPECT_FALSE(w.closed());
}

TEST_F(Ui, ProgressWindowGoesWhenDestroyed) {
  {
    platform::ProgressWindow w(centred("pw-gone"));
    ASSERT_TRUE(w.wait_until_shown());
    ASSERT_TRUE(wp::wait_for_window("pw-gone", 5000));
  }
  // Once the destructor has run, no window of that title may remain on the server.
  EXPECT_FALSE(wp::wait_for_window("pw-gone", 50));
}

TEST_F(Ui, ClosingAProgressWindowRunsItsCloseAction) {
  // The threadsafe style runs the death-test body in a freshly started copy of the test binary
  // instead of a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit codes 3, 8 and 4 name the step that failed, and 5 means the close action did not end the
  // process within 10 s; only the 0 from end_process_now passes.
  EXPECT_EXIT(
      {
        platform::ProgressWindow w(centred("pw-close"), [] { platform::end_process_now(0); });
        if (!w.wait_until_shown()) std::exit(3);
        if (!wp::wait_for_window("pw-close", 5000)) std::exit(8);
        wp::request_close("pw-close");
        if (!w.wait_closed(10000)) std::exit(4);
        std::this_thread::sleep_for(std::chrono::seconds(10));  // the close action ends the process first
        std::exit(5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Ui, ClosingAProgressWindowIsSeenByItsOwner) {
  platform::ProgressWindow w(centred("pw-closed"));
  ASSERT_TRUE(w.wait_until_shown());
  ASSERT_TRUE(wp::wait_for_window("pw-closed", 5000));
  // request_close asks the window to close as a user would; the owner must then see it through
  // wait_closed and closed(), and the window must be gone.
  ASSERT_TRUE(wp::request_close("pw-closed"));
  EXPECT_TRUE(w.wait_closed(10000));
  EXPECT_TRUE(w.closed());
  EXPECT_FALSE(wp::wait_for_window("pw-closed", 50));
}

TEST_F(Ui, MessageBoxesWaitForAnAnswerOrAnswerThemselves) {
  std::atomic<bool> answered{false};
  // message_box blocks until answered, so it runs on its own thread while the main thread finds
  // and closes the box.
  std::thread box([&] {
    platform::message_box("ui-test box", "Installation failed");
    answered = true;
  });
  const bool shown = wp::wait_for_window("ui-test box", 5000);
  EXPECT_TRUE(shown);
  // Still false with the box on screen, showing the call waits for an answer.
  EXPECT_FALSE(answered);
  wp::request_close("ui-test box");
  box.join();
  EXPECT_TRUE(answered);

  // With a 50 ms auto answer the box returns on the calling thread without help; resetting to 0
  // makes later boxes wait for the user again.
  platform::set_message_box_auto_answer_ms(50);
  platform::message_box("ui-test auto", "returns by itself");
  platform::set_message_box_auto_answer_ms(0);
  EXPECT_FALSE(wp::wait_for_window("ui-test auto", 50));
}

// No fixture here: the test must run whether or not a display exists.
TEST(UiWithoutDisplay, ProgressWindowDoesNothingAndDoesNotBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs in a child process so that unsetting DISPLAY and WAYLAND_DISPLAY leaves other
  // tests alone; each failing step exits with its own code, and 5 would mean the close action ran.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (platform::ui_open()) std::exit(2);
        platform::ProgressWindow w(centred("pw-none"), [] { std::exit(5); });
        if (w.wait_until_shown()) std::exit(6);
        w.set_text(0, "Failed!");
        w.set_value(50);
        platform::message_box("pw-none", "no display: returns at once");
        std::string text;
        int value;
        std::exit(w.read_back(0, text, value) || platform::ui_screen_dpi() != 96.0 ? 7 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
