/*
 * Tests unpack_7z and unpack_zip with real archives made in a temporary folder: src_ holds what
 * goes into an archive, and root_ is the installation it is unpacked over. The fixture's run gives
 * each unpack a fresh UpgradeLog in root_ and a reporter that records every report in reports_,
 * and can answer false at the second entry name as a closed window does. Tests then compare files,
 * modes, times, links, the log text and the reports. They cover hostile names and links, the mode
 * rules, names that need UTF-8, and undoing after a damaged archive, a cancel or a SIGKILL, the
 * last through FileReplacer::recover.
 */
#include "upgrade/unpack.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <random>
#include <thread>

#include "testing/temp_folder.h"
#include "upgrade/file_replacer.h"
#include "upgrade/testing/archives.h"

namespace {

namespace fs = std::filesystem;
using namespace upgrade::testing;

// One call to the reporter; its system error is not kept.
struct Report {
  int kind;
  std::string text;
};

class Unpack : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    fs::create_directories(src_);
  }

  // Each run writes root_/upgrade.log with a clock that always returns "TS", so every logged line
  // can be expected literally as "TS: ..." with the line ending the tests check for, "\r\n".
  int run(bool seven_zip, const fs::path& archive, bool cancel_at_second_name = false) {
    upgrade::UpgradeLog log(root_ / "upgrade.log", root_ / "upgrade_old.log", [] { return std::string("TS"); });
    int names = 0;
    upgrade::UnpackContext ctx{log,
                               [&](int kind, const std::string& text, int) {
                                 reports_.push_back({kind, text});
                                 // Only name reports are counted. With cancel_at_second_name set,
                                 // the first entry is accepted and the second is refused, so the
                                 // unpack has written something it must undo.
                                 if (kind == upgrade::kReportName && ++names == 2 && cancel_at_second_name) return false;
                                 return true;
                               },
                               root_};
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

  // Members are initialised in declaration order: folder_ must come before base_, and base_ before
  // root_ and src_.
  const ::testing::TempFolder folder_{"unpack_test"};
  const fs::path base_ = folder_.path();
  fs::path root_ = base_ / "inst", src_ = base_ / "src";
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
  // "old library" is 11 bytes. The old file was moved aside rather than overwritten, so the open
  // descriptor still reads its bytes.
  EXPECT_EQ(::pread(held, old, sizeof old, 0), 11);
  EXPECT_STREQ(old, "old library");
  ::close(held);
  EXPECT_EQ(read_file(root_ / "keep.txt"), "untouched");
  // Stored modes are applied: 0755 stays executable and 0444 stays read-only.
  EXPECT_EQ(fs::status(root_ / "tessel").permissions() & fs::perms(0777), fs::perms(0755));
  EXPECT_EQ(fs::status(root_ / "readme.txt").permissions() & fs::perms(0777), fs::perms(0444));
  EXPECT_EQ(fs::last_write_time(root_ / "readme.txt"), when);
  EXPECT_FALSE(fs::exists(root_ / ".upgrade-aside")) << "replaced files are deleted once the unpack succeeded";

  const std::string text = log();
  // Position 0 means the header opens the log, each line with the "TS: " prefix.
  EXPECT_EQ(text.find("TS: ----------------------------------------------------------------------------\r\n"
                      "TS: Working directory: " + root_.string() + "\r\n"
                      "TS: Archive filename : " + (base_ / "a.7z").string() + "\r\nTS: "),
            0u)
      << text;
  // ".R..A": not a folder, read-only because 0444 has no write bit, and the archive flag is shown
  // on every file. The size is printed right-aligned in 10 columns, so "7" follows nine spaces
  // after the separator.
  EXPECT_NE(text.find("\r\nTS: 2021-03-04 05:06:07 .R..A          7  readme.txt"), std::string::npos) << text;
  // The folder's trailing "/" is stripped from its name and added again by the log line.
  EXPECT_NE(text.find(" D....          0  bin/"), std::string::npos) << text;
  EXPECT_NE(text.find(" ....A         11  bin/lib/x.dll"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\r\nTS: Everything is Ok\r\n")) << text;
  EXPECT_TRUE(reported(upgrade::kReportStart, ""));
  EXPECT_TRUE(reported(upgrade::kReportName, "bin/lib/x.dll"));
  // For the last entry, (i + 1) equals count, so the progress is count * 32700 / count = 32700.
  EXPECT_TRUE(reported(upgrade::kReportProgress, "32700"));
}

// The same zip is first refused by the 7z unpacker and then installed by the zip one.
TEST_F(Unpack, AZipIsRefusedAsSevenZipAndThenInstalledAsZip) {
  ASSERT_TRUE(make_zip(base_ / "a.zip", {{"bin/", "", 0755}, {"bin/run", "#!/bin/sh\n", 0755}, {"data/d.txt", "dd"}}));
  EXPECT_EQ(run(true, base_ / "a.zip"), 17);
  EXPECT_TRUE(reported(upgrade::kReportError, "Archive does not exist or is not in a desired format"));
  // The message text ends in a newline and is logged with one more, which is why a bare "\n" comes
  // before "\r\n".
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
  // "dd" is 2 bytes and deflates to 4, so the ratio shows 4/2 = 200%.
  EXPECT_NE(text.find("\r\nTS:       2  Defl:N       4 200%  06-15-23  12:30  "), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nTS: Listing content done.\r\n"), std::string::npos);
  EXPECT_NE(text.find("TS: creating directory: bin/\r\nTS:  extracting: bin/run\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("TS: Unpacking archive " + (base_ / "a.zip").string() + " was successful.\r\n"));
}

TEST_F(Unpack, NamesAndLinksLeadingOutsideAreRefusedAndLogged) {
  const fs::path outside = base_ / "outside";
  fs::create_directories(outside);
  // This link already in the installation leads outside; any entry that goes through it must be
  // refused.
  fs::create_symlink(outside, root_ / "data");  // a link already in the installation
  ASSERT_TRUE(make_zip(base_ / "evil.zip", {{"../escaped.txt", "x"},
                                            {"/abs.txt", "x"},
                                            {"a/../../up.txt", "x"},
                                            {"C:\\win.txt", "x"},
                                            {"data/through-link.txt", "x"},
                                            {"fine\\inside.txt", "ok"}}));
  // Refused entries are skipped and logged; they do not make the unpack fail.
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
  // -snl stores the links as links. From root_, "../../outside" leads above base_.
  ASSERT_TRUE(make_7z(src_, base_ / "links.7z", {"-snl"}));
  ASSERT_EQ(run(true, base_ / "links.7z"), 0);
  EXPECT_EQ(fs::read_symlink(root_ / "inside-link"), "target.txt");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "outside-link")));
  EXPECT_NE(log().find("ERROR: refused link outside-link -> ../../outside"), std::string::npos);
}

TEST_F(Unpack, LinksAreResolvedThroughWhatIsAlreadyOnDisk) {
  // Each link stays inside on its own lexically; followed through the link
  // made before it, the second one leads to the folder above the installation.
  struct Case {
    const char* first;
    const char* first_target;
    const char* second;
    const char* second_target;
    bool first_made;
  } const cases[] = {
      {"L1", ".", "L2", "L1/..", true},
      {"a", "b/..", "b", ".", false},  // the part before ".." does not exist yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    fs::remove_all(src_);
    fs::remove_all(root_);
    fs::create_directories(src_);
    fs::create_directories(root_);
    fs::create_symlink(c.first_target, src_ / c.first);
    fs::create_symlink(c.second_target, src_ / c.second);
    // Without this, 7zz a would add to the previous case's archive instead of making a new one.
    fs::remove(base_ / "chain.7z");
    ASSERT_TRUE(make_7z(src_, base_ / "chain.7z", {"-snl"}));
    ASSERT_EQ(run(true, base_ / "chain.7z"), 0);
    EXPECT_EQ(fs::is_symlink(root_ / c.first), c.first_made);
    for (const char* name : {c.first, c.second}) {
      if (!fs::is_symlink(root_ / name)) continue;
      // A prefix test: each link that was made must resolve to a path under the resolved root_.
      EXPECT_EQ(fs::canonical(root_ / name).string().rfind(fs::canonical(root_).string(), 0), 0u) << name;
    }
    const std::string refused = c.first_made ? std::string(c.second) + " -> " + c.second_target
                                             : std::string(c.first) + " -> " + c.first_target;
    EXPECT_NE(log().find("ERROR: refused link " + refused), std::string::npos) << log();
  }
}

TEST_F(Unpack, ModesComeFromTheArchiveMaskedOrFromTheReplacedFile) {
  // With umask 027, a new program gets 0777 & ~027 = 0750 and a new file gets 0666 & ~027 = 0640.
  const mode_t old_umask = ::umask(027);
  write_file(root_ / "tessel", "old browser");
  fs::permissions(root_ / "tessel", fs::perms(0755));
  write_file(root_ / "tool", "old tool");
  fs::permissions(root_ / "tool", fs::perms(0700));
  // Entries with unix_modes false carry no mode, so "tessel" and "tool" must keep the modes of the
  // files they replace.
  ASSERT_TRUE(make_zip(base_ / "win.zip", {{"tessel", "new browser", 0, true, false},
                                           {"tool", "new tool", 0, true, false},
                                           {"upgrade", "new upgrader", 0, true, false},
                                           {"notes.txt", "n", 0, true, false},
                                           {"open", "o", 0777},
                                           {"setid", "s", 06755}}));
  ASSERT_EQ(run(false, base_ / "win.zip"), 0);
  write_file(src_ / "shared", "s");
  fs::permissions(src_ / "shared", fs::perms(0777));
  ASSERT_TRUE(make_7z(src_, base_ / "a.7z"));
  ASSERT_EQ(run(true, base_ / "a.7z"), 0);
  ::umask(old_umask);

  struct Case {
    const char* name;
    unsigned mode;
  } const cases[] = {
      {"tessel", 0755},     // replaced: keeps its old mode, no stored one
      {"tool", 0700},       // the same
      {"upgrade", 0750},    // new program: the installation's default less the umask
      {"notes.txt", 0640},  // new file: the same
      {"open", 0750},       // stored: never group or world write, less the umask
      {"setid", 0750},
      {"shared", 0750},
  };
  for (const auto& c : cases) {
    // The 07777 mask also checks that set-id and sticky bits were dropped.
    EXPECT_EQ(fs::status(root_ / c.name).permissions() & fs::perms(07777), fs::perms(c.mode)) << c.name;
  }
  EXPECT_EQ(read_file(root_ / "tessel"), "new browser");
}

TEST_F(Unpack, SevenZipNamesAreKeptWhateverTheProcessLocale) {
  // The test runs in the "C" locale, whose character set is ASCII.
  write_file(src_ / "Malm\xc3\xb6/\xc3\x9c\x62\x65rsicht.txt", "u");
  write_file(src_ / "\xe6\x97\xa5\xe6\x9c\xac.txt", "j");
  ASSERT_TRUE(make_7z(src_, base_ / "names.7z"));
  ASSERT_EQ(run(true, base_ / "names.7z"), 0) << log();
  EXPECT_EQ(read_file(root_ / "Malm\xc3\xb6/\xc3\x9c\x62\x65rsicht.txt"), "u");
  EXPECT_EQ(read_file(root_ / "\xe6\x97\xa5\xe6\x9c\xac.txt"), "j");
  EXPECT_TRUE(reported(upgrade::kReportName, "Malm\xc3\xb6/\xc3\x9c\x62\x65rsicht.txt"));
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
    // In the zip case, the damage starts 1000 bytes into the large entry's stored bytes.
    const std::size_t at = c.seven_zip ? bytes.size() / 2 : bytes.find(big) + 1000;
    // XOR with a nonzero value changes every one of the 64 bytes.
    for (std::size_t i = 0; i < 64; ++i) bytes[at + i] ^= 0x55;
    write_file(archive, bytes);

    EXPECT_EQ(run(c.seven_zip, archive), c.result);
    EXPECT_EQ(read_file(root_ / "a.txt"), "old a");
    EXPECT_EQ(read_file(root_ / "c.txt"), "old c");
    // Each case must leave no trace: no new folders or files and no aside folder.
    EXPECT_FALSE(fs::exists(root_ / "n")) << "folders made by the failed unpack are removed";
    EXPECT_FALSE(fs::exists(root_ / "z.bin"));
    EXPECT_FALSE(fs::exists(root_ / ".upgrade-aside"));
  }
  // reports_ is cleared for each case, so this report comes from the last case, the 7z one.
  EXPECT_TRUE(reported(upgrade::kReportError, "A checksum error occurred in the archive"));
}

// Every file, folder and link below dir (the logs aside) with its mode and a hash of its bytes or its target.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (name.starts_with("upgrade") && name.ends_with(".log")) continue;
    const auto st = fs::symlink_status(e.path());
    std::string what = std::to_string(static_cast<unsigned>(st.permissions())) + ":";
    if (fs::is_symlink(st)) what += "link " + fs::read_symlink(e.path()).string();
    else if (fs::is_directory(st)) what += "folder";
    else what += std::to_string(std::hash<std::string>{}(read_file(e.path())));
    files[name] = what;
  }
  return files;
}

