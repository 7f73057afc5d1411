// The loopback test server: one accept thread, one short-lived thread per connection.
#include "platform/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// State shared by the accept thread and the connection threads. mutex guards files, counts and
// connections, while running and drop are atomics read without the lock. files maps a request path
// to its body and content type.
struct HttpTestServer::Impl {
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> drop{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::map<std::string, std::pair<std::string, std::string>> files;
  std::map<std::string, int> counts;
  std::vector<std::thread> connections;

  // Serves one connection. It reads until the request head ends, 64 KiB arrive, 5 s pass with no
  // data or the peer closes, then answers from files by the request target and closes the socket.
  void handle(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // The target is the text between the first two blanks, so "GET /a.bin HTTP/1.1" gives
    // "/a.bin". A request line without two blanks yields an empty path, which is still counted.
    const std::size_t space = request.find(' ');
    const std::size_t end = request.find(' ', space + 1);
    std::string path = space == std::string::npos || end == std::string::npos
                           ? std::string()
                           : request.substr(space + 1, end - space - 1);
    std::string response;
    {
      std::lock_guard lock(mutex);
      // Each request is counted under its path before the lookup, so requests answered with 404
      // count too.
      ++counts[path];
      auto it = files.find(path);
      if (it == files.end()) {
        response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        response = "HTTP/1.0 200 OK\r\nContent-Type: " + it->second.second +
                   "\r\nContent-Length: " + std::to_string(it->second.first.size()) + "\r\nConnection: close\r\n\r\n";
        // A HEAD request gets the same headers, including the body's length, but no body.
        if (request.rfind("HEAD ", 0) != 0) response += it->second.first;
      }
    }
    for (std::size_t sent = 0; sent < response.size();) {
      // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE; a failed send
      // abandons the rest of the reply.
      const ssize_t n = send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Shutting down the write side first marks the end of the reply for the client before the
    // descriptor is closed.
    shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  // Polls with a 50 ms timeout, so clearing running ends the loop within about that time.
  void acceptLoop() {
    while (running) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      // With drop set, connections are accepted and closed at once, so clients see a connection
      // that gives no reply.
      if (drop) {
        ::close(fd);
        continue;
      }
      std::lock_guard lock(mutex);
      // Threads are kept rather than detached so that the destructor can join them.
      connections.emplace_back([this, fd] { handle(fd); });
    }
  }
};

HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>()) {}

// Stops the accept loop first so that no new threads are added, then joins the connection threads
// outside the lock, because handle itself takes the mutex.
HttpTestServer::~HttpTestServer() {
  impl_->running = false;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    connections.swap(impl_->connections);
  }
  for (auto& t : connections) t.join();
  if (impl_->listener >= 0) ::close(impl_->listener);
}

// Binds to the loopback address on port 0, so the kernel picks a free port, which getsockname then
// reads back.
bool HttpTestServer::start() {
  impl_->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(impl_->listener, 16) != 0 ||
      getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  impl_->port = ntohs(address.sin_port);
  impl_->running = true;
  impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
  return true;
}

std::uint16_t HttpTestServer::port() const { return impl_->port; }

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

void HttpTestServer::serve(const std::string& path, std::string body, const std::string& contentType) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path] = {std::move(body), contentType};
}

void HttpTestServer::setDropConnections(bool drop) { impl_->drop = drop; }

int HttpTestServer::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

}  // namespace platform
