/*
 * Tests the download engine against two local test servers, plain HTTP and HTTPS with generated
 * certificates, both serving the same random 123457-byte archive from a temporary folder that is
 * built once per suite. Each test opens its own engine and mostly goes through fetch, which calls
 * watch every 10 ms, as the caller's timer would, until the record leaves kQueued and kRunning.
 * The address paths select the server replies the cases expect: no length, set statuses, HTML
 * bodies, excess or short bodies, stalls and a gated reply. The checks cover the final state, the
 * bytes received, the memory capacity and that a failed file download leaves no file.
 */
#include "upgrade/download_engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "platform/clock.h"
#include "platform/http_download.h"
#include "testing/http_server.h"
#include "testing/temp_folder.h"
#include "upgrade/testing/archives.h"

namespace {

namespace fs = std::filesystem;
using HttpServer = ::testing::HttpServer;
using upgrade::testing::read_file;
using upgrade::testing::write_file;

class Engine : public ::testing::Test {
 protected:
  // Built once through raw pointers and freed in TearDownTestSuite. Seed 3 makes the data the same
  // on every run, and the letters A to Z mean the archive never starts with '<', so the HTML check
  // cannot fire on it.
  static void SetUpTestSuite() {
    folder_ = new ::testing::TempFolder("download_engine_test");
    dir_ = new fs::path(folder_->path());
    std::string data(123457, '\0');
    std::mt19937 gen(3);
    for (auto& c : data) c = static_cast<char>('A' + gen() % 26);
    upgrade::testing::write_file(*dir_ / "files/upgrade.7z", data);
    data_ = new std::string(data);
    certs_ = new ::testing::TestCertificates(::testing::make_test_certificates(*dir_ / "certs"));
    // The plain server gets empty certificate and key entries; the HTTPS one gets the generated
    // pair.
    http_ = new HttpServer({*dir_ / "files", {}, {}, *dir_ / "http", 300});
    https_ = new HttpServer({*dir_ / "files", certs_->cert, certs_->key, *dir_ / "https", 300});
  }
  // The servers go before the certificates and the folder they serve from.
  static void TearDownTestSuite() {
    delete http_;
    delete https_;
    delete certs_;
    delete data_;
    delete dir_;
    delete folder_;
  }

  // The watchdog counts from the start and from each block; a loaded machine
  // (sanitizers, parallel tests) can take seconds for a TLS handshake, so
  // only the cases about the watchdog use a short one.
  static upgrade::DownloadOptions options(std::uint32_t watchdog_ms = 60000) {
    // The test authority is trusted, so HTTPS to localhost succeeds; cases that need the system
    // store clear ca_file.
    upgrade::DownloadOptions o;
    o.ca_file = certs_->ca.string();
    o.watchdog_ms = watchdog_ms;
    o.receive_timeout_ms = 10000;
    return o;
  }

  // Runs the watch as the flow's timer would until the record leaves the running states.
  static std::shared_ptr<upgrade::DownloadRecord> fetch(upgrade::DownloadEngine& engine, const std::string& address,
                                                        std::uint64_t limit = 0, const fs::path& target = {}) {
    auto record = engine.create(address, limit, target);
    // A refused address comes back as null, so callers can assert on it.
    if (!record) return record;
    // A 60 s cap turns a hung download into a failed expectation instead of a hung test.
    const auto deadline = platform::monotonic_ms() + 60000;
    while ((record->state() == upgrade::kQueued || record->state() == upgrade::kRunning) &&
           platform::monotonic_ms() < deadline) {
      engine.watch();
      platform::sleep_ms(10);
    }
    return record;
  }