// The process is killed at several points of a real unpack; the next start
// must find the old installation, byte for byte.
TEST_F(Unpack, AnUnpackKilledPartWayIsUndoneAtTheNextStart) {
  write_file(root_ / "tessel", "old browser");
  fs::permissions(root_ / "tessel", fs::perms(0755));
  write_file(root_ / "lib/a.so", "old a");
  write_file(root_ / "data/keep.txt", "kept");
  const auto old_installation = snapshot(root_);

  // 4 << 20 = 4194304 bytes from a fixed seed. Random bytes hardly compress, so writing them takes
  // long enough to be interrupted.
  std::string big(4 << 20, '\0');
  std::mt19937 gen(5);
  for (auto& c : big) c = static_cast<char>(gen());
  write_file(src_ / "tessel", "new browser");
  fs::permissions(src_ / "tessel", fs::perms(0755));
  write_file(src_ / "lib/a.so", big);
  write_file(src_ / "lib/b.so", "new b");
  write_file(src_ / "new/x.txt", "x");
  fs::create_symlink("b.so", src_ / "lib/b-link.so");  // stored in the solid data behind the large file
  ASSERT_TRUE(make_7z(src_, base_ / "a.7z", {"-snl"}));

  // 0: while the large file is being written (or at the next entry when it
  // was written too fast to be caught); n: at the n-th entry.
  for (const int kill_at : {0, 1, 2, 3, 4, 5, 6, 7}) {
    SCOPED_TRACE(kill_at);
    // The child dies by SIGKILL, so no destructor or rollback runs. _exit is reached only if no
    // kill happened, and the parent then fails.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      upgrade::UpgradeLog log(root_ / "upgrade.log", root_ / "upgrade_old.log");
      int names = 0;
      bool watching = false;
      upgrade::UnpackContext ctx{log,
                                 [&](int kind, const std::string& text, int) {
                                   if (kind != upgrade::kReportName) return true;
                                   ++names;
                                   // With kill_at set to n, the child dies on the n-th name
                                   // report, before that entry is written. The archive holds seven
                                   // entries, folders included, so every value from 1 to 7 is
                                   // reached.
                                   if (kill_at == names || (watching && kill_at == 0)) raise(SIGKILL);
                                   if (kill_at == 0 && text == "lib/a.so") {
                                     watching = true;
                                     // The detached thread polls the file size and kills the child
                                     // once a.so is partly written. It captures copies, not
                                     // references.
                                     std::thread([path = root_ / "lib/a.so", size = big.size()] {
                                       for (;;) {
                                         std::error_code ec;
                                         const auto n = fs::file_size(path, ec);
                                         if (!ec && n > 0 && n < size) raise(SIGKILL);
                                       }
                                     }).detach();
                                   }
                                   return true;
                                 },
                                 root_};
      upgrade::unpack_7z((base_ / "a.7z").string(), ctx);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // recover must bring back exactly the snapshot taken before any unpack.
    upgrade::FileReplacer::recover(root_);
    EXPECT_EQ(snapshot(root_), old_installation);
  }
  // The next unpack runs to the end as if nothing had happened.
  ASSERT_EQ(run(true, base_ / "a.7z"), 0);
  // The result must equal the source plus the data folder, which the archive does not touch.
  auto expected = snapshot(src_);
  expected["data"] = old_installation.at("data");
  expected["data/keep.txt"] = old_installation.at("data/keep.txt");
  EXPECT_EQ(snapshot(root_), expected);
}

