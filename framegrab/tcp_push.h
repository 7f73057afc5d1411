// CTCPPush: the connection that pushes the live stream to a streaming server:
// an HTTP-style request with the credential, the server's "HTTP/1.0 200 OK",
// then the header packet ("$H") and one data packet ("$D") per data unit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"

namespace framix {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class CTCPPush {
 public:
  enum class State { closed, connecting, requested, streaming };

  CTCPPush(std::string host, std::uint16_t port, std::string credential, Bytes header);
  ~CTCPPush();
  CTCPPush(const CTCPPush&) = delete;
  CTCPPush& operator=(const CTCPPush&) = delete;

  // Starts connecting in the background; a pending connection counts as open.
  void open();
  void close();
  bool is_open() const;
  bool streaming() const { return state_.load() == State::streaming; }
  State state() const { return state_.load(); }

  // The header later connections (and this one, if it has not sent one) send.
  void set_header(Bytes header);
  // Sends one data unit as a data packet while streaming; never blocks. A peer
  // too slow to take the stream loses the connection (it is opened again later).
  void send_data_unit(const std::uint8_t* data, std::size_t size, std::uint32_t sample_time);

  static std::string request_text(const std::string& credential, const std::string& host);
  // A packet: '$', kind ('H' or 'D'), the framing fields, the payload.
  static std::vector<std::uint8_t> packet(char kind, const std::uint8_t* payload, std::size_t size,
                                          std::uint32_t sample_time);

  static constexpr std::size_t kReplyLimit = 16384;
  static constexpr std::size_t kQueueLimit = 8 << 20;

 private:
  void run();
  void finish();

  const std::string host_;
  const std::uint16_t port_;
  const std::string credential_;

  mutable std::mutex mutex_;  // header, queue, socket
  std::condition_variable wake_;
  Bytes header_;
  std::deque<std::vector<std::uint8_t>> queue_;
  std::size_t queued_bytes_ = 0;
  platform::TcpSocket socket_;
  platform::SocketWaker waker_;
  // Fired once by close and never drained, so that no connect, send or wait
  // of the thread outlives a stop.
  platform::SocketWaker cancel_;
  std::atomic<State> state_{State::closed};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace framix
