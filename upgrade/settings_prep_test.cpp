/*
 * The tests run prepare_settings in a fresh temporary folder. They write tessel.ini, and the
 * update or default file when a case has one, then compare the result byte for byte against
 * UTF-16LE text that starts with a byte-order mark. They also check which helper files are left
 * and that bytes which are not UTF-8 survive a round trip. Other tests count rewrites through
 * inotify create events, so that every key of an update lands in one rewrite, and check that a
 * missing file fails while an unreadable one is left alone.
 */
#include "upgrade/settings_prep.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/text.h"
#include "testing/temp_folder.h"
#include "upgrade/testing/archives.h"

namespace {

namespace fs = std::filesystem;
using upgrade::testing::read_file;
using upgrade::testing::write_file;

// Builds UTF-16LE with the mark FF FE, low byte first for each code unit; for example u"["
// (0x005B) becomes "[" followed by a zero byte.
std::string utf16(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text) out += static_cast<char>(c & 0xFF), out += static_cast<char>(c >> 8);
  return out;
}

class SettingsPrep : public ::testing::Test {
 protected:
  const ::testing::TempFolder folder_{"settings_prep_test"};
  // This depends on folder_ being declared above it, because members are initialised in
  // declaration order.
  const fs::path dir_ = folder_.path();
};

TEST_F(SettingsPrep, PreparesTheSettingsFile) {
  // In each case an empty upd or def string means the file is not written, so no case can test an
  // empty update file; upd_remains is true only when force_default_ini makes the default file the
  // source.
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
      {"bytes that are not UTF-8 are kept, in keys and values, at ends and inside",
       "[Geo]\r\ncity=Malm\xf6\r\n\xdc\x62\x65r=1\r\nname=Ren\xe9\x65 \xc3\xa9\r\n", "", "",
       u"[Geo]\r\ncity=Malm\uF7F6\r\n\uF7DC\x62\x65r=1\r\nname=Ren\uF7E9\x65 \u00E9\r\n", false},
      {"force_default_ini without a default file merges nothing",
       utf16(u"[special]\r\nforce_default_ini=1\r\n"), "[General]\nlang=xx\n", "",
       u"[special]\r\nforce_default_ini=1\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder, so an update file that an earlier case kept cannot
    // leak into the next one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_file(dir_ / "tessel.ini", c.ini);
    if (!c.upd.empty()) write_file(dir_ / "tessel_upd.ini", c.upd);
    if (!c.def.empty()) write_file(dir_ / "tessel_default.ini", c.def);
    ASSERT_TRUE(upgrade::prepare_settings(dir_));
    // The expected text goes through utf16 as well, so the mark is part of the comparison.
    EXPECT_EQ(read_file(dir_ / "tessel.ini"), utf16(c.expected));
    EXPECT_EQ(fs::exists(dir_ / "tessel_upd.ini"), c.upd_remains);
    // Whatever a case merges, the 8-bit work copy must be deleted afterwards.
    EXPECT_FALSE(fs::exists(dir_ / "tessel_tmp_ascii.ini")) << "the work copy is gone";
    if (!c.def.empty()) {
      // The default file is only read and is never removed.
      EXPECT_TRUE(fs::exists(dir_ / "tessel_default.ini"));
    }
  }
}

TEST_F(SettingsPrep, BytesThatAreNotUtf8ComeBackOutAsTheyWentIn) {
  // The sequence C3 28 is not valid UTF-8, so it has to survive as separate raw bytes just like
  // the lone F6 and DC.
  const std::string original = "[Geo]\r\ncity=Malm\xf6\r\n\xdc\x62\x65r=1\r\nodd=\xc3\x28\xe9\r\n";
  write_file(dir_ / "tessel.ini", original);
  ASSERT_TRUE(upgrade::prepare_settings(dir_));
  const std::string bytes = read_file(dir_ / "tessel.ini");
  std::u16string text;
  // Starts after the two-byte mark and joins byte pairs little-endian; the bound i + 1 drops a
  // trailing odd byte.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  // Converting back must give exactly the original bytes, so no byte may be lost or changed to a
  // replacement character.
  EXPECT_EQ(platform::utf16_to_bytes(text), original);
}

// Each rewrite of the settings file goes through a fresh temporary file
// (".tessel.ini.XXXXXXXX") renamed onto it; the folder's events count them.
TEST_F(SettingsPrep, AllKeysOfAFileLandInOneRewrite) {
  std::string update = "[General]\n";
  std::u16string expected = u"[General]\r\nlang=en\r\n";
  // 300 keys are enough to catch a rewrite that happens per key instead of per file.
  for (int i = 0; i < 300; ++i) {
    update += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    expected += platform::utf8_to_utf16("key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n");
  }
  write_file(dir_ / "tessel.ini", utf16(u"[General]\r\nlang=en\r\n"));
  write_file(dir_ / "tessel_upd.ini", update);
  // The descriptor is nonblocking, so the read loop ends when the queue is drained instead of
  // waiting for more events.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
  ASSERT_TRUE(upgrade::prepare_settings(dir_));
  int renames = 0;
  // Events are read straight out of this buffer, so it must be aligned for inotify_event.
  alignas(inotify_event) char events[1 << 16];
  ssize_t n;
  while ((n = ::read(watch, events, sizeof events)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      // Only created files named like the temporary copy are counted; len is zero for events that
      // carry no name.
      if (e->len > 0 && std::string_view(e->name).starts_with(".tessel.ini.")) ++renames;
      // Each record is a fixed header followed by len bytes of name and padding.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(read_file(dir_ / "tessel.ini"), utf16(expected));
  // One temporary file means one rewrite covered all 300 keys.
  EXPECT_EQ(renames, 1);
}

TEST_F(SettingsPrep, MissingFileIsAnErrorAndUnreadableContentIsKept) {
  EXPECT_FALSE(upgrade::prepare_settings(dir_));
  // Nothing in it can be carried over (big-endian UTF-16): the file stays as it was.
  const std::string odd = std::string("\xFE\xFF\0[\0a\0]", 8);
  write_file(dir_ / "tessel.ini", odd);
  // The call still succeeds because the file exists, but it must leave the content untouched.
  EXPECT_TRUE(upgrade::prepare_settings(dir_));
  EXPECT_EQ(read_file(dir_ / "tessel.ini"), odd);
}

}  // namespace
