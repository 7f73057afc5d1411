#include "upgrade/settings_prep.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "testing/temp_folder.h"
#include "upgrade/testing/archives.h"

namespace {

namespace fs = std::filesystem;
using upgrade::testing::read_file;
using upgrade::testing::write_file;

std::string utf16(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text) out += static_cast<char>(c & 0xFF), out += static_cast<char>(c >> 8);
  return out;
}

class SettingsPrep : public ::testing::Test {
 protected:
  const ::testing::TempFolder folder_{"settings_prep_test"};
  const fs::path dir_ = folder_.path();
};

TEST_F(SettingsPrep, PreparesTheSettingsFile) {
  struct Case {
    const char* what;
    std::string ini;                      // tessel.ini before
    std::string upd;                      // tessel_upd.ini ("" : none)
    std::string def;                      // tessel_default.ini ("" : none)
    std::u16string expected;              // tessel.ini after, as UTF-16 text after the mark
    bool upd_remains;
  } const cases[] = {
      {"8-bit file becomes UTF-16", "[Launch]\r\nExec=tessel.exe\r\n", "", "", u"[Launch]\r\nExec=tessel.exe\r\n",
       false},
      {"blank lines and padding go, sections get a line before them",
       "\xEF\xBB\xBF  [General]\n\n  a = 1\n[Launch]\nExec=tessel.exe  \n", "", "",
       u"[General]\r\na= 1\r\n\r\n[Launch]\r\nExec=tessel.exe\r\n", false},
      {"update replaces a key and is deleted", utf16(u"[General]\r\nlang=en\r\nkeep=1\r\n"),
       "ignored=before any section\n# comment\n[general]\n/ comment=x\nlang=de\n\\also=comment\n[New]\nk=v\n", "",
       u"[General]\r\nlang=de\r\nkeep=1\r\n[New]\r\nk=v\r\n", false},
      {"an update in UTF-16 is read as UTF-16", utf16(u"[General]\r\nlang=en\r\n"), utf16(u"[General]\r\nlang=fr\r\n"),
       "", u"[General]\r\nlang=fr\r\n", false},
      {"force_default_ini merges the default file and leaves the update",
       utf16(u"[special]\r\nforce_default_ini=1\r\n[General]\r\nlang=en\r\n"), "[General]\nlang=xx\n",
       "[General]\nlang=it\n[Launch]\nExec=tessel.exe\n",
       u"[special]\r\nforce_default_ini=1\r\n\r\n[General]\r\nlang=it\r\n\r\n[Launch]\r\nExec=tessel.exe\r\n", true},
      {"force_default_ini without a default file merges nothing",
       utf16(u"[special]\r\nforce_default_ini=1\r\n"), "[General]\nlang=xx\n", "",
       u"[special]\r\nforce_default_ini=1\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_file(dir_ / "tessel.ini", c.ini);
    if (!c.upd.empty()) write_file(dir_ / "tessel_upd.ini", c.upd);
    if (!c.def.empty()) write_file(dir_ / "tessel_default.ini", c.def);
    ASSERT_TRUE(upgrade::prepare_settings(dir_));
    EXPECT_EQ(read_file(dir_ / "tessel.ini"), utf16(c.expected));
    EXPECT_EQ(fs::exists(dir_ / "tessel_upd.ini"), c.upd_remains);
    EXPECT_FALSE(fs::exists(dir_ / "tessel_tmp_ascii.ini")) << "the work copy is gone";
    if (!c.def.empty()) {
      EXPECT_TRUE(fs::exists(dir_ / "tessel_default.ini"));
    }
  }
}

TEST_F(SettingsPrep, MissingFileIsAnErrorAndUnreadableContentIsKept) {
  EXPECT_FALSE(upgrade::prepare_settings(dir_));
  // Nothing in it can be carried over (big-endian UTF-16): the file stays as it was.
  const std::string odd = std::string("\xFE\xFF\0[\0a\0]", 8);
  write_file(dir_ / "tessel.ini", odd);
  EXPECT_TRUE(upgrade::prepare_settings(dir_));
  EXPECT_EQ(read_file(dir_ / "tessel.ini"), odd);
}

}  // namespace
