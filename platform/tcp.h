// TCP sockets for the frame grabber's network outputs (the push connection and
// the built-in stream server), in place of the Windows socket classes: blocking
// or non-blocking streams, a listener, and a wait over several sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class SocketWaker;

class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  struct Options {
    int send_buffer = 0;     // bytes; 0 keeps the system's
    int receive_buffer = 0;  // bytes; 0 keeps the system's
    bool no_delay = false;   // Nagle off
    bool linger_off = true;  // close returns at once, unsent bytes go out in the background
  };

  // Resolves host (name or address) and connects within timeout_ms. On failure
  // the socket is invalid and *error holds the system error. A fired cancel
  // waker (never drained here) ends the wait at once with ECANCELED.
  static TcpSocket connect_to(const std::string& host, std::uint16_t port, const Options& options, int timeout_ms,
                              int* error = nullptr, const SocketWaker* cancel = nullptr);
  // Listens on every interface (or loopback only) on port; 0 picks a free port.
  static TcpSocket listen_on(std::uint16_t port, bool loopback_only, int* error = nullptr);

  bool valid() const { return fd_ >= 0; }
  std::uint16_t local_port() const;

  // A waiting connection, or an invalid socket when none waits.
  TcpSocket accept_one();
  void set_non_blocking(bool on);

  // Bytes taken (possibly fewer than size), 0 when nothing could be taken now
  // on a non-blocking socket, -1 on an error or a closed peer.
  long send_some(const void* data, std::size_t size);
  // Sends everything, waiting at most timeout_ms in all; a fired cancel waker
  // ends the wait at once.
  bool send_all(const void* data, std::size_t size, int timeout_ms, const SocketWaker* cancel = nullptr);
  // Bytes received; 0 when the peer closed; -1 on an error; -2 when nothing
  // arrived within timeout_ms (0: do not wait).
  long receive(void* data, std::size_t size, int timeout_ms);

  void shutdown_both();
  void close();
  int handle() const { return fd_; }

 private:
  explicit TcpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Wakes a thread blocked in wait_sockets from another thread.
class SocketWaker {
 public:
  SocketWaker();
  ~SocketWaker();
  SocketWaker(const SocketWaker&) = delete;
  SocketWaker& operator=(const SocketWaker&) = delete;
  void wake();
  // Clears pending wake-ups; true when there was one. A waker used to cancel
  // is never drained: it stays fired.
  bool drain();
  int handle() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

struct SocketWait {
  const TcpSocket* socket = nullptr;
  bool want_read = false;
  bool want_write = false;
  // Results.
  bool readable = false;
  bool writable = false;
  bool failed = false;  // error or hang-up
};

// Waits until one of the sockets is ready or the waker fires (when given), at
// most timeout_ms (-1: no limit). Returns false when interrupted by nothing but
// the time-out.
bool wait_sockets(std::vector<SocketWait>& sockets, SocketWaker* waker, int timeout_ms);

}  // namespace platform