TEST_F(Unpack, ClosingTheWindowStopsAndUndoes) {
  write_file(root_ / "a.txt", "old a");
  write_file(src_ / "a.txt", "new a");
  write_file(src_ / "b.txt", "new b");
  ASSERT_TRUE(make_7z(src_, base_ / "a.7z"));
  ASSERT_TRUE(make_zip(base_ / "a.zip", {{"a.txt", "new a"}, {"b.txt", "new b"}}));
  for (const bool seven_zip : {true, false}) {
    SCOPED_TRACE(seven_zip);
    // Cancelling at the second name undoes the first entry and never writes b.txt.
    EXPECT_EQ(run(seven_zip, base_ / (seven_zip ? "a.7z" : "a.zip"), true), upgrade::kUnpackCancelled);
    EXPECT_EQ(read_file(root_ / "a.txt"), "old a");
    EXPECT_FALSE(fs::exists(root_ / "b.txt"));
    EXPECT_TRUE(log().ends_with(
        "TS: Cancelled: the files written so far were removed and the old ones put back.\r\n"))
        << log();
    // The log is removed so that the next pass's ends_with check sees only its own run.
    fs::remove(root_ / "upgrade.log");
  }
}

TEST_F(Unpack, AFileThatCannotTakeItsPlaceIsWrittenAsNew) {
  fs::create_directories(root_ / "x.dll" / "occupied");  // a folder stands where the file goes
  write_file(src_ / "x.dll", "new");
  ASSERT_TRUE(make_7z(src_, base_ / "a.7z"));
  ASSERT_EQ(run(true, base_ / "a.7z"), 0);
  // The stem keeps everything before the last dot, so "x.dll" is written as "x.new", not
  // "x.dll.new".
  EXPECT_EQ(read_file(root_ / "x.new"), "new");
  EXPECT_TRUE(fs::is_directory(root_ / "x.dll" / "occupied"));
}

