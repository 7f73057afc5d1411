// Requests and whole-file downloads against loopback HTTP and HTTPS servers:
// replies, framing, certificates, redirects, network failures, stopping,
// proxies; files that appear whole or not at all.
#include "platform/http_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

#include "testing/http_server.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using HttpServer = ::testing::HttpServer;

// Keeps every head and the whole body, so tests can check that exactly one head arrived for the
// final reply and that the body matches byte for byte. With stop_on_data set, on_data still
// appends its chunk and then returns false, which stops the request.
struct Collector : platform::HttpReceiver {
  std::vector<platform::HttpHead> heads;
  std::string body;
  bool stop_on_data = false;
  bool on_head(const platform::HttpHead& head) override {
    heads.push_back(head);
    return true;
  }
  bool on_data(const char* data, std::size_t size) override {
    body.append(data, size);
    return !stop_on_data;
  }
  bool keep_going() override { return true; }
};

// Files, certificates and the three servers are built once for the whole suite. They are held in
// static pointers so they outlive each test, while every test makes its own sessions.
class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ::testing::TempFolder("download_test");
    dir_ = new fs::path(folder_->path());
    fs::create_directories(*dir_ / "files");
    // The file holds 300 * 1024 + 17 = 307217 bytes from mt19937 seeded with 7, so its content is
    // the same on every run. A copy is kept in file_data_ for comparisons.
    std::string data(300 * 1024 + 17, '\0');
    std::mt19937 gen(7);
    for (auto& c : data) c = static_cast<char>(gen());
    std::ofstream(*dir_ / "files" / "file.bin", std::ios::binary) << data;
    file_data_ = new std::string(data);
    certs_ = new ::testing::TestCertificates(::testing::make_test_certificates(*dir_ / "certs"));
    // All three servers serve the same files directory: one over plain HTTP, one over HTTPS with
    // cert, and one with other_cert, which the name-mismatch case uses.
    http_ = new HttpServer({*dir_ / "files", {}, {}, *dir_ / "http", 300});
    https_ = new HttpServer({*dir_ / "files", certs_->cert, certs_->key, *dir_ / "https", 300});
    other_ = new HttpServer({*dir_ / "files", certs_->other_cert, certs_->other_key, *dir_ / "other", 300});
  }
  // The servers go first, because they serve and log under dir_. The folder that holds that
  // directory is deleted last.
  static void TearDownTestSuite() {
    delete http_;
    delete https_;
    delete other_;
    delete certs_;
    delete file_data_;
    delete dir_;
    delete folder_;
  }
  // Stops each test before it talks to a server that did not start or uses certificates that were
  // not made.
  void SetUp() override {
    ASSERT_TRUE(certs_->ok);
    ASSERT_TRUE(http_->running() && https_->running() && other_->running());
  }

  // With trust_ca false, ca_file stays empty, so the session uses the system's store, which lacks
  // the test authority. The 1000 ms receive timeout keeps the timeout case short.
  static platform::HttpSessionConfig config(bool trust_ca = true) {
    platform::HttpSessionConfig c;
    c.agent = "Orvane/0.0+(0)";
    c.ca_file = trust_ca ? certs_->ca.string() : std::string();
    c.receive_timeout_ms = 1000;
    return c;
  }

  static inline ::testing::TempFolder* folder_ = nullptr;
  static inline fs::path* dir_ = nullptr;
  static inline std::string* file_data_ = nullptr;
  static inline ::testing::TestCertificates* certs_ = nullptr;
  static inline HttpServer* http_ = nullptr;
  static inline HttpServer* https_ = nullptr;
  static inline HttpServer* other_ = nullptr;
};

