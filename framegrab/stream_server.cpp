// One thread serves every player: it accepts, reads the request, and writes
// each player's queue without blocking. A player whose queue grows past its
// limit is dropped rather than slowing the recording down.
#include "framegrab/stream_server.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace framix {
namespace {

constexpr std::size_t kRequestLimit = 8192;
constexpr auto kRequestTimeout = std::chrono::seconds(10);  // a silent connection gives its place up

bool has_line(const std::string& request, const char* needle) {
  std::string lower = request;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find(needle) != std::string::npos;
}

// Wraps the bytes in a shared, immutable buffer, so one data unit can sit in the backlog and in
// many clients' queues without a copy for each.
Bytes make_bytes(std::vector<std::uint8_t> v) { return std::make_shared<const std::vector<std::uint8_t>>(std::move(v)); }

Bytes make_bytes(const std::string& s) { return make_bytes(std::vector<std::uint8_t>(s.begin(), s.end())); }

}  // namespace

// The state of one player connection; run and the callbacks touch it only while holding mutex_.
struct StreamServer::Client {
  platform::TcpSocket socket;
  std::string request;
  std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
  bool started = false;      // reply sent, receives the stream
  bool framed = false;       // "$H"/"$D" packets
  bool close_after = false;  // ends once its queue is written
  std::deque<Bytes> queue;
  std::size_t offset = 0;  // into queue.front()
  std::size_t queued = 0;
  bool dead = false;

  // The buffer that crosses kClientQueueLimit (16 MiB) is still queued, but the client is marked
  // dead, later pushes are ignored, and run removes it on its next pass.
  void push(Bytes b) {
    if (dead) return;
    queued += b->size();
    queue.push_back(std::move(b));
    if (queued > kClientQueueLimit) dead = true;
  }
};

StreamServer::StreamServer() = default;
StreamServer::~StreamServer() { close(); }

// Calls close first so that reopening joins the old thread. Returns -1 when listening fails
// without an error code. port_ is read back from the socket, so asking for port 0 reports the port
// the system picked.
int StreamServer::open(std::uint16_t port, int max_clients, bool loopback_only) {
  close();
  int error = 0;
  listener_ = platform::TcpSocket::listen_on(port, loopback_only, &error);
  if (!listener_.valid()) return -(error ? error : 1);
  port_ = listener_.local_port();
  max_clients_ = max_clients;
  stop_ = false;
  ended_ = false;
  thread_ = std::thread([this] { run(); });
  return 0;
}

// stop_ is set before the wake so that run's wait returns and its loop exits; the join comes
// before the clears so the thread no longer uses the clients.
void StreamServer::close() {
  stop_ = true;
  waker_.wake();
  if (thread_.joinable()) thread_.join();
  listener_.close();
  std::lock_guard lock(mutex_);
  clients_.clear();
  client_count_ = 0;
  backlog_.clear();
  backlog_bytes_ = 0;
  backlog_valid_ = false;
  header_.reset();
}

// A new header voids the backlog, and backlog_valid_ stays false, so no unit is stored for joining
// players until the next key frame.
void StreamServer::on_header(const std::uint8_t* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  header_ = make_bytes(std::vector<std::uint8_t>(data, data + size));
  backlog_.clear();
  backlog_bytes_ = 0;
  backlog_valid_ = false;
}

// Each unit is copied once. On a key frame the backlog is reset first, so a valid backlog always
// begins with a key frame.
void StreamServer::on_data_unit(CNSSBuffer* unit, bool starts_key_frame) {
  Bytes raw = make_bytes(std::vector<std::uint8_t>(unit->buffer(), unit->buffer() + unit->length()));
  {
    std::lock_guard lock(mutex_);
    if (starts_key_frame) {
      backlog_.clear();
      backlog_bytes_ = 0;
      backlog_valid_ = true;
    }
    if (backlog_valid_) {
      backlog_.push_back(raw);
      backlog_bytes_ += raw->size();
      if (backlog_bytes_ > kBacklogLimit) {  // wait for the next key frame
        backlog_.clear();
        backlog_bytes_ = 0;
        backlog_valid_ = false;
      }
    }
    Bytes framed;
    // Each unit takes a number even when no player is connected, so the backlog's numbers stay
    // consecutive for start_client.
    const std::uint32_t seq = sequence_++;
    for (auto& c : clients_) {
      if (!c->started) continue;
      if (c->framed) {
        // The framed packet is built on first need and shared by every framed client.
        if (!framed) framed = make_bytes(CTCPPush::packet('D', raw->data(), raw->size(), seq));
        c->push(framed);
      } else {
        c->push(raw);
      }
    }
  }
  // The wake happens after the lock is released; run then rebuilds its wait list and asks to write
  // to clients whose queues now hold data.
  waker_.wake();
}

// Each client drains what it has queued and then closes. ended_ makes later requests get 503 until
// open runs again.
void StreamServer::on_end_writing() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    for (auto& c : clients_) c->close_after = true;
    header_.reset();
    backlog_.clear();
    backlog_bytes_ = 0;
    backlog_valid_ = false;
  }
  waker_.wake();
}

