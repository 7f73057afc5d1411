/*
 * Tests UpgradeLog against a temporary folder, with a stamp function that always returns "T" so
 * the written bytes are predictable. Each check builds a fresh log through make(), drives it
 * through log() or format_stamp() and reads the files back. The line-rule cases delete the log
 * before each case, so every comparison sees only that case's bytes.
 */
#include "upgrade/upgrade_log.h"

#include <gtest/gtest.h>

#include "testing/temp_folder.h"
#include "upgrade/testing/archives.h"

namespace {

namespace fs = std::filesystem;
using upgrade::testing::read_file;
using upgrade::testing::write_file;

class Log : public ::testing::Test {
 protected:
  upgrade::UpgradeLog make() {
    return upgrade::UpgradeLog(dir_ / "upgrade.log", dir_ / "upgrade_old.log", [] { return std::string("T"); });
  }
  const ::testing::TempFolder folder_{"upgrade_log_test"};
  const fs::path dir_ = folder_.path();
};

TEST_F(Log, WritesTextsByTheLineRules) {
  struct Case {
    const char* text;
    const char* written;
  } const cases[] = {
      {"Working directory: /x\n", "T: Working directory: /x\r\n"},
      {"\n", "T: "},
      {"\f\n", "\r\nT: "},
      {"\r", "\r\n"},
      {"%s %s %10s  ", "a b          c  "},
      {"plain", "plain"},
      {"two\nlines\n", "T: two\nlines\r\n"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "upgrade.log");
    auto log = make();
    // Only this case is a real format with arguments; every other text goes through "%s" so it
    // reaches the line rules unchanged.
    if (std::string(c.text) == "%s %s %10s  ") {
      log.log(c.text, "a", "b", "c");
    } else {
      log.log("%s", c.text);
    }
    EXPECT_EQ(read_file(dir_ / "upgrade.log"), c.written) << c.text;
  }
  fs::remove(dir_ / "upgrade.log");
  auto log = make();
  // No line feed at the end, so the text is written as it is. vsnprintf keeps a byte of the 1,024
  // for the terminator, leaving 1,023.
  log.log("%s", std::string(5000, 'x').c_str());
  EXPECT_EQ(read_file(dir_ / "upgrade.log").size(), 1023u) << "one call formats at most 1,024 bytes";
}

TEST_F(Log, RollsOverAt512KiB) {
  const std::string big(600000, 'o');
  write_file(dir_ / "upgrade.log", big);
  write_file(dir_ / "upgrade_old.log", "older");
  // 600,000 bytes is at or above 524,288, so the whole log replaces "older" in the old file and
  // the log is emptied before "next" is stamped.
  make().log("next\n");
  EXPECT_EQ(read_file(dir_ / "upgrade_old.log"), big);
  EXPECT_EQ(read_file(dir_ / "upgrade.log"), "T: next\r\n");

  // One byte below the limit, so there is no rollover: the one-byte "x" is appended and the file
  // reaches exactly 524,288 bytes.
  write_file(dir_ / "upgrade.log", std::string(524287, 'o'));
  make().log("x");
  EXPECT_EQ(fs::file_size(dir_ / "upgrade.log"), 524288u) << "below the limit the log grows";
}

TEST_F(Log, TimeStampIsTwoHoursBehindUniversalTime) {
  // 2024-02-29 01:02:03 UTC, as the current time would be passed after subtracting 7,200 s.
  EXPECT_EQ(upgrade::UpgradeLog::format_stamp(1709168523, std::locale::classic()), "01:02:03 Thu Feb 29, 2024 VRT");
  const std::string now = upgrade::UpgradeLog::current_stamp();
  EXPECT_TRUE(now.ends_with(" VRT")) << now;
}

}  // namespace