  static std::string host(const HttpServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

  static inline fs::path* dir_ = nullptr;
  static inline std::string* data_ = nullptr;
  static inline ::testing::TempFolder* folder_ = nullptr;
  static inline ::testing::TestCertificates* certs_ = nullptr;
  static inline HttpServer* http_ = nullptr;
  static inline HttpServer* https_ = nullptr;
};

TEST_F(Engine, EndsInTheStateOfTheReply) {
  struct Case {
    std::string address;
    int state;
  } const cases[] = {
      {host(*http_) + "/files/upgrade.7z", upgrade::kComplete},
      {"http://" + host(*http_) + "/files/upgrade.7z", upgrade::kComplete},
      {"HTTP://" + host(*http_) + "/files/upgrade.7z", upgrade::kComplete},
      {"https://localhost:" + std::to_string(https_->port()) + "/files/upgrade.7z", upgrade::kComplete},
      {"HTTPS://localhost:" + std::to_string(https_->port()) + "/files/upgrade.7z", upgrade::kComplete},
      {host(*http_) + "/nolength/upgrade.7z", upgrade::kComplete},
      {host(*http_) + "/held/upgrade.7z", upgrade::kComplete},  // complete although the connection stays open
      {host(*http_) + "/files/missing.7z", upgrade::kNotAvailable},
      {host(*http_) + "/status/404", upgrade::kNotAvailable},
      {host(*http_) + "/status/406", upgrade::kNotAvailable},
      {host(*http_) + "/html/doctype", upgrade::kNotAvailable},
      {host(*http_) + "/html/lower", upgrade::kNotAvailable},
      {host(*http_) + "/html/upper", upgrade::kNotAvailable},
      {host(*http_) + "/status/304", upgrade::kNotModified},
      {host(*http_) + "/status/500", 1500},
      {host(*http_) + "/status/403", 1403},
      {host(*http_) + "/empty", upgrade::kEmpty},
      {host(*http_) + "/excess/1000", upgrade::kTooMuchData},
      {host(*http_) + "/short/1000", upgrade::kConnectionReset},
      {"127.0.0.1:1/files/upgrade.7z", upgrade::kCannotConnect},
      {"https://127.0.0.1:" + std::to_string(http_->port()) + "/files/upgrade.7z", platform::inet_error::security_channel},
  };
  // Each case runs twice, in memory and then to a file. "stale" is written first, so a complete
  // file download must have truncated it. The no-file check applies only when bytes arrived,
  // because a reply refused in on_head never opens the target and leaves the stale file in place.
  upgrade::DownloadEngine engine;
  engine.open(options());
  const fs::path target = *dir_ / "upgrade.rtp";
  for (const bool to_file : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.address + (to_file ? " to a file" : " in memory"));
      write_file(target, "stale");
      const auto record = fetch(engine, c.address, 0, to_file ? target : fs::path());
      ASSERT_TRUE(record);
      EXPECT_EQ(record->state(), c.state);
      if (c.state == upgrade::kComplete) {
        EXPECT_TRUE((to_file ? read_file(target) : std::string(record->data())) == *data_);
        EXPECT_EQ(record->total(), data_->size());
      }
      if (to_file) {
        // A record with a target never allocates a buffer, so capacity stays 0.
        EXPECT_EQ(record->capacity(), 0u) << "nothing is held in memory";
        // A reply that was accepted and then failed leaves no partial archive behind.
        if (c.state != upgrade::kComplete && record->received() > 0) {
          EXPECT_FALSE(fs::exists(target));
        }
      }
    }
  }
  engine.close();
}