// Called with the lock held, once the request is complete.
void StreamServer::start_client(Client& c) {
  const std::string& r = c.request;
  // Once writing has ended, any request gets 503; otherwise a request that does not start with
  // "GET " gets 400.
  if (r.rfind("GET ", 0) != 0 || ended_) {
    c.push(make_bytes(std::string(ended_ ? "HTTP/1.0 503 Service Unavailable\r\n\r\n" : "HTTP/1.0 400 Bad Request\r\n\r\n")));
    c.close_after = true;
    return;
  }
  if (!header_) {
    c.push(make_bytes(std::string("HTTP/1.0 503 Service Unavailable\r\n\r\n")));
    c.close_after = true;
    return;
  }
  const bool play = has_line(r, "xplaystrm=1");
  const bool describe = !play && has_line(r, "user-agent: nsplayer");
  const char* common = "Server: Framix\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nPragma: features=\"broadcast\"\r\n";
  if (describe) {
    c.push(make_bytes(std::string("HTTP/1.0 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n") + common +
                      "\r\n"));
    c.push(make_bytes(CTCPPush::packet('H', header_->data(), header_->size(), 0)));
    c.close_after = true;
    return;
  }
  c.framed = play;
  c.push(make_bytes(std::string("HTTP/1.0 200 OK\r\nContent-Type: ") +
                    (play ? "application/x-mms-framed" : "video/x-ms-asf") + "\r\n" + common + "\r\n"));
  c.push(play ? make_bytes(CTCPPush::packet('H', header_->data(), header_->size(), 0)) : header_);
  // The backlog units were numbered consecutively up to sequence_ - 1. With sequence_ = 10 and 3
  // units, they get 7, 8 and 9, the same numbers on_data_unit gave them.
  std::uint32_t seq = sequence_ - static_cast<std::uint32_t>(backlog_.size());
  for (const auto& b : backlog_) c.push(play ? make_bytes(CTCPPush::packet('D', b->data(), b->size(), seq++)) : b);
  // The whole start runs under the lock, so no live unit can slip in between the backlog and the
  // first unit on_data_unit pushes.
  c.started = true;
}

// Each pass snapshots the sockets under the lock, waits without it, then handles results under the
// lock. waits[0] is the listener, and waits[i + 1] belongs to order[i].
void StreamServer::run() {
  std::vector<platform::SocketWait> waits;
  std::vector<Client*> order;
  char buf[4096];
  while (!stop_) {
    waits.clear();
    order.clear();
    waits.push_back({.socket = &listener_, .want_read = true});
    {
      std::lock_guard lock(mutex_);
      for (auto& c : clients_) {
        waits.push_back({.socket = &c->socket, .want_read = true, .want_write = !c->queue.empty()});
        order.push_back(c.get());
      }
    }
    platform::wait_sockets(waits, &waker_, 500);
    if (stop_) break;
    std::lock_guard lock(mutex_);
    if (waits[0].readable) {
      // Accepts until none are pending. A client past max_clients gets 503 and is closed. New
      // clients are not in order, so they are first served on the next pass.
      for (auto s = listener_.accept_one(); s.valid(); s = listener_.accept_one()) {
        auto c = std::make_unique<Client>();
        c->socket = std::move(s);
        if (static_cast<int>(clients_.size()) >= max_clients_) {
          c->push(make_bytes(std::string("HTTP/1.0 503 Service Unavailable\r\n\r\n")));
          c->close_after = true;
        }
        clients_.push_back(std::move(c));
      }
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      Client& c = *order[i];
      const auto& w = waits[i + 1];
      // A failed socket is read too, so the receive reports the error and marks the client dead.
      if (w.readable || w.failed) {
        const long n = c.socket.receive(buf, sizeof buf, 0);
        if (n == 0 || n == -1) {
          c.dead = true;
        } else if (n > 0 && !c.started && !c.close_after) {
          c.request.append(buf, static_cast<std::size_t>(n));
          if (c.request.find("\r\n\r\n") != std::string::npos) {
            start_client(c);
          } else if (c.request.size() > kRequestLimit) {
            c.dead = true;
          }
        }
      }
      // Writes until the socket takes nothing more. When n is 0 the rest waits for the next
      // writable pass.
      while (!c.dead && !c.queue.empty()) {
        const auto& front = *c.queue.front();
        const long n = c.socket.send_some(front.data() + c.offset, front.size() - c.offset);
        if (n < 0) c.dead = true;
        if (n <= 0) break;
        c.offset += static_cast<std::size_t>(n);
        if (c.offset == front.size()) {
          c.queued -= front.size();
          c.queue.pop_front();
          c.offset = 0;
        }
      }
      if (c.close_after && c.queue.empty()) c.dead = true;
      if (!c.started && !c.close_after && std::chrono::steady_clock::now() - c.accepted > kRequestTimeout) c.dead = true;
    }
    // The socket is shut down before the unique_ptr destroys the Client.
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [](const std::unique_ptr<Client>& c) {
                                    if (c->dead) c->socket.shutdown_both();
                                    return c->dead;
                                  }),
                   clients_.end());
    // Published atomically so that clients() can read it without the lock.
    client_count_ = static_cast<int>(clients_.size());
  }
}

}  // namespace framix
