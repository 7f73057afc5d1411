/*
 * Exercises the upgrade flow against fakes. FakeView records each change of the two lines and
 * every message box. FakeDownload returns a status and signature fetch that the test sets, and
 * FakeSystem serves a settable clock, records program checks, starts and unpacks, and replays
 * stored unpacker reports. Each TEST_F runs in a temporary folder made the current directory, with
 * a settings file written first, and drives the flow by calling tick and changing the fakes
 * between ticks. The address parsing, the remaining-time texts and the window font helpers are
 * checked as plain functions.
 */
#include "upgrade/upgrade_flow.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/profile.h"
#include "testing/temp_folder.h"
#include "upgrade/download_engine.h"
#include "upgrade/strings.h"
#include "upgrade/signature.h"
#include "upgrade/testing/archives.h"
#include "upgrade/testing/signing.h"
#include "upgrade/window_fonts.h"

namespace {

namespace fs = std::filesystem;
using upgrade::testing::make_signing_key;
using upgrade::testing::public_key_text;
using upgrade::testing::read_file;
using upgrade::testing::sign;
using upgrade::testing::SigningKey;
using upgrade::testing::write_file;

// uppers and lowers get a text only when it differs from the current one; both start as three
// blanks, so a first empty text still counts as a change.
struct FakeView : upgrade::View {
  std::string upper = "   ", lower = "   ";
  int bar = 0;
  std::vector<std::string> uppers, lowers, messages;
  bool open = true;
  void set_upper(const std::string& t) override {
    if (t != upper) uppers.push_back(t);
    upper = t;
  }
  void set_lower(const std::string& t) override {
    if (t != lower) lowers.push_back(t);
    lower = t;
  }
  void set_bar(int v) override { bar = v; }
  void message_box(const std::string& t) override { messages.push_back(t); }
  // pump answers with open, so setting open to false makes the flow treat the window as closed.
  bool pump() override { return open; }
};

struct FakeDownload : upgrade::DownloadSource {
  upgrade::DownloadStatus s;
  int signature_state = 1;
  std::string signature_text;
  bool closed = false;
  void watch() override {}
  upgrade::DownloadStatus status() const override { return s; }
  upgrade::SignatureFetch signature() const override {
    // The signature address is fixed, so the expected refusal messages can name it.
    return {"host/dir/upgrade.7z.minisig", signature_state, signature_text};
  }
  void close() override { closed = true; }
};

struct FakeSystem : upgrade::FlowSystem {
  // The clock starts at 5000 ms and moves only when a test adds to now.
  std::uint64_t now = 5000;
  bool running = false;
  bool exists_ = true, readable_ = true, start_ok = true;
  int result_7z = 0, result_zip = 0;
  std::vector<std::pair<int, std::string>> reports;  // sent during unpack
  std::vector<std::string> calls;
  std::vector<std::string> logged;
  std::string archive_seen;
  std::uint64_t now_ms() override { return now; }
  void sleep_ms(std::uint32_t) override {}
  bool program_running(const fs::path& p) override {
    calls.push_back("running? " + p.filename().string());
    return running;
  }
  bool exists(const fs::path&) override { return exists_; }
  bool readable(const fs::path&) override { return readable_; }
  bool start_program(const fs::path& p) override {
    calls.push_back("start " + p.filename().string());
    return start_ok;
  }
  // Reads the archive by the relative name it is given, which works because SetUp made the folder
  // current. Each stored report goes to the reporter, error reports with system error 13, and a
  // false answer ends the replay with kUnpackCancelled.
  int unpack_7z(const std::string& a, const upgrade::Reporter& r) override {
    archive_seen = read_file(a);
    calls.push_back("7z");
    for (const auto& [kind, text] : reports) {
      if (!r(kind, text, kind == upgrade::kReportError ? 13 : 0)) return upgrade::kUnpackCancelled;
    }
    return result_7z;
  }
  // The zip path calls no reporter and only returns result_zip.
  int unpack_zip(const std::string&, const upgrade::Reporter&) override {
    calls.push_back("zip");
    return result_zip;
  }
  void log(const std::string& line) override { logged.push_back(line); }
};

class Flow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Exec entry ends in an uppercase ".EXE", so program_to_wait_for's case-insensitive drop
    // of the suffix is exercised.
    write_file(dir_ / "tessel.ini", "[Launch]\r\nExec=Tessel.EXE\r\n");
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_cwd_); }
  std::string setting(const char* key) {
    return platform::get_private_profile_string(std::string_view("General"), key, "<none>",
                                                (dir_ / "tessel.ini").string());
  }

  const ::testing::TempFolder folder_{"upgrade_flow_test"};
  const fs::path dir_ = folder_.path();
  fs::path old_cwd_;
  FakeView view;
  FakeDownload download;
  FakeSystem system;
};