TEST_F(Engine, TheFileGrowsWhileTheServerIsStillSending) {
  upgrade::DownloadEngine engine;
  engine.open(options());
  const fs::path target = *dir_ / "gated.rtp";
  // Removes a go file left by an earlier run, so the server holds back again.
  fs::remove(*dir_ / "files/upgrade.7z.go");
  auto record = engine.create(host(*http_) + "/gated/upgrade.7z", 0, target);
  // The server holds back the second half until it sees the go file: the
  // first half can only be on disk if it was written as it arrived.
  const auto half = data_->size() / 2;
  std::error_code ec;
  const auto deadline = platform::monotonic_ms() + 30000;
  // The error_code overload keeps file_size from throwing before the file exists.
  while (fs::file_size(target, ec) != half && platform::monotonic_ms() < deadline) {
    engine.watch();
    platform::sleep_ms(10);
  }
  EXPECT_EQ(fs::file_size(target, ec), half);
  // Still running while half the data is on disk shows the blocks are written unbuffered as they
  // arrive.
  EXPECT_EQ(record->state(), upgrade::kRunning);
  EXPECT_EQ(record->received(), half);
  write_file(*dir_ / "files/upgrade.7z.go", "");
  // The second wait has its own 30 s beyond the first deadline.
  while (record->state() == upgrade::kRunning && platform::monotonic_ms() < deadline + 30000) {
    engine.watch();
    platform::sleep_ms(10);
  }
  EXPECT_EQ(record->state(), upgrade::kComplete);
  EXPECT_TRUE(read_file(target) == *data_);
}

TEST_F(Engine, AFileThatCannotBeWrittenEndsTheDownloadWithTheSystemError) {
  upgrade::DownloadEngine engine;
  engine.open(options());
  fs::create_directories(*dir_ / "a_folder");
  struct Case {
    fs::path target;
    int error;
  } const cases[] = {
      {*dir_ / "a_folder", EISDIR},
      {*dir_ / "no_such_folder/upgrade.rtp", ENOENT},
  };
  for (const auto& c : cases) {
    // fopen fails in on_head, before any data is kept, and its errno is what write_error returns:
    // EISDIR for a directory, ENOENT for a missing parent.
    const auto record = fetch(engine, host(*http_) + "/files/upgrade.7z", 0, c.target);
    EXPECT_EQ(record->state(), upgrade::kCannotWrite) << c.target;
    EXPECT_EQ(record->write_error(), c.error) << c.target;
  }
  EXPECT_TRUE(fs::is_directory(*dir_ / "a_folder")) << "what stands in the way is not removed";
}

TEST_F(Engine, ASilentServerTimesOut) {
  upgrade::DownloadEngine engine;
  // With a 300 ms watchdog, the server's 5 s stall after its first bytes must end as kTimedOut
  // long before the stall is over.
  engine.open(options(300));
  const fs::path target = *dir_ / "stalled.rtp";
  EXPECT_EQ(fetch(engine, host(*http_) + "/stall/5", 0, target)->state(), upgrade::kTimedOut);
  EXPECT_FALSE(fs::exists(target)) << "the ten bytes received are not left behind";
}

TEST_F(Engine, WithoutAnAnnouncedLengthTheBufferGrowsInSteps) {
  upgrade::DownloadEngine engine;
  engine.open(options());
  const auto record = fetch(engine, host(*http_) + "/nolength/upgrade.7z");
  ASSERT_EQ(record->state(), upgrade::kComplete);
  EXPECT_FALSE(record->length_announced());
  // Example: 123457 bytes end in a capacity of 13 * 10240 = 133120, which is 9663 over, less than
  // one step.
  EXPECT_EQ(record->capacity() % upgrade::DownloadRecord::kGrowStep, 0u);
  EXPECT_LT(record->capacity() - record->received(), upgrade::DownloadRecord::kGrowStep);
  const auto known = fetch(engine, host(*http_) + "/files/upgrade.7z");
  // With the length announced, capacity is exactly 123457.
  EXPECT_EQ(known->capacity(), data_->size()) << "an announced length is allocated once";
  EXPECT_EQ(known->last_modified(), "Wed, 21 Oct 2015 07:28:00 GMT");
  // A limit of 1000 against an announced 123457 is refused in on_head.
  EXPECT_EQ(fetch(engine, host(*http_) + "/files/upgrade.7z", 1000)->state(), upgrade::kOverLimit);
}

