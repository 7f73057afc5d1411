// The GTK view of the configuration dialog under a virtual display: it shows
// the model's values, and its buttons run the model's rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "framegrab/config.h"
#include "framegrab/dialog.h"
#include "framegrab/dialog_model.h"
#include "platform/ui.h"

namespace framix {
namespace {

// Skipped when there is no X display. The default settings file is removed before and after, so
// each run starts from the defaults.
struct DialogViewFixture : ::testing::Test {
  std::vector<std::u16string> messages;
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    std::filesystem::remove(CConfig::default_path());
    // Messages are collected instead of shown. The save dialog is answered with a fixed ".avi"
    // path only when its title matches.
    platform::set_dialog_auto_answer([this](const std::u16string& m) { messages.push_back(m); },
                                     [](const platform::SaveFileRequest& r) -> std::optional<std::u16string> {
                                       if (r.title != u"Save to File") return std::nullopt;
                                       return u"/tmp/framix-view/clip.avi";
                                     });
  }
  void TearDown() override {
    close_config_dialog();
    platform::set_dialog_auto_answer(nullptr, nullptr);
    std::filesystem::remove(CConfig::default_path());
  }
};

TEST_F(DialogViewFixture, ShowsTheControlsAndRunsOkBrowseAndCancel) {
  ASSERT_EQ(open_config_dialog(nullptr), 0);
  auto w = config_dialog_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->caption(), u"Framix Configuration");
  EXPECT_EQ(w->control_label(kIdResolution), u"Video Height");
  EXPECT_EQ(w->control_label(kIdPushEnable), u"Enable Stream to be sent to server");
  EXPECT_EQ(w->control_label(kIdPushPassword), u"Password");
  EXPECT_EQ(w->control_label(kIdBrowse), u"Browse");
  EXPECT_EQ(w->text(kIdResolution), u"360p");
  EXPECT_EQ(w->text(kIdAspect), u"16:9");
  EXPECT_EQ(w->text(kIdQuality), u"Moderate");
  EXPECT_EQ(w->text(kIdPushPort), u"8020");
  EXPECT_EQ(w->text(kIdServerPort), u"8282");
  EXPECT_EQ(w->text(kIdShmId), u"1");

  // Push without a password: the message, push switched off, focus on the password.
  w->set_checked(kIdPushEnable, true);
  w->set_text(kIdPushHost, u"push.example");
  w->set_text(kIdPushLogin, u"user");
  w->press(kIdOk);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], kPushMessage);
  EXPECT_FALSE(w->checked(kIdPushEnable));
  EXPECT_EQ(w->focused_control(), kIdPushPassword);
  EXPECT_TRUE(w->alive());

  // Browse gets the ".avi" answer and the view stores it with ".wmv".
  w->press(kIdBrowse);
  EXPECT_EQ(w->text(kIdFile), u"/tmp/framix-view/clip.wmv");
  w->set_checked(kIdSaveEnable, true);
  w->set_selection(kIdQuality, 4);
  w->press(kIdOk);
  // A successful OK destroys the window and clears the dialog handle.
  EXPECT_FALSE(w->alive());
  EXPECT_FALSE(config_dialog_window());
  CConfig stored;
  EXPECT_TRUE(stored.save_enabled);
  EXPECT_EQ(stored.file, u"/tmp/framix-view/clip.wmv");
  EXPECT_EQ(stored.quality, 4);
  // The host is kept even though the earlier refusal left pushing switched off.
  EXPECT_EQ(stored.push_host, u"push.example");
  EXPECT_FALSE(stored.push_enabled);

  // Cancel forgets the edits.
  ASSERT_EQ(open_config_dialog(nullptr), 0);
  w = config_dialog_window();
  ASSERT_TRUE(w);
  // The stored quality index 4 shows as "High".
  EXPECT_EQ(w->text(kIdQuality), u"High");
  w->set_text(kIdTitle, u"never saved");
  w->press(kIdCancel);
  EXPECT_FALSE(config_dialog_window());
  // Cancel writes nothing, so a new config still has an empty title.
  EXPECT_EQ(CConfig().title, u"");
}

}  // namespace
}  // namespace framix
