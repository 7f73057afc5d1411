/*
 * Checks the profile functions against files whose exact bytes each test writes and reads back:
 * case-blind lookup in UTF-16LE and 8-bit files, integer parsing, writes that keep the encoding
 * and untouched lines, buffered reads with truncation and listings, and failure in a missing
 * folder. The Profile fixture gives each test a fresh t.ini in its own temporary folder, and most
 * cases run once per encoding, with the same text turned into bytes by utf16le() or
 * utf16_to_utf8().
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/text.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class Profile : public ::testing::Test {
 protected:
  // Runs after the members are built, so dir_ already holds the folder's path; wfile_ is the same
  // path for the UTF-16 calls.
  void SetUp() override {
    file_ = (dir_ / "t.ini").string();
    wfile_ = platform::utf8_to_utf16(file_);
  }

  // Writes raw bytes and closes within the statement, so they are on disk before the call under
  // test.
  void put(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
  std::string bytes() {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::u16string get(const char16_t* section, const char16_t* key, const char16_t* def = u"dflt") {
    return platform::get_private_profile_string(std::u16string_view(section), key, def, wfile_);
  }
  // The pointer overload, so a null key or value reaches the delete paths.
  bool put_value(const char16_t* section, const char16_t* key, const char16_t* value) {
    return platform::write_private_profile_string(section, key, value, wfile_.c_str());
  }

  // Declared before dir_, so the folder exists when dir_ is initialised from it.
  const ::testing::TempFolder folder_{"profile_test"};
  const fs::path dir_ = folder_.path();
  std::string file_;
  std::u16string wfile_;
};

// Low byte then high byte for each unit, after an optional FF FE mark: u"A" becomes FF FE 41 00.
std::string utf16le(std::u16string_view text, bool bom = true) {
  std::string out = bom ? std::string("\xFF\xFE") : std::string();
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST_F(Profile, ReadsValuesWithoutLetterCaseInBothEncodings) {
  // Covers a comment line, blanks and quotes around a value, a key without '=' (empty, not the
  // default), an LF-only line, and a second section that differs only in case and is never
  // reached.
  const std::u16string text =
      u"; top\r\n[General]\r\n  Name = \"quoted value\"  \r\nPlain=a b \r\nEmpty=\r\nBare\r\n[Launch]\nExec=tessel.exe\r\n"
      u"[general]\r\nName=second section ignored\r\n";
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "UTF-16" : "8-bit");
    put(wide ? utf16le(text) : platform::utf16_to_utf8(text));
    EXPECT_EQ(get(u"GENERAL", u"name"), u"quoted value");
    EXPECT_EQ(get(u"general", u"PLAIN"), u"a b");
    EXPECT_EQ(get(u"General", u"Empty"), u"");
    EXPECT_EQ(get(u"General", u"Bare"), u"");
    EXPECT_EQ(get(u"launch", u"exec"), u"tessel.exe");
    EXPECT_EQ(get(u"Launch", u"Missing"), u"dflt");
    EXPECT_EQ(get(u"Nowhere", u"Exec", u"trailing  "), u"trailing");
  }
}

TEST_F(Profile, MissingFileGivesDefaults) {
  EXPECT_EQ(get(u"a", u"b"), u"dflt");
  EXPECT_EQ(platform::get_private_profile_int(u"a", u"b", -1, wfile_.c_str()), -1);
}

TEST_F(Profile, IntegersAreTheLeadingDecimalNumber) {
  struct Case {
    const char* value;
    int expected;
  } const cases[] = {{"12", 12}, {"-1", -1}, {" 7x", 7}, {"+3", 3}, {"abc", 0}, {"", 99}, {"0x10", 0}};
  // Leading blanks and '+' are accepted, reading stops at the first non-digit ("0x10" gives 0),
  // and an empty value falls back to the default like an absent key.
  for (const auto& c : cases) {
    put(std::string("[s]\r\nk=") + c.value + "\r\n");
    EXPECT_EQ(platform::get_private_profile_int("s", "k", 99, file_.c_str()), c.expected) << c.value;
  }
  put("[s]\r\n");
  EXPECT_EQ(platform::get_private_profile_int("s", "k", 99, file_.c_str()), 99);
}

TEST_F(Profile, WritesKeepTheFileEncodingAndUntouchedLines) {
  struct Case {
    const char* what;
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    std::u16string before;
    std::u16string after;
  } const cases[] = {
      {"replace keeps the key's spelling", u"general", u"NAME", u"new",
       u"[General]\r\nName=old\r\nOther = x\n\r\n", u"[General]\r\nName=new\r\nOther = x\n\r\n"},
      {"new key after the section's last line", u"general", u"Added", u"1",
       u"[General]\r\nName=old\r\n\r\n[Next]\r\nk=v\r\n", u"[General]\r\nName=old\r\nAdded=1\r\n\r\n[Next]\r\nk=v\r\n"},
      {"new section at the end, last line ended first", u"Launch", u"Exec", u"tessel.exe", u"[General]\r\nName=old",
       u"[General]\r\nName=old\r\n[Launch]\r\nExec=tessel.exe\r\n"},
      {"delete a key", u"General", u"Name", nullptr, u"[General]\r\nName=old\r\nKeep=1\r\n",
       u"[General]\r\nKeep=1\r\n"},
      {"delete a section", u"general", nullptr, nullptr, u"[A]\r\nx=1\r\n[General]\r\nName=old\r\n[B]\r\ny=2\r\n",
       u"[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
      {"non-ASCII value", u"A", u"x", u"Gr\u00FC\u00DFe \u20AC", u"[A]\r\nx=1\r\n",
       u"[A]\r\nx=Gr\u00FC\u00DFe \u20AC\r\n"},
  };
  // Each case writes the before text in one encoding, makes one write and compares every byte; a
  // lone LF line must survive, and a new key goes before the blank line that ends its section.
  for (const auto& c : cases) {
    for (const bool wide : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (wide ? " (UTF-16)" : " (8-bit)"));
      put(wide ? utf16le(c.before) : platform::utf16_to_utf8(c.before));
      ASSERT_TRUE(put_value(c.section, c.key, c.value));
      EXPECT_EQ(bytes(), wide ? utf16le(c.after) : platform::utf16_to_utf8(c.after));
    }
  }
}

TEST_F(Profile, NewFileIsEightBitAndInvalidUtf8LinesSurviveWrites) {
  ASSERT_TRUE(platform::write_private_profile_string("General", "upgrade_never_ask_tmp", "1", file_.c_str()));
  EXPECT_EQ(bytes(), "[General]\r\nupgrade_never_ask_tmp=1\r\n");

  // 0xE9 alone is not valid UTF-8; the line must come back byte for byte.
  put("[A]\r\nlatin=caf\xE9\r\n");
  ASSERT_TRUE(platform::write_private_profile_string("A", "new", "2", file_.c_str()));
  EXPECT_EQ(bytes(), "[A]\r\nlatin=caf\xE9\r\nnew=2\r\n");
}

TEST_F(Profile, BufferedReadsTruncateAndList) {
  put("[One]\r\nalpha=12345\r\nbeta=2\r\n[Two]\r\n");
  char16_t buf[64];
  // Size 4 copies three units and a terminator.
  EXPECT_EQ(platform::get_private_profile_string(u"one", u"alpha", u"", buf, 4, wfile_.c_str()), 3u);
  EXPECT_EQ(std::u16string(buf), u"123");

  const auto n = platform::get_private_profile_string(u"one", nullptr, u"", buf, 64, wfile_.c_str());
  EXPECT_EQ(std::u16string(buf, n), std::u16string(u"alpha\0beta\0", 11));
  const auto m = platform::get_private_profile_string(nullptr, nullptr, u"", buf, 64, wfile_.c_str());
  EXPECT_EQ(std::u16string(buf, m), std::u16string(u"One\0Two\0", 8));
  // The full list "One\0Two\0\0" needs 9 units; with 6 it is truncated and returns 6 - 2 = 4.
  EXPECT_EQ(platform::get_private_profile_string(nullptr, nullptr, u"", buf, 6, wfile_.c_str()), 4u);

  char narrow[64];
  const auto k = platform::get_private_profile_string("one", nullptr, "", narrow, 64, file_.c_str());
  EXPECT_EQ(std::string(narrow, k), std::string("alpha\0beta\0", 11));
}

TEST_F(Profile, WriteFailsWhenTheFolderIsMissing) {
  const auto missing = platform::utf8_to_utf16((dir_ / "no" / "t.ini").string());
  EXPECT_FALSE(platform::write_private_profile_string(u"a", u"b", u"c", missing.c_str()));
}

}  // namespace
