// The whole program against real servers, archives and a stand-in browser.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "platform/clock.h"
#include "testing/http_server.h"
#include "testing/temp_folder.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "upgrade/testing/archives.h"
#include "upgrade/testing/signing.h"

namespace {

namespace fs = std::filesystem;
using HttpServer = ::testing::HttpServer;
using namespace upgrade::testing;

// Holds what one run of the upgrade program leaves behind: its exit code and its standard error
// text. The exit code is -1 when the program could not be started or did not end in time.
struct Outcome {
  int exit_code = -1;
  std::string err;
};

// Builds the archives, signing key, certificates and both servers once for the whole suite. Each
// test then gets a fresh installation folder named after the test.
class EndToEnd : public ::testing::Test {
 protected:
  // Archive creation results are folded into ok_, which SetUp checks, so every test stops early
  // instead of running against missing files.
  static void SetUpTestSuite() {
    folder_ = new ::testing::TempFolder("upgrade_e2e_test");
    base_ = new fs::path(folder_->path());
    const fs::path stage = *base_ / "stage";
    // The new version: a browser program, a replaced data file, a new library.
    fs::create_directories(stage / "data");
    fs::copy_file(TESSEL_BINARY, stage / "tessel");
    // The execute permission is set so the 7z archive carries it. The zip gets the same 0755
    // through its entry mode.
    fs::permissions(stage / "tessel", fs::perms(0755));
    write_file(stage / "data/held.dat", "new data");
    write_file(stage / "lib/new.so", "new library");
    fs::create_directories(*base_ / "www");
    ok_ = make_7z(stage, *base_ / "www/upgrade.7z");
    // The zip holds the same three files as the 7z. The browser's 0755 mode is stored in the
    // entry, so the owner_exec check in whole_flow covers the zip's permission handling too.
    ok_ = ok_ && make_zip(*base_ / "www/upgrade.zip", {{"tessel", read_file(stage / "tessel"), 0755},
                                                     {"data/held.dat", "new data"},
                                                     {"lib/new.so", "new library"}});
    // These 5000 bytes are served under a 7z name but cannot be read as an archive.
    write_file(*base_ / "www/garbage.7z", std::string(5000, 'g'));
    // Signed copies of the 7z archive: by the configured key, by another key, and none.
    const std::string archive = read_file(*base_ / "www/upgrade.7z");
    key_ = new SigningKey(make_signing_key());
    for (const char* name : {"signed.7z", "wrongkey.7z", "unsigned.7z"}) write_file(*base_ / "www" / name, archive);
    write_file(*base_ / "www/signed.7z.minisig", sign(*key_, archive));
    write_file(*base_ / "www/wrongkey.7z.minisig", sign(make_signing_key(), archive));
    // The CA of these certificates reaches the program through CURL_CA_BUNDLE in start, so the
    // HTTPS server is accepted.
    certs_ = new ::testing::TestCertificates(::testing::make_test_certificates(*base_ / "certs"));
    http_ = new HttpServer({*base_ / "www", {}, {}, *base_ / "http", 600});
    https_ = new HttpServer({*base_ / "www", certs_->cert, certs_->key, *base_ / "https", 600});
  }
  // The servers are deleted before the certificates and folders they serve from.
  static void TearDownTestSuite() {
    delete http_;
    delete https_;
    delete certs_;
    delete key_;
    delete base_;
    delete folder_;
  }

