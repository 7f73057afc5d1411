// Starts the Python test server and waits for the port it writes; makes test
// certificates with the openssl command.
#include "platform/download_test_server.h"

#include <fstream>
#include <iterator>
#include <random>

#include "platform/clock.h"
#include "platform/process.h"

#ifndef HTTP_TEST_SERVER_SCRIPT
#error "HTTP_TEST_SERVER_SCRIPT must name download_test_server.py"
#endif

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs openssl in dir with its errors in openssl.log; success needs a positive pid and a 0 from
// wait_for_exit within 60 seconds.
bool run(const std::vector<std::string>& args, const fs::path& dir) {
  SpawnOptions options;
  options.working_directory = dir;
  options.stderr_file = dir / "openssl.log";
  const int pid = spawn_detached("/usr/bin/openssl", args, options);
  return pid > 0 && wait_for_exit(pid, 60000) == 0;
}

// Writes the extension file, makes a key and request, then signs it with ca.pem and ca.key in dir,
// so the authority must exist first; signing runs only when the request step succeeded.
bool make_server_cert(const fs::path& dir, const std::string& name, const std::string& san) {
  std::ofstream(dir / (name + ".ext")) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n"
                                       << "extendedKeyUsage=serverAuth\n";
  return run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
              "-subj", "/CN=" + name},
             dir) &&
         run({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
              "-days", "2", "-sha256", "-extfile", name + ".ext", "-out", name + ".pem"},
             dir);
}

}  // namespace

// The paths are set even when a step fails; ok is true only if the authority and both server
// certificates were made, in that order, stopping at the first failure.
TestCertificates make_test_certificates(const fs::path& dir) {
  fs::create_directories(dir);
  TestCertificates c;
  c.ca = dir / "ca.pem";
  c.cert = dir / "localhost.pem";
  c.key = dir / "localhost.key";
  c.other_cert = dir / "other.example.pem";
  c.other_key = dir / "other.example.key";
  c.ok = run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
              "-subj", "/CN=Upgrade Test CA"},
             dir) &&
         make_server_cert(dir, "localhost", "DNS:localhost,IP:127.0.0.1") &&
         make_server_cert(dir, "other.example", "DNS:other.example");
  return c;
}

TestHttpServer::TestHttpServer(Options options) : options_(std::move(options)) {
  dir_ = options_.work_dir;
  // Without a work folder a random temporary one is made and marked for removal by the destructor.
  if (dir_.empty()) {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("http_test_server_" + std::to_string(rd()));
    own_dir_ = true;
  }
  fs::create_directories(dir_);
  const fs::path port_file = dir_ / "port";
  // Removing a stale port file keeps an earlier server's port from being read.
  fs::remove(port_file);
  std::vector<std::string> args = {HTTP_TEST_SERVER_SCRIPT,
                                   "--root", options_.root.string(),
                                   "--port-file", port_file.string(),
                                   "--log", (dir_ / "requests.log").string(),
                                   "--lifetime", std::to_string(options_.lifetime_s)};
  if (!options_.cert.empty()) {
    args.insert(args.end(), {"--cert", options_.cert.string(), "--key", options_.key.string()});
  }
  SpawnOptions spawn;
  spawn.stderr_file = dir_ / "server.log";
  pid_ = spawn_detached("/usr/bin/python3", args, spawn);
  // When spawning fails, port_ stays 0, so running() is false.
  if (pid_ <= 0) return;
  // Polls every 10 ms, for up to 20 seconds and while the server lives, until the port file has
  // content; otherwise port_ stays 0.
  const auto deadline = monotonic_ms() + 20000;
  while (monotonic_ms() < deadline && is_running(pid_)) {
    const std::string text = slurp(port_file);
    if (!text.empty()) {
      port_ = std::stoi(text);
      return;
    }
    sleep_ms(10);
  }
}

TestHttpServer::~TestHttpServer() {
  if (pid_ > 0) {
    kill_process(pid_);
    // Waits up to 5 seconds for the killed server before its folder is removed.
    wait_for_exit(pid_, 5000);
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing in the destructor.
  if (own_dir_) fs::remove_all(dir_, ec);
}

std::string TestHttpServer::base_url() const {
  // HTTPS uses localhost, the name the test certificate carries; plain HTTP uses 127.0.0.1.
  return (options_.cert.empty() ? "http://127.0.0.1:" : "https://localhost:") + std::to_string(port_);
}

std::string TestHttpServer::request_log() const { return slurp(dir_ / "requests.log"); }

}  // namespace platform::testing
