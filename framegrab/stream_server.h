// The built-in server: serves the live stream to players over HTTP on the
// configured port, at most 50 at a time. A plain GET gets the stream as an ASF
// file that never ends; players speaking the framed streaming dialect
// ("Pragma: xPlayStrm=1") get it in "$H"/"$D" packets. Players that join start
// at the latest key frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framegrab/tcp_push.h"
#include "framegrab/wm_encoder.h"
#include "platform/tcp.h"

namespace framix {

class StreamServer : public StreamSink {
 public:
  StreamServer();
  ~StreamServer() override;
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  // Listens on every interface; 0 or a negative system error code.
  int open(std::uint16_t port, int max_clients = 50, bool loopback_only = false);
  void close();
  std::uint16_t port() const { return port_; }
  int clients() const { return client_count_.load(); }

  void on_header(const std::uint8_t* data, std::size_t size) override;
  void on_data_unit(CNSSBuffer* unit, bool starts_key_frame) override;
  void on_end_writing() override;

  static constexpr std::size_t kClientQueueLimit = 16 << 20;
  static constexpr std::size_t kBacklogLimit = 16 << 20;

 private:
  struct Client;
  void run();
  void start_client(Client& c);

  platform::TcpSocket listener_;
  platform::SocketWaker waker_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> client_count_{0};
  int max_clients_ = 50;
  std::uint16_t port_ = 0;

  std::mutex mutex_;  // everything below
  Bytes header_;
  std::vector<Bytes> backlog_;  // units since the latest key frame
  std::size_t backlog_bytes_ = 0;
  bool backlog_valid_ = false;
  std::vector<std::unique_ptr<Client>> clients_;
  std::uint32_t sequence_ = 0;
  bool ended_ = false;
};

}  // namespace framix
