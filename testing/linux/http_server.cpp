// Starts the Python test server and waits for the port it writes; makes test
// certificates with the openssl command.
#include "testing/http_server.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/clock.h"

#ifndef HTTP_TEST_SERVER_SCRIPT
#error "HTTP_TEST_SERVER_SCRIPT must name http_server.py"
#endif

namespace testing {
namespace {

namespace fs = std::filesystem;

// Returns the whole file as bytes. A missing or unreadable file gives an empty string, which the
// port poll below treats as not yet written.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs openssl in dir with its error output sent to openssl.log. It succeeds only when the process
// starts and exits with status 0 within 60 seconds.
bool run(const std::vector<std::string>& args, const fs::path& dir) {
  platform::SpawnOptions options;
  options.working_directory = dir;
  options.stderr_file = dir / "openssl.log";
  const int pid = platform::spawn_detached("/usr/bin/openssl", args, options);
  return pid > 0 && platform::wait_for_exit(pid, 60000) == 0;
}

// Signing needs ca.pem and ca.key already in dir, so the authority must be made first. The
// extension file is what puts the host names into the certificate.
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

TestCertificates make_test_certificates(const fs::path& dir) {
  fs::create_directories(dir);
  TestCertificates c;
  c.ca = dir / "ca.pem";
  c.cert = dir / "localhost.pem";
  c.key = dir / "localhost.key";
  c.other_cert = dir / "other.example.pem";
  c.other_key = dir / "other.example.key";
  // The steps run in order and stop at the first failure, since later ones need earlier files. The
  // paths are filled in even when ok ends false.
  c.ok = run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
              "-subj", "/CN=Upgrade Test CA"},
             dir) &&
         make_server_cert(dir, "localhost", "DNS:localhost,IP:127.0.0.1") &&
         make_server_cert(dir, "other.example", "DNS:other.example");
  return c;
}

HttpServer::HttpServer() : HttpServer(Options{}) {}

HttpServer::HttpServer(Options options) : options_(std::move(options)) {
  dir_ = options_.work_dir;
  if (dir_.empty()) {
    // own_dir_ holds the temporary folder only when no work_dir was given.
    own_dir_.emplace("http_server");
    dir_ = own_dir_->path();
  }
  if (options_.root.empty()) options_.root = dir_ / "files";
  std::error_code ec;
  // Failures here are ignored; a folder that cannot be made shows up as a server that never
  // reports a port.
  fs::create_directories(dir_, ec);
  fs::create_directories(options_.root, ec);
  const fs::path port_file = dir_ / "port";
  // An old port file would otherwise be read as this server's port.
  fs::remove(port_file, ec);
  std::vector<std::string> args = {"python3", HTTP_TEST_SERVER_SCRIPT,
                                   "--root", options_.root.string(),
                                   "--port-file", port_file.string(),
                                   "--log", (dir_ / "requests.log").string(),
                                   "--lifetime", std::to_string(options_.lifetime_s)};
  if (!options_.cert.empty()) {
    args.insert(args.end(), {"--cert", options_.cert.string(), "--key", options_.key.string()});
  }
  platform::SpawnOptions spawn;
  spawn.detached = true;
  spawn.stderr_file = dir_ / "server.log";
  // If the process cannot be started, port_ stays 0 and running() is false.
  if (!process_.start("/usr/bin/python3", args, spawn)) return;
  // The server writes its port once it listens; it renames the file into place, so a port read is whole.
  const auto deadline = platform::monotonic_ms() + 20000;
  // wait(10) both paces the poll and ends it early if the server has already exited. After 20
  // seconds without a port, port_ stays 0.
  while (platform::monotonic_ms() < deadline && !process_.wait(10).has_value()) {
    const std::string text = slurp(port_file);
    if (!text.empty()) {
      port_ = std::stoi(text);
      return;
    }
  }
}

HttpServer::~HttpServer() { process_.kill(); }

std::string HttpServer::base_url() const {
  // HTTPS uses the host name localhost, which the test server certificate covers alongside
  // 127.0.0.1.
  return (options_.cert.empty() ? "http://127.0.0.1:" : "https://localhost:") + std::to_string(port_);
}

void HttpServer::serve(const std::string& name, std::string_view body) const {
  // Writes directly under root, replacing any file of the same name.
  std::ofstream(options_.root / name, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
}

std::string HttpServer::request_log() const { return slurp(dir_ / "requests.log"); }

int HttpServer::requests(std::string_view path) const {
  const std::string log = request_log();
  // Counts exact occurrences of the path as the first key of a log line. This depends on the log's
  // spacing and on "path" coming first. Searching from at + 1 lets every line be found.
  const std::string needle = "{\"path\": \"" + std::string(path) + "\",";
  int count = 0;
  for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace testing
