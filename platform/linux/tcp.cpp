// TCP sockets over the BSD socket interface, with poll for waiting.
#include "platform/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, clamped at 0. A passed deadline therefore makes poll
// return at once instead of passing a negative value, which would wait without limit.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// True when fd is ready; false on the time-out or when the cancel waker fired.
bool wait_fd(int fd, short events, int timeout_ms, const SocketWaker* cancel = nullptr) {
  // Without a waker only the first entry is passed to poll.
  pollfd p[2] = {{fd, events, 0}, {cancel ? cancel->handle() : -1, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, cancel ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // Cancellation wins over readiness seen in the same poll, and ECANCELED lets callers tell it
    // apart from a time-out. The waker's byte is not read here, so later waits on the same waker
    // also end at once until someone drains it.
    if (n > 0 && cancel && (p[1].revents & POLLIN)) {
      errno = ECANCELED;
      return false;
    }
    // A positive count also covers error or hang-up on fd; the caller's next socket call reports
    // those.
    return n > 0;
  }
}

void apply(int fd, const TcpSocket::Options& o) {
  if (o.linger_off) {
    linger l{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  // Zero or negative buffer sizes leave the system defaults in place.
  if (o.send_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &o.send_buffer, sizeof o.send_buffer);
  if (o.receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &o.receive_buffer, sizeof o.receive_buffer);
  if (o.no_delay) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

}  // namespace

TcpSocket::~TcpSocket() { close(); }
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Resolves host for any address family and tries each result in order, until one connects, the
// cancel waker fires or the list ends. One deadline covers all attempts, so later addresses get
// only the time left. err ends as 0 on success or the last failure. The socket returned is
// blocking.
TcpSocket TcpSocket::connect_to(const std::string& host, std::uint16_t port, const Options& options, int timeout_ms,
                                int* error, const SocketWaker* cancel) {
  int dummy = 0;
  // Without an error pointer, error codes land in a local and are dropped.
  int& err = error ? *error : dummy;
  err = 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  // An empty host and a failed lookup are both reported as EHOSTUNREACH; getaddrinfo's own code is
  // not kept.
  if (host.empty() || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
    err = EHOSTUNREACH;
    return {};
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  TcpSocket result;
  for (addrinfo* a = list; a && !result.valid() && err != ECANCELED; a = a->ai_next) {
    // Non-blocking so that connect can be bounded by poll instead of the system's connect
    // time-out.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    apply(fd, options);
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    // The connect is in progress: writability means the attempt has finished, and SO_ERROR says
    // whether it succeeded.
    if (rc != 0 && errno == EINPROGRESS) {
      if (wait_fd(fd, POLLOUT, remaining_ms(deadline), cancel)) {
        int so = 0;
        socklen_t len = sizeof so;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
        rc = so == 0 ? 0 : -1;
        errno = so;
      } else if (errno != ECANCELED) {
        errno = ETIMEDOUT;
      }
    }
    if (rc == 0) {
      result = TcpSocket(fd);
      // Handed back in blocking mode. send_some and receive pass MSG_DONTWAIT, so they do not
      // block either way.
      result.set_non_blocking(false);
    } else {
      err = errno;
      ::close(fd);
    }
  }
  ::freeaddrinfo(list);
  return result;
}

// IPv4 only, on every interface or only on 127.0.0.1. Port 0 lets the system choose, which
// local_port then reports. The listener is non-blocking, so accept_one returns an invalid socket
// when nothing is pending.
TcpSocket TcpSocket::listen_on(std::uint16_t port, bool loopback_only, int* error) {
  int dummy = 0;
  int& err = error ? *error : dummy;
  err = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    err = errno;
    return {};
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  // Backlog of 16 pending connections.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    err = errno;
    ::close(fd);
    return {};
  }
  return TcpSocket(fd);
}

// Returns 0 for an invalid socket, a failed lookup or a family other than IPv4 or IPv6.
std::uint16_t TcpSocket::local_port() const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

TcpSocket TcpSocket::accept_one() {
  if (fd_ < 0) return {};
  // Accepted sockets are non-blocking and close-on-exec, unlike the blocking socket connect_to
  // returns.
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return fd < 0 ? TcpSocket() : TcpSocket(fd);
}

void TcpSocket::set_non_blocking(bool on) {
  if (fd_ < 0) return;
  const int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// Returns bytes sent, 0 when the send buffer is full, and -1 on error or an invalid socket.
// MSG_NOSIGNAL turns a broken connection into EPIPE instead of SIGPIPE.
long TcpSocket::send_some(const void* data, std::size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// Waits only when the buffer is full, under one deadline for the whole buffer. Returns false on
// error, time-out or cancel (errno ECANCELED). A size of 0 returns true without sending.
bool TcpSocket::send_all(const void* data, std::size_t size, int timeout_ms, const SocketWaker* cancel) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const long n = send_some(p, size);
    if (n < 0) return false;
    if (n == 0 && !wait_fd(fd_, POLLOUT, remaining_ms(deadline), cancel)) return false;
    // After a successful wait n is 0, so nothing advances and the loop sends again.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Returns byte count, 0 when the peer closed, -2 on time-out or no data, and -1 on error or an
// invalid socket. A negative timeout_ms waits without limit, since it goes to poll unchanged.
// There is no cancel here.
long TcpSocket::receive(void* data, std::size_t size, int timeout_ms) {
  if (fd_ < 0) return -1;
  if (!wait_fd(fd_, POLLIN, timeout_ms)) return -2;
  for (;;) {
    const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // Data can vanish between poll and recv; that case is reported like a time-out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    return -1;
  }
}

// Ends both directions while keeping the descriptor, which close() still has to release.
void TcpSocket::shutdown_both() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

SocketWaker::SocketWaker() {
  // If the pipe cannot be made, both ends are -1, and wake and drain then do nothing.
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

SocketWaker::~SocketWaker() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void SocketWaker::wake() {
  const char c = 1;
  // The pipe is non-blocking: when it is full the write fails, but the pipe is already readable,
  // so the wake is still seen.
  if (fds_[1] >= 0) [[maybe_unused]] auto n = ::write(fds_[1], &c, 1);
}

bool SocketWaker::drain() {
  char buf[64];
  bool any = false;
  while (fds_[0] >= 0 && ::read(fds_[0], buf, sizeof buf) > 0) any = true;
  return any;
}

// Entries with no socket get descriptor -1, which poll skips, so their flags stay false. Flags are
// reset first so stale results never survive a time-out. Returns false on time-out or poll error.
// Returns true when anything, the waker included, is ready, so true with no flags set means a
// wake.
bool wait_sockets(std::vector<SocketWait>& sockets, SocketWaker* waker, int timeout_ms) {
  std::vector<pollfd> fds;
  fds.reserve(sockets.size() + 1);
  for (auto& s : sockets) {
    short events = 0;
    if (s.want_read) events |= POLLIN;
    if (s.want_write) events |= POLLOUT;
    fds.push_back({s.socket ? s.socket->handle() : -1, events, 0});
    s.readable = s.writable = s.failed = false;
  }
  if (waker) fds.push_back({waker->handle(), POLLIN, 0});
  int n;
  do {
    // After EINTR the full timeout_ms starts over.
    n = ::poll(fds.data(), fds.size(), timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].readable = (fds[i].revents & POLLIN) != 0;
    sockets[i].writable = (fds[i].revents & POLLOUT) != 0;
    sockets[i].failed = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  // Drained so that the next call blocks again until a new wake.
  if (waker && (fds.back().revents & POLLIN)) waker->drain();
  return true;
}

}  // namespace platform