  void SetUp() override {
    // Stops each test at once if the suite-wide setup failed.
    ASSERT_TRUE(ok_ && certs_->ok && http_->running() && https_->running());
    // Each test installs into its own folder named after the test. The folder is cleared first in
    // case an earlier run left it behind.
    inst_ = *base_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(inst_);
    fs::create_directories(inst_ / "data");
    fs::copy_file(UPGRADE_BINARY, inst_ / "upgrade");
    fs::copy_file(TESSEL_BINARY, inst_ / "tessel");
    // The main ini is written with CRLF lines and both ask settings at 1. The failure tests later
    // check whether a run set upgrade_do_not_ask to 0.
    write_file(inst_ / "tessel.ini",
               "[Launch]\r\nExec=tessel.exe\r\n[General]\r\nupgrade_never_ask=1\r\nupgrade_do_not_ask=1\r\n");
    // whole_flow expects this file's lang value to end up in the main ini and this file to be gone
    // afterwards.
    write_file(inst_ / "tessel_upd.ini", "[General]\nlang=de\n");
    // This is the file the running browser holds open in whole_flow. Its content shows whether the
    // upgrade replaced anything.
    write_file(inst_ / "data/held.dat", "old data");
    // The archives do not contain this file, so it must survive an upgrade unchanged.
    write_file(inst_ / "keep.txt", "kept");
  }
  void TearDown() override {
    // Kills any browser still running from this installation before its folder is removed.
    for (int pid : platform::find_processes_by_executable(inst_ / "tessel")) platform::kill_process(pid);
    fs::remove_all(inst_);
  }

