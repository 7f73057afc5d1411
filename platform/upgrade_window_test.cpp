/*
 * Runs the upgrade progress window, its message boxes, font choice and resolution on a real
 * display, and skips every test when upgrade_ui_open finds none.
 */
#include "platform/upgrade_window.h"

#include <gtest/gtest.h>

namespace {

class UpgradeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::upgrade_ui_open()) GTEST_SKIP() << "no display";
  }
};

TEST_F(UpgradeWindow, ShowsLinesAndBarAndRunsItsTimer) {
  platform::UpgradeProgressWindow window;
  ASSERT_TRUE(window.create("Orvane Download", platform::upgrade_ui_pick_font("en"), 13));
  EXPECT_EQ(window.line(0), "   ");
  EXPECT_EQ(window.line(1), "   ");
  window.show();
  window.set_line(0, "Connecting...");
  // 1500 lies above the bar's 0 .. 1000 range, so bar() reads back the clamped 1000 at once.
  window.set_bar(1500);
  EXPECT_EQ(window.line(0), "Connecting...");
  EXPECT_EQ(window.bar(), 1000);
  int ticks = 0;
  // The tick returns false on its fifth call (++ticks reaches 5), so run stops there and ticks
  // ends at exactly 5.
  window.run(10, [&] { return ++ticks < 5; });
  EXPECT_EQ(ticks, 5);
  EXPECT_TRUE(window.pump());
  EXPECT_FALSE(window.closed());
}

TEST_F(UpgradeWindow, MessageBoxesCanAnswerThemselves) {
  platform::upgrade_ui_set_auto_answer_ms(50);
  platform::upgrade_ui_message_box("Orvane Download", "Installation failed");
  platform::upgrade_ui_set_auto_answer_ms(0);
  SUCCEED();
}

TEST_F(UpgradeWindow, FindsFontsAndResolution) {
  EXPECT_FALSE(platform::upgrade_ui_pick_font("en").empty());
  EXPECT_GT(platform::upgrade_ui_screen_dpi(), 0.0);
}

}  // namespace