TEST_F(Engine, RefusesAddressesItCannotServe) {
  upgrade::DownloadEngine engine;
  engine.open(options());
  // A leading ':' is refused, and so is an address over 1000 characters; exactly 1000 'a's passes
  // the length check.
  EXPECT_FALSE(engine.create(":" + host(*http_) + "/files/upgrade.7z"));
  EXPECT_FALSE(engine.create(host(*http_) + "/files/" + std::string(1000, 'a')));
  EXPECT_TRUE(engine.create(std::string(1000, 'a')));
  EXPECT_EQ(engine.create("http://" + host(*http_) + "/x")->address(), host(*http_) + "/x");
}

TEST_F(Engine, UntrustedCertificatesFail) {
  auto o = options();
  // The error number from the failed handshake is passed through as the state, and no bytes are
  // received.
  o.ca_file.clear();  // the system's authorities do not know the test one
  upgrade::DownloadEngine engine;
  engine.open(o);
  const auto record = fetch(engine, "https://localhost:" + std::to_string(https_->port()) + "/files/upgrade.7z");
  EXPECT_EQ(record->state(), platform::inet_error::invalid_ca);
  EXPECT_EQ(record->received(), 0u);
}

TEST_F(Engine, SendsTheProxyCredentialOnlyWhenItIsOneHeaderLine) {
  // The HTTP test server acts as the proxy for "upgrade.example". The second credential contains
  // CRLF, so open sends no proxy header at all and the download still completes. The log covers
  // both runs: the first run's header is present and nothing injected appears.
  for (const std::string auth : {"dXNlcjpwdw==", "dXNlcjpwdw==\r\nX-Injected: 1"}) {
    auto o = options();
    o.proxy_address = "127.0.0.1";
    o.proxy_port = http_->port();
    o.proxy_auth = auth;
    upgrade::DownloadEngine engine;
    engine.open(o);
    EXPECT_EQ(fetch(engine, "upgrade.example/files/upgrade.7z")->state(), upgrade::kComplete);
  }
  const std::string log = http_->request_log();
  EXPECT_NE(log.find("\"Proxy-Authorization\": \"Basic dXNlcjpwdw==\""), std::string::npos) << log;
  EXPECT_EQ(log.find("X-Injected"), std::string::npos);
  EXPECT_NE(log.find("\"Pragma\": \"no-cache\""), std::string::npos);
}

TEST_F(Engine, CloseStopsARunningDownloadPromptly) {
  upgrade::DownloadEngine engine;
  engine.open(options(60000));
  const fs::path target = *dir_ / "cancelled.rtp";
  // Waiting for the first bytes puts the worker inside the transfer before close. close then flags
  // the record cancelled, keep_going stops the transfer, and the cancel path removes the partial
  // file; 4000 ms covers the two 2 s waits.
  auto record = engine.create(host(*http_) + "/stall/20", 0, target);
  while (record->received() == 0) platform::sleep_ms(5);
  const auto start = platform::monotonic_ms();
  engine.close();
  EXPECT_LT(platform::monotonic_ms() - start, 4000u) << "not the 20 s the server stalls";
  EXPECT_FALSE(fs::exists(target));
}

#ifdef UPGRADE_SLOW_TESTS
// The one test that waits for the real 30-second watchdog.
TEST_F(Engine, RealWatchdogTimesOutAfterThirtySeconds) {
  // Watchdog 30 s; the 35 s upper bound leaves room for fetch's 10 ms polling and the stall's
  // start.
  auto o = options(30000);
  o.receive_timeout_ms = 60000;  // the watchdog, not the transfer's own limit, must end it
  upgrade::DownloadEngine engine;
  engine.open(o);
  const auto start = platform::monotonic_ms();
  const auto record = fetch(engine, host(*http_) + "/stall/45");
  const auto took = platform::monotonic_ms() - start;
  EXPECT_EQ(record->state(), upgrade::kTimedOut);
  EXPECT_GE(took, 30000u);
  EXPECT_LT(took, 35000u);
}
#endif

}  // namespace
