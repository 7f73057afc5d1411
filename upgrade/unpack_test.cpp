#include "upgrade/unpack.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "testing/temp_folder.h"
#include "upgrade/testing/archives.h"

namespace {

namespace fs = std::filesystem;
using namespace upgrade::testing;

struct Report {
  int kind;
  std::string text;
};

class Unpack : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    fs::create_directories(temp_);
    fs::create_directories(src_);
  }

  int run(bool seven_zip, const fs::path& archive, bool cancel_at_second_name = false) {
    upgrade::UpgradeLog log(root_ / "upgrade.log", root_ / "upgrade_old.log", [] { return std::string("TS"); });
    int names = 0;
    upgrade::UnpackContext ctx{log,
                               [&](int kind, const std::string& text, int) {
                                 reports_.push_back({kind, text});
                                 if (kind == upgrade::kReportName && ++names == 2 && cancel_at_second_name) return false;
                                 return true;
                               },
                               root_, temp_};
    return seven_zip ? upgrade::unpack_7z(archive.string(), ctx) : upgrade::unpack_zip(archive.string(), ctx);
  }
  std::string log() { return read_file(root_ / "upgrade.log"); }
  bool reported(int kind, const std::string& text) {
    for (const auto& r : reports_) {
      if (r.kind == kind && r.text == text) return true;
    }
    return false;
  }
  std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const ::testing::TempFolder folder_{"unpack_test"};
  const fs::path base_ = folder_.path();
  fs::path root_ = base_ / "inst", temp_ = base_ / "tmp", src_ = base_ / "src";
  std::vector<Report> reports_;
};