TEST_F(Unpack, AFileThatCannotBeWrittenAtAllIsNamedWithTheSystemError) {
  write_file(root_ / "a.txt", "old a");
  fs::create_directories(root_ / "x.dll" / "occupied");
  fs::create_directories(root_ / "x.new" / "occupied");  // and where it would go instead
  write_file(src_ / "a.txt", "new a");
  write_file(src_ / "x.dll", "new");
  ASSERT_TRUE(make_7z(src_, base_ / "a.7z"));
  EXPECT_EQ(run(true, base_ / "a.7z"), 11);
  // The unpacker names the file from its replacer's root, which the test expects in resolved form.
  // "File exists" is the system text for the failed create.
  const std::string detail = (fs::canonical(root_) / "x.new").string() + ": File exists";
  EXPECT_TRUE(reported(upgrade::kReportError,
                       "An unspecified error occured, see upgrade log for details (" + detail + ")"));
  EXPECT_NE(log().find("TS: ERROR: can not open output file\r\nTS: ERROR: " + detail + "\r\n"), std::string::npos)
      << log();
  // The failure puts back a.txt, which had already been replaced.
  EXPECT_EQ(read_file(root_ / "a.txt"), "old a");
}

TEST_F(Unpack, MissingArchiveFailsBothWays) {
  // The probe open fails before any report is made. The zip unpacker's own code for this case is
  // 2.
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
