// For tests: a loopback HTTP or HTTPS server (http_server.py) in a process of
// its own, on a port the system picks, ending by itself after its lifetime;
// and a test certificate authority with server certificates made by openssl.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "testing/temp_folder.h"

namespace testing {

// Paths it answers: /files/NAME (a file under the root, with its length),
// /nolength/NAME (the same without a length), /held/NAME (with its length,
// the connection then held open for 20 s), /gated/NAME (its first half, then
// the rest once a file NAME.go appears beside it, or after 60 s), /status/N,
// /html/{doctype,lower,upper}, /empty, /excess/N and /short/N (more or fewer
// bytes than announced), /stall/S (ten bytes, then S seconds of silence),
// /hang/S (no answer for S seconds), /drop/ANY (the connection closed at
// once), /redirect/PATH and /redirect-to/URL (302). Requests in absolute form
// are answered like a forwarding proxy would. Every request is logged with
// its headers.

struct TestCertificates {
  std::filesystem::path ca;                     // the authority's certificate, to trust
  std::filesystem::path cert, key;              // for localhost and 127.0.0.1
  std::filesystem::path other_cert, other_key;  // valid, but for another host name
  bool ok = false;
};

// Makes the files in dir (created when missing).
TestCertificates make_test_certificates(const std::filesystem::path& dir);

class HttpServer {
 public:
  struct Options {
    std::filesystem::path root;       // served under /files/ and /nolength/; empty: a folder of its own
    std::filesystem::path cert, key;  // set: HTTPS
    std::filesystem::path work_dir;   // port and request log; empty: a fresh temporary folder
    int lifetime_s = 300;
  };
  // Plain HTTP serving a folder of its own (see serve()).
  HttpServer();
  explicit HttpServer(Options options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:port" or "https://localhost:port".
  std::string base_url() const;
  std::string url(std::string_view path) const { return base_url() + std::string(path); }

  // Puts a file of `body` under the root: served as /files/NAME.
  void serve(const std::string& name, std::string_view body) const;
  // Every request so far, one JSON object per line.
  std::string request_log() const;
  // How many requests asked for `path` (without the query).
  int requests(std::string_view path) const;

 private:
  Options options_;
  std::optional<TempFolder> own_dir_;  // declared before the server, so it goes after it
  std::filesystem::path dir_;
  platform::ChildProcess process_;
  int port_ = 0;
};

}  // namespace testing