TEST_F(Unpack, SevenZipWritesFoldersFilesModesAndTimesAndLogsEachEntry) {
  write_file(src_ / "bin/lib/x.dll", "new library");
  write_file(src_ / "tessel", "#!/bin/sh\n");
  fs::permissions(src_ / "tessel", fs::perms(0755));
  write_file(src_ / "readme.txt", "read me");
  fs::permissions(src_ / "readme.txt", fs::perms(0444));
  const auto when = fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1614834367));
  // 2021-03-04 05:06:07 UTC
  fs::last_write_time(src_ / "readme.txt", when);
  ASSERT_TRUE(make_7z(src_, base_ / "a.7z"));

  write_file(root_ / "bin/lib/x.dll", "old library");
  write_file(root_ / "keep.txt", "untouched");
  // A program still holding the old library keeps reading its old bytes.
  const int held = ::open((root_ / "bin/lib/x.dll").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  ASSERT_EQ(run(true, base_ / "a.7z"), 0);
  EXPECT_EQ(read_file(root_ / "bin/lib/x.dll"), "new library");
  char old[32] = {};
  EXPECT_EQ(::pread(held, old, sizeof old, 0), 11);
  EXPECT_STREQ(old, "old library");
  ::close(held);
  EXPECT_EQ(read_file(root_ / "keep.txt"), "untouched");
  EXPECT_EQ(fs::status(root_ / "tessel").permissions() & fs::perms(0777), fs::perms(0755));
  EXPECT_EQ(fs::status(root_ / "readme.txt").permissions() & fs::perms(0777), fs::perms(0444));
  EXPECT_EQ(fs::last_write_time(root_ / "readme.txt"), when);
  EXPECT_TRUE(fs::is_empty(temp_)) << "replaced files are deleted once the unpack succeeded";

  const std::string text = log();
  EXPECT_EQ(text.find("TS: ----------------------------------------------------------------------------\r\n"
                      "TS: Working directory: " + root_.string() + "\r\n"
                      "TS: Archive filename : " + (base_ / "a.7z").string() + "\r\nTS: "),
            0u)
      << text;
  EXPECT_NE(text.find("\r\nTS: 2021-03-04 05:06:07 .R..A          7  readme.txt"), std::string::npos) << text;
  EXPECT_NE(text.find(" D....          0  bin/"), std::string::npos) << text;
  EXPECT_NE(text.find(" ....A         11  bin/lib/x.dll"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\r\nTS: Everything is Ok\r\n")) << text;
  EXPECT_TRUE(reported(upgrade::kReportStart, ""));
  EXPECT_TRUE(reported(upgrade::kReportName, "bin/lib/x.dll"));
  EXPECT_TRUE(reported(upgrade::kReportProgress, "32700"));
}

TEST_F(Unpack, AZipIsRefusedAsSevenZipAndThenInstalledAsZip) {
  ASSERT_TRUE(make_zip(base_ / "a.zip", {{"bin/", "", 0755}, {"bin/run", "#!/bin/sh\n", 0755}, {"data/d.txt", "dd"}}));
  EXPECT_EQ(run(true, base_ / "a.zip"), 17);
  EXPECT_TRUE(reported(upgrade::kReportError, "Archive does not exist or is not in a desired format"));
  EXPECT_NE(log().find("TS: Not in 7z format\n\r\n"), std::string::npos) << log();

  ASSERT_EQ(run(false, base_ / "a.zip"), 0);
  EXPECT_EQ(read_file(root_ / "bin/run"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(root_ / "bin/run").permissions() & fs::perms(0777), fs::perms(0755));
  EXPECT_EQ(read_file(root_ / "data/d.txt"), "dd");
  const std::string text = log();
  EXPECT_NE(text.find("TS: Opened file " + (base_ / "a.zip").string() + " .\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TS: Checking file content:\r\n"
                      "TS:   Length  Method     Size Ratio   Date    Time   CRC-32     Name\r\n"
                      "TS:   ------  ------     ---- -----   ----    ----   ------     ----\r\n"
                      "TS:       0  Defl:N       2   0%  06-15-23  12:30  00000000   bin/\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\nTS:       2  Defl:N       4 200%  06-15-23  12:30  "), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nTS: Listing content done.\r\n"), std::string::npos);
  EXPECT_NE(text.find("TS: creating directory: bin/\r\nTS:  extracting: bin/run\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("TS: Unpacking archive " + (base_ / "a.zip").string() + " was successful.\r\n"));
}

TEST_F(Unpack, NamesAndLinksLeadingOutsideAreRefusedAndLogged) {
  const fs::path outside = base_ / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, root_ / "data");  // a link already in the installation
  ASSERT_TRUE(make_zip(base_ / "evil.zip", {{"../escaped.txt", "x"},
                                            {"/abs.txt", "x"},
                                            {"a/../../up.txt", "x"},
                                            {"C:\\win.txt", "x"},
                                            {"data/through-link.txt", "x"},
                                            {"fine\\inside.txt", "ok"}}));
  ASSERT_EQ(run(false, base_ / "evil.zip"), 0);
  EXPECT_EQ(read_file(root_ / "fine/inside.txt"), "ok");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(base_ / "escaped.txt"));
  EXPECT_FALSE(fs::exists(base_ / "up.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  const std::string text = log();
  for (const char* line : {"refused ../escaped.txt: \"..\" in the name", "refused /abs.txt: absolute name",
                           "refused a/../../up.txt: \"..\" in the name", "refused C:\\win.txt: drive name",
                           "refused data/through-link.txt: a link on its way leads outside the installation"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }

  // Links stored in a 7z archive: one staying inside is made, one leading out is not.
  write_file(src_ / "target.txt", "t");
  fs::create_symlink("target.txt", src_ / "inside-link");
  fs::create_symlink("../../outside", src_ / "outside-link");
  ASSERT_TRUE(make_7z(src_, base_ / "links.7z", {"-snl"}));
  ASSERT_EQ(run(true, base_ / "links.7z"), 0);
  EXPECT_EQ(fs::read_symlink(root_ / "inside-link"), "target.txt");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "outside-link")));
  EXPECT_NE(log().find("ERROR: refused link outside-link -> ../../outside"), std::string::npos);
}

TEST_F(Unpack, AFailurePartWayPutsTheOldInstallationBack) {
  write_file(root_ / "a.txt", "old a");
  write_file(root_ / "c.txt", "old c");
  const std::string big(200000, 'z');
  struct Case {
    const char* what;
    bool seven_zip;
    int result;
  } const cases[] = {{"zip with a damaged entry", false, -105}, {"7z with a damaged stream", true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reports_.clear();
    fs::path archive;
    if (c.seven_zip) {
      fs::remove_all(src_);
      write_file(src_ / "a.txt", "new a");
      write_file(src_ / "n/new.txt", "new file");
      write_file(src_ / "z.bin", big);
      ASSERT_TRUE(make_7z(src_, archive = base_ / "bad.7z", {"-ms=off", "-mx=1"}));
    } else {
      ASSERT_TRUE(make_zip(archive = base_ / "bad.zip",
                           {{"a.txt", "new a"}, {"n/new.txt", "new file"}, {"z.bin", big, 0644, false}}));
    }
    // Damage the last entry's data, which lies in the middle of the stored bytes.
    std::string bytes = read_file(archive);
    const std::size_t at = c.seven_zip ? bytes.size() / 2 : bytes.find(big) + 1000;
    for (std::size_t i = 0; i < 64; ++i) bytes[at + i] ^= 0x55;
    write_file(archive, bytes);

    EXPECT_EQ(run(c.seven_zip, archive), c.result);
    EXPECT_EQ(read_file(root_ / "a.txt"), "old a");
    EXPECT_EQ(read_file(root_ / "c.txt"), "old c");
    EXPECT_FALSE(fs::exists(root_ / "n")) << "folders made by the failed unpack are removed";
    EXPECT_FALSE(fs::exists(root_ / "z.bin"));
    EXPECT_TRUE(fs::is_empty(temp_));
  }
  EXPECT_TRUE(reported(upgrade::kReportError, "A checksum error occurred in the archive"));
}

TEST_F(Unpack, ClosingTheWindowStopsAndUndoes) {
  write_file(root_ / "a.txt", "old a");
  write_file(src_ / "a.txt", "new a");
  write_file(src_ / "b.txt", "new b");
  ASSERT_TRUE(make_7z(src_, base_ / "a.7z"));
  EXPECT_EQ(run(true, base_ / "a.7z", true), upgrade::kUnpackCancelled);
  EXPECT_EQ(read_file(root_ / "a.txt"), "old a");
  EXPECT_FALSE(fs::exists(root_ / "b.txt"));
}

TEST_F(Unpack, AFileThatCannotTakeItsPlaceIsWrittenAsNew) {
  fs::create_directories(root_ / "x.dll" / "occupied");  // a folder stands where the file goes
  write_file(src_ / "x.dll", "new");
  ASSERT_TRUE(make_7z(src_, base_ / "a.7z"));
  ASSERT_EQ(run(true, base_ / "a.7z"), 0);
  EXPECT_EQ(read_file(root_ / "x.new"), "new");
  EXPECT_TRUE(fs::is_directory(root_ / "x.dll" / "occupied"));
}

TEST_F(Unpack, MissingArchiveFailsBothWays) {
  EXPECT_EQ(run(true, base_ / "none.7z"), 1);
  EXPECT_TRUE(reports_.empty()) << "no report when the file cannot be opened";
  EXPECT_EQ(run(false, base_ / "none.7z"), 2);
  const std::string text = log();
  EXPECT_NE(text.find("TS: ERROR: can not open input file\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TS: Cannot open " + (base_ / "none.7z").string() + " for unpack.\r\n"
                      "TS: Unpacking archive " + (base_ / "none.7z").string() + " returned error code 2\r\n"),
            std::string::npos)
      << text;
}

}  // namespace
