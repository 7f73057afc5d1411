// Test support for download tests: a loopback HTTP or HTTPS server
// (download_test_server.py) started and stopped by the test, and a test
// certificate authority with server certificates made by openssl at run time.
#pragma once

#include <filesystem>
#include <string>

namespace platform::testing {

struct TestCertificates {
  std::filesystem::path ca;               // the authority's certificate, to trust
  std::filesystem::path cert, key;        // for localhost and 127.0.0.1
  std::filesystem::path other_cert, other_key;  // valid, but for another host name
  bool ok = false;
};

// Makes the files in dir (created when missing).
TestCertificates make_test_certificates(const std::filesystem::path& dir);

class TestHttpServer {
 public:
  struct Options {
    std::filesystem::path root;                 // served under /files/ and /nolength/
    std::filesystem::path cert, key;            // set: HTTPS
    std::filesystem::path work_dir;             // port and request log; empty: a fresh temporary folder
    int lifetime_s = 300;
  };
  explicit TestHttpServer(Options options);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:port" or "https://localhost:port".
  std::string base_url() const;
  // Every request so far, one JSON object per line.
  std::string request_log() const;

 private:
  Options options_;
  std::filesystem::path dir_;
  bool own_dir_ = false;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace platform::testing