// The cases show that both blanks are required, that words after the second blank are ignored, and
// that an empty first word fails.
TEST(FlowTexts, CommandLineGivesTheAddress) {
  struct Case {
    const char* line;
    std::optional<std::string> address;
  } const cases[] = {
      {"host/dir file.7z ", "host/dir/file.7z"},
      {"host/dir file.7z rest of it ", "host/dir/file.7z"},
      {"host/dir file.7z", std::nullopt},
      {"host/dir ", std::nullopt},
      {"", std::nullopt},
      {" file.7z ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(upgrade::download_address(c.line), c.address) << c.line;
}

// Boundaries: 59 s is under a minute, 60 s and 119 s are one minute, and 120 s is two; a zero rate
// ignores the time entirely.
TEST(FlowTexts, RemainingTimeTexts) {
  struct Case {
    std::uint64_t rate, seconds;
    const char* text;
  } const cases[] = {
      {0, 500, "Waiting for data..."},
      {1048576, 59, "The estimated time remaining is less than a minute  at  1024.0 KiB / sec"},
      {1048576, 60, "The estimated remaining time is about 1 minute  at  1024.0 KiB / sec"},
      {1048576, 119, "The estimated remaining time is about 1 minute  at  1024.0 KiB / sec"},
      {1536, 120, "The estimated remaining time is about 2 minutes  at  1.5 KiB / sec"},
  };
  for (const auto& c : cases) EXPECT_EQ(upgrade::UpgradeFlow::remaining_text(c.rate, c.seconds), c.text);
}

// A 200 MiB download at 1 MiB per second with a tick every 100 ms takes 2000 ticks to complete.
TEST_F(Flow, ShowsProgressRateAndRemainingTimeWhileReceiving) {
  upgrade::UpgradeFlow flow(dir_, view, download, system);
  const std::uint64_t total = 200ull << 20;
  download.s = {2, 0, total};
  // Nothing received yet: only the connecting text shows.
  flow.tick();
  EXPECT_EQ(view.upper, "Connecting...");
  // A steady 1 MiB per second, seen by a tick every 100 ms.
  std::vector<std::pair<std::uint64_t, std::string>> seen;  // seconds left -> text
  for (int t = 1; download.s.received < total; ++t) {
    system.now += 100;
    // Each tick adds a tenth of a MiB, capped at total, so the last tick reaches exactly 200 MiB
    // and the bar 1000.
    download.s.received = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(t) * (1 << 20) / 10);
    flow.tick();
    if (t == 1) {
      EXPECT_EQ(view.upper, "Receiving upgrade 200.00 MiB");
      EXPECT_EQ(view.bar, 0);
    }
    // Each new lower text is recorded with the MiB still to come, which at 1 MiB per second equals
    // the seconds left.
    if (!view.lowers.empty() && (seen.empty() || seen.back().second != view.lower)) {
      seen.emplace_back((total - download.s.received) >> 20, view.lower);
    }
  }
  EXPECT_EQ(view.bar, 1000);
  ASSERT_FALSE(seen.empty());
  // The seconds next to each minute boundary (119 and 120, 59 and 60) are left unchecked.
  for (const auto& [left, text] : seen) {
    if (left >= 121) {
      EXPECT_NE(text.find("minutes  at  1024.0 KiB / sec"), std::string::npos) << left << ": " << text;
    } else if (left >= 61 && left <= 118) {
      EXPECT_NE(text.find("about 1 minute  at"), std::string::npos) << left << ": " << text;
    } else if (left <= 58) {
      EXPECT_NE(text.find("less than a minute"), std::string::npos) << left << ": " << text;
    }
  }
  // Even with every byte in, state 2 keeps the flow in progress, so it does not finish.
  EXPECT_FALSE(flow.finished());
}

TEST_F(Flow, WaitsForTheBrowserThenInstallsAndStartsIt) {
  upgrade::UpgradeFlow flow(dir_, view, download, system);
  EXPECT_EQ(flow.program_to_wait_for(), dir_ / "Tessel") << "\".exe\" is dropped from [Launch] Exec";
  // State 0 with 4 of 4 bytes means a complete download, and the running program keeps the flow
  // waiting.
  download.s = {0, 4, 4};
  write_file(dir_ / "upgrade.rtp", "7z!!");  // as the download left it
  system.running = true;
  // With no key, the check passes on the first tick and all 50 ticks only wait.
  for (int i = 0; i < 50; ++i) flow.tick();
  EXPECT_EQ(view.upper, "Waiting for application to exit...");
  EXPECT_EQ(view.lower, "");
  EXPECT_FALSE(flow.finished());

  system.running = false;
  // The repeated "bin/x.dll" shows once in lowers, and the progress report leaves the bar at 500.
  system.reports = {{upgrade::kReportStart, ""},
                    {upgrade::kReportName, "bin/x.dll"},
                    {upgrade::kReportName, "bin/x.dll"},
                    {upgrade::kReportProgress, "16350"},
                    {upgrade::kReportName, "tessel"}};
  flow.tick();
  EXPECT_TRUE(flow.finished());
  EXPECT_EQ(system.archive_seen, "7z!!") << "the downloaded upgrade.rtp is unpacked";
  EXPECT_FALSE(fs::exists(dir_ / "upgrade.rtp")) << "and deleted afterwards";
  EXPECT_TRUE(download.closed);
  // Only changes are recorded, so the waiting text appears once despite 50 ticks.
  EXPECT_EQ(view.uppers, (std::vector<std::string>{"Waiting for application to exit...", "Finalize download",
                                                   "Installing files"}));
  EXPECT_EQ(view.lowers, (std::vector<std::string>{"", "Searching...", "Updating bin/x.dll", "Updating tessel"}));
  EXPECT_EQ(view.bar, 500);
  EXPECT_EQ(system.calls.back(), "start tessel");
  EXPECT_TRUE(view.messages.empty());
  // The only log line is the note that no key is configured.
  EXPECT_EQ(system.logged, std::vector<std::string>{
                               "The archive was not signed: no public key is configured ([Upgrade] PublicKey in "
                               "tessel.ini).\n"});
}

TEST_F(Flow, WithAKeyOnlyAnArchiveWithAValidSignatureIsInstalled) {
  // A second key lets "wrong key" sign with it and expect both key ids in the message.
  const SigningKey key = make_signing_key(), other = make_signing_key();
  const std::string archive = "7z archive bytes";
  const std::string refused = "The upgrade was not installed: ";
  struct Case {
    const char* what;
    std::string public_key;
    int signature_state;
    std::string signature;
    std::string message;  // empty: installed
  } const cases[] = {
      {"good signature", public_key_text(key), 0, sign(key, archive), ""},
      {"legacy signature", public_key_text(key), 0, sign(key, archive, false), ""},
      {"wrong key", public_key_text(key), 0, sign(other, archive),
       refused + "the archive is signed with another key (key id " + upgrade::key_id_text(other.id) + ", expected " +
           upgrade::key_id_text(key.id) + ")."},
      {"signature of another file", public_key_text(key), 0, sign(key, archive + "!"),
       refused + "the signature does not match the archive."},
      {"missing signature", public_key_text(key), upgrade::kNotAvailable, "",
       refused + "no signature could be fetched from host/dir/upgrade.7z.minisig (state 11)."},
      {"signature fetch timed out", public_key_text(key), upgrade::kTimedOut, "",
       refused + "no signature could be fetched from host/dir/upgrade.7z.minisig (state 3)."},
      {"configured key not valid", "RWnot-a-key", 0, sign(key, archive),
       refused + "the public key in tessel.ini ([Upgrade] PublicKey) is not a valid key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with both ask flags at 1, so a 0 afterwards shows that a refusal wrote them
    // and a kept 1 shows that success left them alone.
    write_file(dir_ / "tessel.ini", "[General]\r\nupgrade_do_not_ask=1\r\nupgrade_never_ask=1\r\n");
    write_file(dir_ / "upgrade.rtp", archive);
    FakeView v;
    FakeSystem s;
    FakeDownload d;
    d.s = {0, archive.size(), archive.size()};
    // The first tick sees the signature still running, which keeps a valid key pending; the
    // invalid-key case refuses on that same tick before any fetch is looked at.
    d.signature_state = upgrade::kRunning;  // the signature still on its way
    upgrade::UpgradeFlow flow(dir_, v, d, s, c.public_key);
    flow.tick();
    if (c.public_key == public_key_text(key)) {
      EXPECT_FALSE(flow.finished()) << "the archive waits for its signature";
      EXPECT_EQ(v.upper, "Checking the signature...");
    }
    d.signature_state = c.signature_state;
    d.signature_text = c.signature;
    // The flow must finish within three more ticks.
    for (int i = 0; i < 3 && !flow.finished(); ++i) flow.tick();
    ASSERT_TRUE(flow.finished());
    if (c.message.empty()) {
      EXPECT_FALSE(flow.failed());
      EXPECT_EQ(s.archive_seen, archive);
      EXPECT_TRUE(v.messages.empty());
      ASSERT_EQ(s.logged.size(), 1u);
      EXPECT_TRUE(s.logged[0].starts_with("The archive's signature is valid (key id " + upgrade::key_id_text(key.id) +
                                          ", trusted comment: timestamp:"))
          << s.logged[0];
      EXPECT_EQ(setting("upgrade_do_not_ask"), "1");
    } else {
      EXPECT_TRUE(flow.failed());
      EXPECT_EQ(v.messages, std::vector<std::string>{c.message});
      EXPECT_EQ(s.logged, std::vector<std::string>{c.message + "\n"});
      // No calls means program_running was never asked, because refusal comes before the wait.
      EXPECT_TRUE(s.calls.empty()) << "nothing unpacked, the browser neither waited for nor started";
      EXPECT_FALSE(fs::exists(dir_ / "upgrade.rtp")) << "the unverified archive does not stay";
      EXPECT_EQ(setting("upgrade_do_not_ask"), "0");
      EXPECT_EQ(setting("upgrade_never_ask"), "0");
    }
  }
}

// Each row gives the download state, the file, start and unpack results, and the expected message,
// settings, upper line, failed flag and restart.
TEST_F(Flow, EndsWithTheRightMessageAndSettings) {
  struct Case {
    const char* what;
    int state;
    bool readable, start_ok;
    int result_7z, result_zip;
    std::string message;
    bool settings_written;
    std::string upper;
    bool failed;
    bool browser_started;
  } const cases[] = {
      {"not available", 11, true, true, 0, 0, "Sorry, there is no download available for this version.", true, "", true, false},
      {"timed out", 3, true, true, 0, 0, "The download has timed out.  Please try again later.", true, "", true, false},
      {"other error", 1404, true, true, 0, 0,
       "Unable to receive update (reason 1404) - Check the internet connection.", true, "", true, false},
      {"program stays locked", 0, false, true, 0, 0, "Unable to access executable", true, "", true, false},
      {"cannot start the browser", 0, true, false, 0, 0, "Unable to start executable", true, "", true, true},
      // The old files are back: the reason is shown and the old browser started again.
      {"both formats fail", 0, true, true, 17, 2, "Installation failed: the archive could not be unpacked (error 2).",
       false, "Installation failed", true, true},
      {"zip after 7z", 0, true, true, 17, 0, "", false, "Installing files", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_ / "tessel.ini", "[General]\r\nupgrade_do_not_ask=1\r\nupgrade_never_ask=1\r\n");
    FakeView v;
    FakeSystem s;
    s.readable_ = c.readable;
    s.start_ok = c.start_ok;
    s.result_7z = c.result_7z;
    s.result_zip = c.result_zip;
    // One byte received of one; the fixture's download is shared, with its status reset for each
    // case.
    download.s = {c.state, 1, 1};
    upgrade::UpgradeFlow flow(dir_, v, download, s);
    int ticks = 0;
    while (!flow.finished() && ticks < 1000) ++ticks, flow.tick();
    EXPECT_TRUE(flow.finished());
    if (!c.readable) {
      EXPECT_EQ(ticks, upgrade::UpgradeFlow::kLockedTicksAllowed);
    }
    EXPECT_EQ(v.messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_EQ(setting("upgrade_do_not_ask"), c.settings_written ? "0" : "1");
    EXPECT_EQ(setting("upgrade_never_ask"), c.settings_written ? "0" : "1");
    if (!c.upper.empty()) {
      EXPECT_EQ(v.upper, c.upper);
    }
    EXPECT_EQ(flow.failed(), c.failed);
    // A restart is expected when the start itself fails, after both unpackers fail, and after zip
    // succeeds.
    EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "start tessel"), c.browser_started ? 1 : 0);
  }
}

// The view is closed before the tick, so the first report's pump returns false: the error box
// still shows, the fake returns kUnpackCancelled, and neither zip nor a restart follows.
TEST_F(Flow, UnpackErrorsShowTheirReasonAndClosingStopsTheInstallation) {
  upgrade::UpgradeFlow flow(dir_, view, download, system);
  download.s = {0, 1, 1};
  system.result_7z = 17;
  system.reports = {{upgrade::kReportError, "Archive does not exist or is not in a desired format"}};
  view.open = false;  // the window was closed meanwhile
  flow.tick();
  EXPECT_TRUE(flow.finished());
  EXPECT_EQ(view.messages, std::vector<std::string>{"Archive does not exist or is not in a desired format (reason 13)"});
  EXPECT_EQ(std::count(system.calls.begin(), system.calls.end(), "zip"), 0) << "no second attempt after closing";
  EXPECT_EQ(std::count(system.calls.begin(), system.calls.end(), "start tessel"), 0);
}

TEST_F(Flow, AnArchiveThatCannotBeWrittenNamesTheFileAndTheSystemError) {
  write_file(dir_ / "tessel.ini", "[General]\r\nupgrade_do_not_ask=1\r\nupgrade_never_ask=1\r\n");
  // kCannotWrite with EISDIR as the system error and nothing received.
  download.s = {upgrade::kCannotWrite, 0, 0, EISDIR};
  upgrade::UpgradeFlow flow(dir_, view, download, system);
  flow.tick();
  EXPECT_TRUE(flow.finished());
  EXPECT_TRUE(flow.failed());
  // The reason names the archive's full path and strerror's text for EISDIR.
  const std::string reason = "cannot write " + (dir_ / "upgrade.rtp").string() + " (Is a directory)";
  EXPECT_EQ(view.messages, std::vector<std::string>{"Installation failed: " + reason + "."});
  EXPECT_EQ(view.lower, reason);
  EXPECT_EQ(setting("upgrade_do_not_ask"), "0") << "a failed download: the browser asks again";
  EXPECT_TRUE(system.calls.empty()) << "nothing unpacked, the browser not waited for";
}

TEST(WindowFonts, CodePagesFacesAndSizes) {
  EXPECT_EQ(upgrade::ansi_code_page_for_locale("ja_JP.UTF-8"), 932);
  EXPECT_EQ(upgrade::ansi_code_page_for_locale("zh_TW.UTF-8"), 950);
  EXPECT_EQ(upgrade::ansi_code_page_for_locale("zh_CN.UTF-8"), 936);
  EXPECT_EQ(upgrade::ansi_code_page_for_locale("ru_RU.UTF-8"), 1251);
  EXPECT_EQ(upgrade::ansi_code_page_for_locale("C.UTF-8"), 1252);
  EXPECT_EQ(upgrade::ansi_code_page_for_locale(""), 1252);

  auto rows = upgrade::code_page_table();
  upgrade::settle_faces(
      rows,
      [](const std::string& key) {
        if (key == "codepage1251") return std::string("Liberation Sans");
        // A 32-character face is too long and is ignored, so the row keeps its own face; row 874
        // has no entry and gets the picker's name for its charset.
        if (key == "codepage932") return std::string(32, 'x');  // too long: ignored
        return std::string();
      },
      [](int charset) { return "picked-" + std::to_string(charset); });
  EXPECT_EQ(upgrade::row_for(rows, 1251).face, "Liberation Sans");
  EXPECT_EQ(upgrade::row_for(rows, 932).face, "MS Gothic");
  EXPECT_EQ(upgrade::row_for(rows, 874).face, "picked-222");
  // A code page with no row gives the first row.
  EXPECT_EQ(upgrade::row_for(rows, 437).code_page, 1252) << "no match: the first row";

  const auto fonts = upgrade::window_fonts("Arial", 144);
  ASSERT_EQ(fonts.size(), 7u);
  // 13 pixels at 96 dpi scaled to 144 dpi is 19.5, expected as 20; a dpi of -1 keeps 13.
  EXPECT_EQ(fonts[2].pixel_height, 20);  // 13 at 96 dpi
  EXPECT_TRUE(fonts[6].bold);
  EXPECT_EQ(upgrade::window_fonts("Arial", -1)[2].pixel_height, 13);
}

}  // namespace
