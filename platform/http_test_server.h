// For tests: an HTTP/1.0 server on loopback in a thread of its own, serving
// files given as bytes, counting requests, and able to drop connections at
// once (a stream that never starts). Stops when destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  // Listens on 127.0.0.1 on a free port.
  bool start();
  std::uint16_t port() const;
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port><path>"

  // Serves `body` at `path` with the content type; other paths get 404.
  void serve(const std::string& path, std::string body, const std::string& contentType);
  // Closes every connection at once without an answer.
  void setDropConnections(bool drop);
  // Requests for `path` so far.
  int requests(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
