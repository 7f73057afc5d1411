// The push connection runs on a thread of its own: connect, request, reply,
// header, then data packets from a queue. Data units are queued whole, so a
// packet is either sent completely or the connection ends: the receiver never
// sees a torn packet.
#include "framegrab/tcp_push.h"

#include <cstdio>
#include <cstring>

namespace framix {
namespace {

// Both the connect and each send_all are bounded to 10 s.
constexpr int kConnectTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 10000;
// The short poll lets the reply and streaming loops recheck stop_ and state_.
constexpr int kPollMs = 200;

}  // namespace

CTCPPush::CTCPPush(std::string host, std::uint16_t port, std::string credential, Bytes header)
    : host_(std::move(host)), port_(port), credential_(std::move(credential)), header_(std::move(header)) {}

CTCPPush::~CTCPPush() { close(); }

std::string CTCPPush::request_text(const std::string& credential, const std::string& host) {
  return "PUT / HTTP/1.0\r\nUser-Agent: wmWriter/6.0.1.5\r\nUser-Authorization: " + credential + "\r\nHost: " + host +
         "\r\nPragma: no-cache\r\nPragma: features=\"broadcast,playlist\"\r\nContent-Type: "
         "application/x-mms-framed\r\n\r\n";
}

// The 12-byte head is '$', kind, a 16-bit little-endian length (payload + 8), a 32-bit
// little-endian time (0 for 'H'), byte 9 = 0x0C for 'H', then the length again. For 'D', 100
// bytes, time 5: 24 44 6C 00 05 00 00 00 00 00 6C 00, then the payload, 112 bytes in all.
std::vector<std::uint8_t> CTCPPush::packet(char kind, const std::uint8_t* payload, std::size_t size,
                                           std::uint32_t sample_time) {
  std::vector<std::uint8_t> out(12 + size);
  const auto length = static_cast<std::uint16_t>((size + 8) & 0xFFFF);
  const bool header = kind == 'H';
  out[0] = '$';
  out[1] = static_cast<std::uint8_t>(kind);
  out[2] = static_cast<std::uint8_t>(length);
  out[3] = static_cast<std::uint8_t>(length >> 8);
  const std::uint32_t time = header ? 0 : sample_time;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(time >> (8 * i));
  out[8] = 0;
  out[9] = header ? 0x0C : 0;
  out[10] = static_cast<std::uint8_t>(length);
  out[11] = static_cast<std::uint8_t>(length >> 8);
  if (size) std::memcpy(out.data() + 12, payload, size);
  return out;
}

void CTCPPush::open() {
  if (thread_.joinable()) return;
  // The state is set before the thread starts, so is_open is already true when open returns.
  state_ = State::connecting;
  thread_ = std::thread([this] { run(); });
}

void CTCPPush::close() {
  // Wakes each place the thread can block: connect and send_all through cancel_, socket waits
  // through waker_.
  stop_ = true;
  cancel_.wake();
  waker_.wake();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  state_ = State::closed;
}

bool CTCPPush::is_open() const { return state_.load() != State::closed; }

void CTCPPush::set_header(Bytes header) {
  std::lock_guard lock(mutex_);
  header_ = std::move(header);
}

// Units arriving before streaming starts are dropped. With 8 MiB already queued, the next packet
// sets closed instead; run's loop sees that, exits, and finish discards the queue.
void CTCPPush::send_data_unit(const std::uint8_t* data, std::size_t size, std::uint32_t sample_time) {
  if (!streaming()) return;
  auto p = packet('D', data, size, sample_time);
  {
    std::lock_guard lock(mutex_);
    if (queued_bytes_ + p.size() > kQueueLimit) {
      state_ = State::closed;  // the peer does not keep up; the thread ends the connection
    } else {
      queued_bytes_ += p.size();
      queue_.push_back(std::move(p));
    }
  }
  waker_.wake();
}

// Runs under the lock so set_header and the queue never see a half-closed connection.
void CTCPPush::finish() {
  std::lock_guard lock(mutex_);
  socket_.shutdown_both();
  socket_.close();
  queue_.clear();
  queued_bytes_ = 0;
  state_ = State::closed;
}

void CTCPPush::run() {
  platform::TcpSocket::Options options;
  options.send_buffer = 524288;
  options.receive_buffer = 16384;
  options.no_delay = true;
  options.linger_off = true;
  auto socket = platform::TcpSocket::connect_to(host_, port_, options, kConnectTimeoutMs, nullptr, &cancel_);
  if (!socket.valid() || stop_) {
    finish();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    socket_ = std::move(socket);
  }
  const std::string request = request_text(credential_, host_);
  // A single send_some must take the whole request; a short write ends the connection.
  if (socket_.send_some(request.data(), request.size()) != static_cast<long>(request.size())) {
    finish();
    return;
  }
  state_ = State::requested;

  // The reply: whatever the first read brings.
  std::vector<char> reply(kReplyLimit + 1, 0);
  long n = -2;
  std::vector<platform::SocketWait> reply_wait(1);
  // Repeats until a wait reports the socket readable and receive returns something other than -2,
  // or a stop.
  while (n == -2 && !stop_) {
    reply_wait[0] = {.socket = &socket_, .want_read = true};
    if (platform::wait_sockets(reply_wait, &waker_, kPollMs)) n = socket_.receive(reply.data(), kReplyLimit, 0);
  }
  if (n <= 0 || stop_) {
    finish();
    return;
  }
  float version = 0;
  // The reply must begin exactly with "HTTP/1.0 200 OK" in at least 15 bytes read.
  const bool good = n > 14 && std::strncmp(reply.data(), "HTTP/1.0 200 OK", 15) == 0 &&
                    std::sscanf(reply.data(), " HTTP/%f", &version) == 1;
  bool stream = false;
  {
    // The header is read under the lock because set_header may replace it at any time.
    std::unique_lock lock(mutex_);
    if (!good || !header_) {
      lock.unlock();
      finish();
      return;
    }
    if (header_->size() + 12 <= kReplyLimit) {
      const auto p = packet('H', header_->data(), header_->size(), 0);
      stream = socket_.send_all(p.data(), p.size(), kSendTimeoutMs, &cancel_);
      if (!stream) {
        lock.unlock();
        finish();
        return;
      }
    }
  }
  if (stream) state_ = State::streaming;

  std::vector<platform::SocketWait> waits(1);
  char scratch[4096];
  while (!stop_ && state_.load() != State::closed) {
    // The queue is moved out under the lock and sent outside it, so send_data_unit can keep
    // queuing during a slow send; queued_bytes_ drops as soon as packets are taken.
    std::vector<std::vector<std::uint8_t>> batch;
    {
      std::lock_guard lock(mutex_);
      while (!queue_.empty()) {
        queued_bytes_ -= queue_.front().size();
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    for (const auto& p : batch) {
      if (!socket_.send_all(p.data(), p.size(), kSendTimeoutMs, &cancel_)) {
        finish();
        return;
      }
    }
    waits[0] = {.socket = &socket_, .want_read = true};
    if (platform::wait_sockets(waits, &waker_, kPollMs) && (waits[0].readable || waits[0].failed)) {
      // The server says nothing more; anything readable now is its close.
      const long r = socket_.receive(scratch, sizeof scratch, 0);
      // 0 is the server's close and -1 an error; either one ends the stream.
      if (r == 0 || r == -1) break;
    }
  }
  finish();
}

}  // namespace framix
