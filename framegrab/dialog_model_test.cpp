// The configuration dialog's logic, driven as a view would drive it.
#include "framegrab/dialog_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "framegrab/testing/fixtures.h"
#include "testing/temp_folder.h"

namespace framix {
namespace {

using ::testing::TempFolder;

// Members are initialised in declaration order, so `dir` must come before `ini` and `ini` before
// `config`. Each test gets a new temporary folder and a settings path that does not exist yet. The
// two devices give the device list a first item to fall back to.
struct DialogFixture : ::testing::Test {
  TempFolder dir;
  std::string ini = dir.file("Framix.ini");
  CConfig config{ini};
  ConfigDialogModel model{config, {u"Line In", u"Microphone"}};
};

// With no settings file, open() shows the defaults. The item counts pin the list lengths that the
// out-of-range test below relies on.
TEST_F(DialogFixture, AFreshInstallationShowsTheDefaults) {
  const auto c = model.open();
  EXPECT_EQ(c.selected_text(kIdResolution), u"360p");
  EXPECT_EQ(c.selected_text(kIdAspect), u"16:9");
  EXPECT_EQ(c.selected_text(kIdQuality), u"Moderate");
  EXPECT_EQ(c.texts.at(kIdPushPort), u"8020");
  EXPECT_EQ(c.texts.at(kIdServerPort), u"8282");
  EXPECT_EQ(c.texts.at(kIdShmId), u"1");
  EXPECT_EQ(c.texts.at(kIdPushPassword), u"");
  EXPECT_EQ(c.selected_text(kIdCaptureDevice), u"Line In");  // none stored: the first
  EXPECT_EQ(c.items.at(kIdResolution).size(), 11u);
  EXPECT_EQ(c.items.at(kIdAspect).size(), 5u);
  EXPECT_EQ(c.items.at(kIdQuality).size(), 6u);
}

// One past the end of each list (11, 5, 6) and -1 alike fall back to index 1, not to the default
// and not to no selection.
TEST_F(DialogFixture, IndicesOutsideTheListsShowTheSecondItem) {
  for (int stored : {11, -1}) {
    config.resolution = stored;
    config.aspect_ratio = 5;
    config.quality = 6;
    const auto c = model.open();
    EXPECT_EQ(c.selected_text(kIdResolution), u"320p") << stored;
    EXPECT_EQ(c.selected_text(kIdAspect), u"16:9");
    EXPECT_EQ(c.selected_text(kIdQuality), u"Fair");
  }
}

// The device is found by its name among those passed to the model.
TEST_F(DialogFixture, TheStoredCaptureDeviceIsSelected) {
  config.capture_device = u"Microphone";
  EXPECT_EQ(model.open().selected_text(kIdCaptureDevice), u"Microphone");
}

// The push port allows at most 65534 but the server port allows 65535. Text that is empty or not a
// number (the letter o in "8o") gets the positive-integer message instead of the range one.
TEST_F(DialogFixture, ValuesOutsideTheirLimitsStopOkWithTheFocusOnThem) {
  struct Case {
    int id;
    std::u16string text;
    std::u16string message;
  } cases[] = {
      {kIdPushPort, u"0", u"Please enter an integer between 1 and 65534."},
      {kIdPushPort, u"65535", u"Please enter an integer between 1 and 65534."},
      {kIdPushPort, u"8o", u"Please enter a positive integer."},
      {kIdServerPort, u"", u"Please enter a positive integer."},
      {kIdServerPort, u"65536", u"Please enter an integer between 1 and 65535."},
      {kIdShmId, u"65", u"Please enter an integer between 1 and 64."},
      {kIdShmId, u"-1", u"Please enter a positive integer."},
      {kIdLogo, u"seventeen chars!!", u"Please enter no more than 16 characters."},
      {kIdPushLogin, std::u16string(33, u'x'), u"Please enter no more than 32 characters."},
  };
  // Each case starts from a freshly opened set of controls, so only the one field under test is
  // wrong.
  for (const auto& k : cases) {
    auto c = model.open();
    c.texts[k.id] = k.text;
    const auto outcome = model.ok(c);
    EXPECT_FALSE(outcome.close);
    EXPECT_EQ(outcome.message, k.message);
    EXPECT_EQ(outcome.focus, k.id);
  }
  EXPECT_FALSE(std::ifstream(ini).good());  // nothing written
  // Surrounding spaces are accepted, and 65535 passes for the server port, where it was refused
  // for the push port.
  auto c = model.open();
  c.texts[kIdServerPort] = u" 65535 ";
  EXPECT_TRUE(model.ok(c).close);
}

// Each case leaves exactly one of host, login and password empty, and the focus must land on that
// field.
TEST_F(DialogFixture, PushNeedsTheWholeConnection) {
  struct Case {
    std::u16string host, login, password;
    int focus;
  } cases[] = {
      {u"", u"n", u"p", kIdPushHost},
      {u"h", u"", u"p", kIdPushLogin},
      {u"h", u"n", u"", kIdPushPassword},
  };
  for (const auto& k : cases) {
    auto c = model.open();
    c.checks[kIdPushEnable] = true;
    c.texts[kIdPushHost] = k.host;
    c.texts[kIdPushLogin] = k.login;
    c.texts[kIdPushPassword] = k.password;
    const auto outcome = model.ok(c);
    EXPECT_FALSE(outcome.close);
    EXPECT_EQ(outcome.message, kPushMessage);
    EXPECT_EQ(outcome.focus, k.focus);
    // The refusal also leaves pushing off in the config, not just in the controls.
    EXPECT_FALSE(c.checks[kIdPushEnable]);  // switched off
    EXPECT_FALSE(config.push_enabled);
  }
}

// On a fresh install open() shows no file name, so turning saving on is refused.
TEST_F(DialogFixture, SavingNeedsAFileName) {
  auto c = model.open();
  c.checks[kIdSaveEnable] = true;
  const auto outcome = model.ok(c);
  EXPECT_EQ(outcome.message, kSaveMessage);
  EXPECT_EQ(outcome.focus, kIdFile);
  EXPECT_FALSE(c.checks[kIdSaveEnable]);
}

// Selections are indices into the items lists. Device index 1 is stored as its name.
TEST_F(DialogFixture, OkWritesEverythingAndTheStoredPasswordIsKept) {
  auto c = model.open();
  c.selections[kIdResolution] = 7;
  c.selections[kIdQuality] = 4;
  c.selections[kIdCaptureDevice] = 1;
  c.checks[kIdPushEnable] = true;
  c.texts[kIdPushHost] = u"push.example";
  c.texts[kIdPushLogin] = u"user";
  c.texts[kIdPushPassword] = u"secret";
  c.checks[kIdSaveEnable] = true;
  c.texts[kIdFile] = u"/tmp/a.wmv";
  c.texts[kIdTitle] = u"Title";
  ASSERT_TRUE(model.ok(c).close);

  CConfig stored(ini);
  EXPECT_EQ(stored.resolution, 7);
  EXPECT_EQ(stored.quality, 4);
  EXPECT_EQ(stored.capture_device, u"Microphone");
  EXPECT_TRUE(stored.push_enabled);
  // The stored credential is checked against a fixed value and is never the password as typed.
  EXPECT_EQ(stored.push_credential, "1b5b7fb859370c8a4c8b205903158aa6");
  EXPECT_TRUE(stored.save_enabled);
  EXPECT_EQ(stored.title, u"Title");

  // Opened again: the password field stands for the stored credential.
  ConfigDialogModel again(stored, {});
  // A second model over the stored settings shows the placeholder. OK with it untouched must leave
  // the credential exactly as it was.
  auto shown = again.open();
  EXPECT_EQ(shown.texts[kIdPushPassword], kKeptPassword);
  EXPECT_TRUE(again.ok(shown).close);
  EXPECT_EQ(CConfig(ini).push_credential, "1b5b7fb859370c8a4c8b205903158aa6");

  // A new login name needs the password again.
  shown = again.open();
  // A changed login with the placeholder still in place is refused. The password field is emptied
  // and gets the focus.
  shown.texts[kIdPushLogin] = u"other";
  const auto outcome = again.ok(shown);
  EXPECT_EQ(outcome.message, kLoginChangedMessage);
  EXPECT_EQ(outcome.focus, kIdPushPassword);
  EXPECT_TRUE(shown.texts[kIdPushPassword].empty());
}

// A login name edited by hand in the file: the dialog shows pushing on and asks for the password.
TEST_F(DialogFixture, ALoginNameEditedInTheFileAsksForThePassword) {
  // Writes real settings, then changes the login name in the file itself. The 14 is the length of
  // "LoginName=user".
  config.push_enabled = true;
  config.push_host = u"push.example";
  config.push_login = u"user";
  config.set_password(u"secret");
  ASSERT_TRUE(config.write());
  std::string text;
  {
    std::ifstream in(ini, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = text.find("LoginName=user");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 14, "LoginName=other");
  std::ofstream(ini, std::ios::binary) << text;

  ::testing::internal::CaptureStderr();
  // Anything that loading the edited file prints to stderr is captured and thrown away.
  CConfig edited(ini);
  ::testing::internal::GetCapturedStderr();
  ConfigDialogModel dialog(edited, {});
  auto shown = dialog.open();
  // Pushing still shows as on, but the password field is empty, so OK asks for the password again.
  EXPECT_TRUE(shown.checks[kIdPushEnable]);
  EXPECT_EQ(shown.texts[kIdPushPassword], u"");
  const auto outcome = dialog.ok(shown);
  EXPECT_FALSE(outcome.close);
  EXPECT_EQ(outcome.message, kLoginChangedMessage);
  EXPECT_EQ(outcome.focus, kIdPushPassword);
}

// The settings path lies under a regular file, so it cannot be created. OK then stays open with
// the not-saved message.
TEST(DialogSaving, SettingsThatCannotBeWrittenSaySo) {
  TempFolder dir;
  std::ofstream(dir.file("plain")) << "a file, not a folder";
  CConfig config(dir.file("plain/Framix.ini"));
  ConfigDialogModel dialog(config, {});
  auto shown = dialog.open();
  shown.texts[kIdTitle] = u"lost?";
  const auto outcome = dialog.ok(shown);
  EXPECT_FALSE(outcome.close);
  EXPECT_EQ(outcome.message, kSettingsNotSavedMessage);
}

// Saving without a file name is refused, but the title still reaches the config. Cancel reads the
// absent file again, so the title returns to empty.
TEST_F(DialogFixture, CancelForgetsTheEdits) {
  auto c = model.open();
  c.texts[kIdTitle] = u"changed";
  c.checks[kIdSaveEnable] = true;
  model.ok(c);  // refused, but the values were taken
  EXPECT_EQ(config.title, u"changed");
  model.cancel();
  EXPECT_EQ(config.title, u"");
}

// Only the extension of the last path part is replaced. A dot in a folder name is ignored, only
// the last of two extensions goes, a name with no extension gets one added, and ".wmv" stays as it
// is.
TEST(DialogBrowse, TheChosenNameGetsTheWmvExtension) {
  struct Case {
    std::u16string chosen, stored;
  } cases[] = {
      {u"C:\\video\\clip.avi", u"C:\\video\\clip.wmv"},
      {u"/home/u/clip", u"/home/u/clip.wmv"},
      {u"/home/u.v/clip", u"/home/u.v/clip.wmv"},
      {u"/home/u/clip.tar.gz", u"/home/u/clip.tar.wmv"},
      {u"/home/u/clip.wmv", u"/home/u/clip.wmv"},
  };
  for (const auto& k : cases) EXPECT_EQ(ConfigDialogModel::browsed_name(k.chosen), k.stored);
  // An empty current name gives a default in the current folder. A non-empty one is passed through
  // unchanged.
  const auto r = ConfigDialogModel::browse_request(u"");
  EXPECT_EQ(r.title, u"Save to File");
  EXPECT_EQ(r.filter, u"*.wmv");
  EXPECT_EQ(r.initial_folder, u"./");
  EXPECT_EQ(r.initial_name, u"./MyFile.wmv");
  EXPECT_TRUE(r.confirm_overwrite);
  EXPECT_EQ(ConfigDialogModel::browse_request(u"/x/y.wmv").initial_name, u"/x/y.wmv");
}

// Controls with id 0 are left out. The remaining ids must follow the dialog's order, with OK and
// Cancel last.
TEST(DialogLayout, ControlsInOrderWithTheirTexts) {
  const auto& t = ConfigDialogModel::layout();
  EXPECT_EQ(t.caption, u"Framix Configuration");
  std::vector<int> ids;
  for (const auto& c : t.controls) {
    if (c.id) ids.push_back(c.id);
  }
  const std::vector<int> expected{1000, 1017, 1018, 1001, 1011, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                                  1020, 1021, 1009, 1010, 3,    1012, 1013, 1014, 1015, 1016, 1,    2};
  EXPECT_EQ(ids, expected);
  for (const auto& c : t.controls) {
    if (c.id == kIdPushPassword) {
      EXPECT_EQ(c.kind, platform::ControlKind::password_edit);
    } else if (c.id == kIdOk) {
      EXPECT_EQ(c.kind, platform::ControlKind::default_button);
    } else if (c.id == kIdLogo) {
      EXPECT_EQ(c.max_chars, 16);
    }
  }
}

}  // namespace
}  // namespace framix