// Each case must deliver one head with status 200 and the file's Last-Modified. Content length
// must be absent for the /nolength paths. The redirected case also yields a single head, because
// on_head is only called for the final reply.
TEST_F(Download, DeliversTheFinalReplyOverHttpAndHttps) {
  struct Case {
    const char* what;
    std::string url;
    std::optional<std::uint64_t> length;
  } const cases[] = {
      {"plain", http_->base_url() + "/files/file.bin", file_data_->size()},
      {"secure", https_->base_url() + "/files/file.bin", file_data_->size()},
      {"secure by address", "https://127.0.0.1:" + std::to_string(https_->port()) + "/files/file.bin",
       file_data_->size()},
      {"redirected", http_->base_url() + "/redirect/files/file.bin", file_data_->size()},
      {"no announced length", http_->base_url() + "/nolength/file.bin", std::nullopt},
      {"secure, no announced length", https_->base_url() + "/nolength/file.bin", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::HttpSession session(config());
    Collector got;
    const auto r = session.get(c.url, {"Accept: */*"}, {}, got);
    EXPECT_EQ(r.error, 0);
    EXPECT_FALSE(r.stopped);
    ASSERT_EQ(got.heads.size(), 1u);
    EXPECT_EQ(got.heads[0].status, 200);
    EXPECT_EQ(got.heads[0].content_length, c.length);
    EXPECT_EQ(got.heads[0].last_modified, "Wed, 21 Oct 2015 07:28:00 GMT");
    // Comparing with == inside EXPECT_TRUE means a failure prints only the size, not 300 KB of
    // binary.
    EXPECT_TRUE(got.body == *file_data_) << got.body.size();
  }
  // The plain server's log shows the configured agent and the header passed to get both reached
  // it.
  const std::string log = http_->request_log();
  EXPECT_NE(log.find("\"User-Agent\": \"Orvane/0.0+(0)\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"Accept\": \"*/*\""), std::string::npos);
}

// /excess/50 announces 50 bytes and sends 150; /short/50 announces 50 and sends 25. get ends
// without error in both cases, and the receiver sees the real amount because the body is read
// until the connection closes.
TEST_F(Download, BodiesAreFramedByTheConnectionSoWrongLengthsShow) {
  platform::HttpSession session(config());
  Collector excess, shorter;
  EXPECT_EQ(session.get(http_->base_url() + "/excess/50", {}, {}, excess).error, 0);
  EXPECT_EQ(excess.heads.at(0).content_length, 50u);
  EXPECT_EQ(excess.body.size(), 150u);
  EXPECT_EQ(session.get(http_->base_url() + "/short/50", {}, {}, shorter).error, 0);
  EXPECT_EQ(shorter.heads.at(0).content_length, 50u);
  EXPECT_EQ(shorter.body.size(), 25u);
}

// In both failures the handshake is refused before any head or body reaches the receiver.
TEST_F(Download, CertificatesAndHostNamesAreVerified) {
  struct Case {
    const char* what;
    std::string url;
    bool trust_ca;
    int error;
  } const cases[] = {
      {"authority not trusted", https_->base_url() + "/files/file.bin", false, platform::inet_error::invalid_ca},
      {"certificate for another name", "https://localhost:" + std::to_string(other_->port()) + "/files/file.bin",
       true, platform::inet_error::cert_name_invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::HttpSession session(config(c.trust_ca));
    Collector got;
    EXPECT_EQ(session.get(c.url, {}, {}, got).error, c.error);
    EXPECT_TRUE(got.heads.empty());
    EXPECT_TRUE(got.body.empty());
  }
}

TEST_F(Download, RefusesRedirectsFromHttpsToHttp) {
  platform::HttpSession session(config());
  Collector got;
  const std::string target = http_->base_url() + "/files/file.bin";
  std::string escaped;
  for (char c : target) escaped += c == '/' ? std::string("%2F") : c == ':' ? std::string("%3A") : std::string(1, c);
  const auto r = session.get(https_->base_url() + "/redirect-to/" + escaped, {}, {}, got);
  // redirects_to_http is left false in config(), so the hop to http is refused and reported as
  // unrecognized_scheme.
  EXPECT_EQ(r.error, platform::inet_error::unrecognized_scheme);
  EXPECT_TRUE(got.body.empty());
}

TEST_F(Download, NetworkFailuresMapToWinInetNumbers) {
  platform::HttpSession session(config());
  Collector refused, silent;
  // A port that was just free: nothing listens there.
  EXPECT_EQ(session.get("http://127.0.0.1:1/x", {}, {}, refused).error, platform::inet_error::cannot_connect);
  // /hang/4 sends nothing within the one-second receive timeout set by config().
  EXPECT_EQ(session.get(http_->base_url() + "/hang/4", {}, {}, silent).error, platform::inet_error::timeout);
  EXPECT_EQ(session.get("ftp://127.0.0.1/x", {}, {}, refused).error, platform::inet_error::unrecognized_scheme);
}

// on_data returns true and only clears go, so the stop comes from keep_going being polled during
// the stall. r.stopped is set, and the body holds just the first chunk.
TEST_F(Download, TheReceiverCanStopARequest) {
  platform::HttpSession session(config());
  struct Stopper : Collector {
    std::atomic<bool> go{true};
    bool keep_going() override { return go.load(); }
    bool on_data(const char* d, std::size_t n) override {
      Collector::on_data(d, n);
      go = false;
      return true;
    }
  } got;
  const auto r = session.get(http_->base_url() + "/stall/3", {}, {}, got);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(got.body, "0123456789");
}

// The proxy is the plain test server, so the request for upgrade.example reaches it only as a
// proxied request.
TEST_F(Download, ProxyHeadersGoToTheProxyOnly) {
  auto cfg = config();
  cfg.proxy = "127.0.0.1:" + std::to_string(http_->port());
  platform::HttpSession via_proxy(cfg);
  Collector got;
  ASSERT_EQ(via_proxy.get("http://upgrade.example/files/file.bin", {"Accept: */*"},
                          {"Proxy-Authorization: Basic c2VjcmV0"}, got).error, 0);
  EXPECT_TRUE(got.body == *file_data_);

  // A session without a proxy is given the same proxy header. The "?direct" query marks this
  // request in the log.
  platform::HttpSession direct(config());
  Collector direct_got;
  ASSERT_EQ(direct.get(http_->base_url() + "/files/file.bin?direct", {}, {"Proxy-Authorization: Basic c2VjcmV0"},
                       direct_got).error, 0);
  const std::string log = http_->request_log();
  std::istringstream lines(log);
  std::string line;
  int proxied = 0, direct_seen = 0;
  // The log covers the whole suite. Proxied lines must carry the credential, and any other line
  // that carries it counts as a leak to a server that is no proxy.
  while (std::getline(lines, line)) {
    if (line.find("\"proxied\": true") != std::string::npos) {
      ++proxied;
      EXPECT_NE(line.find("\"Proxy-Authorization\": \"Basic c2VjcmV0\""), std::string::npos) << line;
    } else if (line.find("Basic c2VjcmV0") != std::string::npos) {
      ++direct_seen;
    }
  }
  EXPECT_EQ(proxied, 1);
  EXPECT_EQ(direct_seen, 0) << "the credential must not reach a server that is no proxy";
}

// Reads the file as binary; a missing file yields an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the directory's entries, which shows that no temporary or partial file is left beside the
// target.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Each case first writes "old" to the target. For /excess/300000, download_to_file keeps exactly
// the announced 300000 bytes, unlike get, which passes on everything.
TEST_F(Download, AWholeFileReplacesTheTarget) {
  const ::testing::TempFolder target_dir;
  const fs::path target = target_dir.path() / "song.mid";
  struct Case {
    const char* what;
    std::string url;
  } const cases[] = {
      {"plain", http_->base_url() + "/files/file.bin"},
      {"no announced length", http_->base_url() + "/nolength/file.bin"},
      {"more than announced: the announced part", http_->base_url() + "/excess/300000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(target) << "old";
    ASSERT_TRUE(platform::download_to_file(c.url, target.string()));
    const std::string got = read(target);
    if (c.url.find("excess") != std::string::npos) {
      EXPECT_EQ(got, std::string(300000, 'x'));
    } else {
      EXPECT_TRUE(got == *file_data_) << got.size();
    }
    EXPECT_EQ(entries(target_dir.path()), 1u) << "no partial file left";
  }
}

// The cancel flag is already true, so that transfer is cancelled at once. The https case fails
// because download_to_file uses the system's store, which lacks the test authority.
TEST_F(Download, FailedFileDownloadsLeaveTheTargetAsItWas) {
  const ::testing::TempFolder target_dir;
  const fs::path target = target_dir.path() / "kept.mid";
  std::ofstream(target) << "old";
  std::atomic<bool> cancel{true};
  const struct {
    std::string url;
    const std::atomic<bool>* cancel;
  } cases[] = {
      {http_->base_url() + "/files/missing.mid", nullptr},  // 404
      {http_->base_url() + "/short/5000", nullptr},         // less than announced
      {"file://" + target.string(), nullptr},               // not HTTP
      {"http://127.0.0.1:1/x.mid", nullptr},                // nobody listening
      {http_->base_url() + "/files/file.bin", &cancel},     // cancelled
      {https_->base_url() + "/files/file.bin", nullptr},    // an authority the system does not trust
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(platform::download_to_file(c.url, target.string(), c.cancel)) << c.url;
    EXPECT_EQ(read(target), "old") << c.url;
  }
  // After every failure only the original file remains; no partial download is left.
  EXPECT_EQ(entries(target_dir.path()), 1u);
}

}  // namespace