  // Starts the program from the installation folder; without display, DISPLAY is removed.
  int start(const std::vector<std::string>& args, bool display, std::vector<std::string> env = {}) {
    platform::SpawnOptions o;
    o.working_directory = *base_;  // the program must make its own folder current
    // Standard error goes to a file beside the installation folder, named after it with .err.
    // err() can therefore read it while the program runs and after it exits.
    o.stderr_file = inst_.parent_path() / (inst_.filename().string() + ".err");
    env.push_back("CURL_CA_BUNDLE=" + certs_->ca.string());
    env.push_back("UPGRADE_AUTO_ANSWER_MS=100");
    o.set_environment = env;
    if (!display) o.unset_environment = {"DISPLAY", "WAYLAND_DISPLAY"};
    // Returns the pid. run and whole_flow treat a value not above 0 as a failed start.
    return platform::spawn_detached(inst_ / "upgrade", args, o);
  }
  std::string err() { return read_file(inst_.parent_path() / (inst_.filename().string() + ".err")); }
  Outcome run(const std::vector<std::string>& args, bool display = false, std::vector<std::string> env = {}) {
    const int pid = start(args, display, std::move(env));
    Outcome r;
    // Waits up to 120 seconds. A timeout or a failed start gives -1.
    r.exit_code = pid > 0 ? platform::wait_for_exit(pid, 120000).value_or(-1) : -1;
    r.err = err();
    return r;
  }
  std::string setting(const char* section, const char* key) {
    return platform::get_private_profile_string(std::string_view(section), key, "<none>", (inst_ / "tessel.ini").string());
  }
  bool wait_for(const std::function<bool()>& done, std::uint32_t ms) {
    // Polls every 20 ms on the monotonic clock until done returns true or ms milliseconds pass. A
    // condition that is already true returns at once.
    const auto end = platform::monotonic_ms() + ms;
    while (!done()) {
      if (platform::monotonic_ms() > end) return false;
      platform::sleep_ms(20);
    }
    return true;
  }
  std::vector<std::string> runs() {
    // The tests count browser starts by the number of lines in this .runs file.
    std::istringstream in(read_file(inst_ / "tessel.runs"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // The whole upgrade while the browser runs and a file it uses is held open.
  void whole_flow(const std::string& host_and_dir, const std::string& file, bool display) {
    platform::SpawnOptions o;
    o.working_directory = inst_;
    // Starts the browser holding the data file, then waits until its first start is recorded
    // before starting the upgrade.
    const int browser = platform::spawn_detached(inst_ / "tessel", {"--hold", "data/held.dat"}, o);
    ASSERT_GT(browser, 0);
    ASSERT_TRUE(wait_for([&] { return runs().size() == 1; }, 10000));
    // The test keeps its own descriptor on the old file, to check afterwards that the replacement
    // leaves an already open file's bytes intact.
    const int held = ::open((inst_ / "data/held.dat").c_str(), O_RDONLY);

    const int pid = start({host_and_dir, file}, display);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for([&] { return err().find("upper: Waiting for application to exit...") != std::string::npos; },
                         60000))
        << err();
    // After another 300 ms, the upgrade must still be running and the data untouched. This shows
    // the upgrade waits instead of replacing files under the running browser.
    platform::sleep_ms(300);
    EXPECT_TRUE(platform::is_running(pid)) << "the wait has no limit";
    EXPECT_EQ(read_file(inst_ / "data/held.dat"), "old data") << "nothing is replaced while the browser runs";

    // Creating the .quit file makes the browser exit. The upgrade then finishes with exit code 0
    // and starts the browser again, which records a second run.
    write_file(inst_ / "tessel.quit", "");
    EXPECT_EQ(platform::wait_for_exit(browser, 10000), 0);
    EXPECT_EQ(platform::wait_for_exit(pid, 60000), 0) << err();
    ASSERT_TRUE(wait_for([&] { return runs().size() == 2; }, 10000)) << "the browser is started again\n" << err();

    EXPECT_EQ(read_file(inst_ / "data/held.dat"), "new data");
    char old[16] = {};
    // pread at offset 0 on the descriptor opened before the upgrade must still return the 8 old
    // bytes.
    EXPECT_EQ(::pread(held, old, sizeof old, 0), 8);
    EXPECT_STREQ(old, "old data") << "a reader of the replaced file keeps its bytes";
    ::close(held);
    EXPECT_EQ(read_file(inst_ / "lib/new.so"), "new library");
    EXPECT_EQ(read_file(inst_ / "keep.txt"), "kept");
    EXPECT_EQ(fs::status(inst_ / "tessel").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_FALSE(fs::exists(inst_ / "upgrade.rtp"));
    EXPECT_FALSE(fs::exists(inst_ / "tessel_upd.ini"));
    // The main ini now begins with a UTF-16LE byte order mark, and the profile reader must still
    // find the lang value merged into it.
    EXPECT_EQ(read_file(inst_ / "tessel.ini").substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(setting("General", "lang"), "de");
    EXPECT_EQ(setting("General", "upgrade_never_ask_tmp"), "1");
    EXPECT_EQ(setting("General", "upgrade_do_not_ask"), "1") << "success writes no failure settings";
    const std::string log = read_file(inst_ / "upgrade.log");
    // The success text depends on the format: the zip unpack logs "was successful." and the 7z
    // path is expected to log "Everything is Ok".
    EXPECT_NE(log.find(file.ends_with(".zip") ? "was successful." : "Everything is Ok"), std::string::npos) << log;
    EXPECT_NE(log.find("The archive was not signed"), std::string::npos) << log;
  }

  // Suite-wide state sits in static pointers, so SetUpTestSuite can create it and
  // TearDownTestSuite can free it. inst_ alone belongs to each test.
  static inline fs::path* base_ = nullptr;
  static inline bool ok_ = false;
  static inline ::testing::TempFolder* folder_ = nullptr;
  static inline ::testing::TestCertificates* certs_ = nullptr;
  static inline SigningKey* key_ = nullptr;
  static inline HttpServer* http_ = nullptr;
  static inline HttpServer* https_ = nullptr;
  fs::path inst_;
};

TEST_F(EndToEnd, UpgradesOverHttpWithoutDisplay) {
  // The address is given as host:port/dir without a scheme.
  whole_flow("127.0.0.1:" + std::to_string(http_->port()) + "/files", "upgrade.7z", false);
  EXPECT_NE(err().find("upgrade: upper: Installing files"), std::string::npos);
}

TEST_F(EndToEnd, UpgradesAZipOverHttpsInTheWindow) {
  // Uses the window only when a display is present; otherwise the same flow runs without one.
  const bool display = std::getenv("DISPLAY") != nullptr;
  whole_flow("https://localhost:" + std::to_string(https_->port()) + "/files", "upgrade.zip", display);
  EXPECT_NE(err().find("upgrade: Orvane Download: Archive does not exist or is not in a desired format"),
            std::string::npos)
      << "the 7z attempt comes first\n"
      << err();
}

// All cases share one installation folder. The ini is rewritten before each run because download
// failures set upgrade_do_not_ask to 0.
TEST_F(EndToEnd, FailuresShowTheirTexts) {
  const std::string http = "127.0.0.1:" + std::to_string(http_->port());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string shown;
    // Download failures are expected to write upgrade_do_not_ask=0, while argument and address
    // errors leave it at 1.
    bool settings_written;
  } const cases[] = {
      {"missing download", {http + "/files", "none.7z"}, {}, "Sorry, there is no download available for this version.", true},
      {"HTML page instead", {http + "/html", "doctype"}, {}, "Sorry, there is no download available for this version.", true},
      {"no server", {"127.0.0.1:1/files", "x.7z"}, {}, "Unable to receive update (reason 429) - Check the internet connection.", true},
      {"silent server", {http + "/stall", "20"}, {"UPGRADE_TIMEOUT_MS=600"}, "The download has timed out.  Please try again later.", true},
      {"one word only", {http + "/files/upgrade.7z"}, {}, "Provided parameters are incorrect.", false},
      {"address begins with ':'", {":" + http, "x.7z"}, {}, "The download address is not valid", false},
      {"address too long", {http + "/" + std::string(1000, 'd'), "x.7z"}, {}, "The download address is not valid", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(inst_ / "tessel.ini", "[General]\r\nupgrade_do_not_ask=1\r\nupgrade_never_ask=1\r\n");
    // Per-case environment is added to the defaults in start. UPGRADE_TIMEOUT_MS shortens the
    // program's wait so the silent server ends in the timeout text.
    const Outcome r = run(c.args, false, c.env);
    EXPECT_EQ(r.exit_code, 1) << "scripts can tell a failure";
    EXPECT_NE(r.err.find("upgrade: Orvane Download: " + c.shown), std::string::npos) << r.err;
    EXPECT_EQ(setting("General", "upgrade_do_not_ask"), c.settings_written ? "0" : "1");
    EXPECT_EQ(read_file(inst_ / "data/held.dat"), "old data");
    // No browser is started by these failures, so the .runs file stays empty from one case to the
    // next.
    EXPECT_TRUE(runs().empty()) << "the browser is not started";
  }
  // Not an archive: the old installation stays, the reason is shown and the old browser runs again.
  write_file(inst_ / "tessel.ini", "[General]\r\nupgrade_do_not_ask=1\r\nupgrade_never_ask=1\r\n");
  // This archive downloads but cannot be unpacked. Unlike the cases above, upgrade_do_not_ask is
  // expected to stay at 1.
  const Outcome garbage = run({http + "/files", "garbage.7z"});
  EXPECT_NE(garbage.err.find("upgrade: Orvane Download: Archive does not exist or is not in a desired format"),
            std::string::npos)
      << garbage.err;
  EXPECT_EQ(setting("General", "upgrade_do_not_ask"), "1");
  EXPECT_EQ(read_file(inst_ / "data/held.dat"), "old data");
  EXPECT_NE(garbage.err.find("upgrade: upper: Installation failed"), std::string::npos) << garbage.err;
  EXPECT_NE(garbage.err.find("upgrade: Orvane Download: Installation failed: the archive could not be unpacked"),
            std::string::npos)
      << garbage.err;
  EXPECT_EQ(garbage.exit_code, 1);
  // After this failure the old browser is started again. Writing .quit makes it exit, and the
  // file's removal is taken as the sign that the browser has gone.
  EXPECT_TRUE(wait_for([&] { return runs().size() == 1; }, 10000)) << "the old browser is started again";
  write_file(inst_ / "tessel.quit", "");
  EXPECT_TRUE(wait_for([&] { return !fs::exists(inst_ / "tessel.quit"); }, 10000));

  // Without the main ini, the program must report that it cannot find it.
  fs::remove(inst_ / "tessel.ini");
  EXPECT_NE(run({http + "/files", "upgrade.7z"}).err.find("upgrade: Orvane Download: Unable to locate tessel.ini"),
            std::string::npos);
}

// Each case writes key_'s public key into the [Upgrade] section, and only the archive signed by
// that key is installed. The two refused cases come first because they share the folder and expect
// the old data still in place.
TEST_F(EndToEnd, WithAPublicKeyOnlyAValidlySignedArchiveIsInstalled) {
  const std::string http = "127.0.0.1:" + std::to_string(http_->port());
  const std::string refused = "upgrade: Orvane Download: The upgrade was not installed: ";
  struct Case {
    const char* file;
    std::string shown;  // empty: installed
  } const cases[] = {
      {"wrongkey.7z", refused + "the archive is signed with another key"},
      {"unsigned.7z", refused + "no signature could be fetched from " + http + "/files/unsigned.7z.minisig (state 11)."},
      {"signed.7z", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(inst_ / "tessel.ini", "[General]\r\nupgrade_do_not_ask=1\r\n[Upgrade]\r\nPublicKey=" +
                                         public_key_text(*key_) + "\r\n");
    const Outcome r = run({http + "/files", c.file});
    const std::string log = read_file(inst_ / "upgrade.log");
    // No upgrade.rtp may remain after either outcome.
    EXPECT_FALSE(fs::exists(inst_ / "upgrade.rtp"));
    if (c.shown.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(read_file(inst_ / "data/held.dat"), "new data");
      EXPECT_NE(log.find("The archive's signature is valid"), std::string::npos) << log;
      EXPECT_TRUE(wait_for([&] { return runs().size() == 1; }, 10000)) << "the new browser is started";
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
      EXPECT_NE(log.find("The upgrade was not installed: "), std::string::npos) << log;
      EXPECT_EQ(read_file(inst_ / "data/held.dat"), "old data");
      // A refused signature counts as a failure and sets upgrade_do_not_ask to 0.
      EXPECT_EQ(setting("General", "upgrade_do_not_ask"), "0");
      EXPECT_TRUE(runs().empty()) << "the browser is not started";
    }
  }
}

TEST_F(EndToEnd, FailureMessageBoxInTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // The true argument keeps the display, so the failure is shown in a window. The same text must
  // still reach standard error.
  const Outcome r = run({"127.0.0.1:" + std::to_string(http_->port()) + "/files", "none.7z"}, true);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Sorry, there is no download available for this version."), std::string::npos) << r.err;
}

TEST_F(EndToEnd, UninstallClearsTheBlocksAndEmptiesTheFolder) {
  // A separate config home keeps the registry file written by -uninstall inside the test's area,
  // where it is checked and then removed.
  const fs::path config = inst_.parent_path() / (inst_.filename().string() + "_config");
  fs::create_directories(inst_ / "sub/deeper");
  write_file(inst_ / "sub/deeper/f", "x");
  const fs::path outside = inst_.parent_path() / "outside_file";
  write_file(outside, "stays");
  // A link inside the installation points to a file outside it. Removing the folder's contents
  // must delete the link but leave its target.
  fs::create_symlink(outside, inst_ / "link");
  const Outcome r = run({"-uninstall"}, false, {"XDG_CONFIG_HOME=" + config.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(fs::is_empty(inst_));
  EXPECT_EQ(read_file(outside), "stays") << "a link is removed, not what it points to";
  // The registry-style ini must hold BLOCK1 and BLOCK2 with empty values, on CRLF lines.
  EXPECT_EQ(read_file(config / "Orvane/registry.ini"),
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Browser]\r\nBLOCK1=\r\nBLOCK2=\r\n");
  fs::remove_all(config);
  fs::remove(outside);
}

}  // namespace
