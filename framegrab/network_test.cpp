// The live outputs over loopback: a push receiver records what the push
// connection sends, and players (FFmpeg's HTTP and framed-stream clients)
// decode the built-in server's stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "framegrab/credential.h"
#include "framegrab/tcp_push.h"
#include "framegrab/testing/fixtures.h"
#include "testing/temp_folder.h"
#include "framegrab/testing/media_probe.h"
#include "framegrab/wm_writer.h"
#include "platform/tcp.h"

namespace framix {
namespace {

using platform::TcpSocket;
using ::testing::TempFolder;
using testing::solid;

// Hands frames to a writer on a thread of its own until stopped.
class Feeder {
 public:
  // The pixels move into the thread's own copy, so the caller's vector need not outlive the
  // Feeder. Each frame's answer is ignored, and the pause follows the writer's frame time.
  Feeder(CwmWriter& w, std::vector<std::uint8_t> px, unsigned width, unsigned height)
      : thread_([this, &w, px = std::move(px), width, height] {
          while (!stop_) {
            w.image(px.data(), width, height, 24, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(w.frame_ms()));
          }
        }) {}
  // The writer must outlive the Feeder: the destructor only stops and joins the thread.
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before thread_, so it is already initialised when the thread first reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TcpSocket accept_within(TcpSocket& listener, int ms) {
  std::vector<platform::SocketWait> waits{{.socket = &listener, .want_read = true}};
  // Waits at most ms for the listener to become readable; on a time-out it returns an invalid
  // socket.
  if (!platform::wait_sockets(waits, nullptr, ms)) return {};
  return listener.accept_one();
}

bool read_exact(TcpSocket& s, std::uint8_t* out, std::size_t n, int ms = 5000) {
  std::size_t got = 0;
  // A receive may return fewer bytes than asked, so it loops. Zero (peer closed) or a negative
  // value ends it with false.
  while (got < n) {
    const long r = s.receive(out + got, n - got, ms);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

std::string read_request(TcpSocket& s) {
  std::string text;
  char c;
  // Reads one byte at a time so no byte after the blank line is taken from the socket. It stops at
  // 4096 characters or a failed receive and returns whatever arrived.
  while (text.find("\r\n\r\n") == std::string::npos && text.size() < 4096) {
    if (s.receive(&c, 1, 5000) != 1) break;
    text += c;
  }
  return text;
}

std::uint16_t free_port() {
  // Listening on port 0 gets a port from the system, and the listener closes on return. Another
  // process may take the port before the caller binds it.
  auto l = TcpSocket::listen_on(0, true);
  return l.local_port();
}

TEST(PushPacket, FramingFieldsAndRequestText) {
  const std::vector<std::uint8_t> unit(70000, 0xAB);
  const auto d = CTCPPush::packet('D', unit.data(), unit.size(), 0x12345678);
  // 70000 payload bytes plus the 12-byte head make 70012.
  ASSERT_EQ(d.size(), 70012u);
  const std::uint8_t head[12] = {'$', 'D', 0x78, 0x11, 0x78, 0x56, 0x34, 0x12, 0, 0, 0x78, 0x11};  // 70008 % 65536 = 4472
  EXPECT_EQ(std::memcmp(d.data(), head, 12), 0);
  EXPECT_EQ(d[12], 0xAB);
  const std::uint8_t payload[3] = {1, 2, 3};
  const auto h = CTCPPush::packet('H', payload, 3, 0x12345678);
  const std::uint8_t hhead[12] = {'$', 'H', 11, 0, 0, 0, 0, 0, 0, 0x0C, 11, 0};
  EXPECT_EQ(std::memcmp(h.data(), hhead, 12), 0);
  // The request must match byte for byte, including the blank line that ends it.
  EXPECT_EQ(CTCPPush::request_text("abc", "server.example"),
            "PUT / HTTP/1.0\r\nUser-Agent: wmWriter/6.0.1.5\r\nUser-Authorization: abc\r\nHost: server.example\r\n"
            "Pragma: no-cache\r\nPragma: features=\"broadcast,playlist\"\r\nContent-Type: application/x-mms-framed\r\n\r\n");
}

CConfig push_settings(const TempFolder& dir, std::uint16_t port) {
  CConfig c(dir.file("Framix.ini"));
  c.push_enabled = true;
  c.push_host = u"127.0.0.1";
  c.push_port = port;
  c.push_login = u"user";
  // The password goes through set_password rather than a plain field.
  c.set_password(u"secret");
  return c;
}

// A listener that takes no more connections: its accept queue is full, so a
// new connect waits for an answer that never comes.
struct FullListener {
  TcpSocket listener = TcpSocket::listen_on(0, true);
  std::vector<TcpSocket> queued;
  FullListener() {
    // Connects until one fails within 300 ms, at most 64 times. Every socket that succeeds is kept
    // open so its queue slot stays taken.
    for (int i = 0; i < 64; ++i) {
      auto s = TcpSocket::connect_to("127.0.0.1", listener.local_port(), {}, 300);
      if (!s.valid()) return;
      queued.push_back(std::move(s));
    }
  }
};

TEST(Push, StopEndsAConnectThatHangs) {
  TempFolder dir;
  FullListener full;
  // Fewer than 64 connects succeeding proves the queue really filled up.
  ASSERT_LT(full.queued.size(), 64u);
  CwmWriter w;
  // No start delay, so the first frame is taken at once.
  w.start_delay_ms = 0;
  ASSERT_EQ(w.start(push_settings(dir, full.listener.local_port())), 0);
  const auto px = solid(640, 360, 24, 0, 0, 0);
  ASSERT_EQ(w.image(px.data(), 640, 360, 24, 0), kAccepted);  // opens the push connection
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    w.stop();
    stopped = true;
  });
  // The connect's own time-out is 10 s: a stop that waits for it never gets here in time.
  for (int i = 0; i < 500 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The join waits for the stop either way, so a failing run ends only after the connect's own
  // time-out.
  EXPECT_TRUE(stopped);
  stopper.join();
}

TEST(Push, ReceiverGetsTheRequestThenAHeaderPacketAndDataPackets) {
  TempFolder dir;
  auto listener = TcpSocket::listen_on(0, true);
  CwmWriter w;
  w.start_delay_ms = 0;
  ASSERT_EQ(w.start(push_settings(dir, listener.local_port())), 0);
  Feeder feeder(w, solid(640, 360, 24, 200, 100, 50), 640, 360);

  auto peer = accept_within(listener, 5000);
  ASSERT_TRUE(peer.valid());
  // The expected request carries the credential that push_credential builds from the same login
  // and password.
  EXPECT_EQ(read_request(peer), CTCPPush::request_text(push_credential(u"user", u"secret"), "127.0.0.1"));
  const std::string reply = "HTTP/1.0 200 OK\r\nServer: test\r\n\r\n";
  // An HTTP/1.0 200 reply lets the pusher go on to send packets.
  ASSERT_TRUE(peer.send_all(reply.data(), reply.size(), 1000));

  std::uint8_t head[12];
  ASSERT_TRUE(read_exact(peer, head, 12));
  EXPECT_EQ(head[0], '$');
  EXPECT_EQ(head[1], 'H');
  const unsigned length = head[2] | (head[3] << 8);
  // The length sits little-endian in bytes 2 and 3 and is repeated in bytes 10 and 11.
  EXPECT_EQ(head[10] | (head[11] << 8), length);
  EXPECT_EQ(head[4] | head[5] | head[6] | head[7] | head[8], 0);
  EXPECT_EQ(head[9], 0x0C);
  // The length counts eight of the twelve head bytes, so length - 8 payload bytes follow the head.
  std::vector<std::uint8_t> header(length - 8);
  ASSERT_TRUE(read_exact(peer, header.data(), header.size()));
  const std::uint8_t asf_header_guid[4] = {0x30, 0x26, 0xB2, 0x75};
  // The header payload must begin with the leading bytes of the named GUID.
  EXPECT_EQ(std::memcmp(header.data(), asf_header_guid, 4), 0);

  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(read_exact(peer, head, 12)) << i;
    EXPECT_EQ(head[0], '$');
    EXPECT_EQ(head[1], 'D');
    // Each data packet here has length 3208, so 3208 - 8 = 3200 unit bytes follow its head.
    EXPECT_EQ(head[2] | (head[3] << 8), 3208);
    EXPECT_EQ(head[8], 0);
    EXPECT_EQ(head[9], 0);
    EXPECT_EQ(head[10] | (head[11] << 8), 3208);
    std::vector<std::uint8_t> unit(3200);
    ASSERT_TRUE(read_exact(peer, unit.data(), unit.size()));
    EXPECT_EQ(unit[0], 0x82);  // an ASF data packet
  }
}

TEST(Push, AnHttp11ReplyClosesTheConnection) {
  TempFolder dir;
  auto listener = TcpSocket::listen_on(0, true);
  CwmWriter w;
  w.start_delay_ms = 0;
  ASSERT_EQ(w.start(push_settings(dir, listener.local_port())), 0);
  Feeder feeder(w, solid(640, 360, 24, 0, 0, 0), 640, 360);
  auto peer = accept_within(listener, 5000);
  ASSERT_TRUE(peer.valid());
  read_request(peer);
  const std::string reply = "HTTP/1.1 200 OK\r\n\r\n";
  ASSERT_TRUE(peer.send_all(reply.data(), reply.size(), 1000));
  char c;
  // A receive of 0 is an orderly close that comes before any packet.
  EXPECT_EQ(peer.receive(&c, 1, 5000), 0);  // closed by the pusher, nothing sent
}

TEST(Push, ReconnectsEveryFiveSecondsWhileFramesArrive) {
  TempFolder dir;
  auto listener = TcpSocket::listen_on(0, true);
  testing::FakeClock clock;
  // The writer reads time from the fake clock, so the five-second rule is tested without real
  // waiting.
  CwmWriter w([&] { return clock(); });
  w.start_delay_ms = 0;
  ASSERT_EQ(w.start(push_settings(dir, listener.local_port())), 0);
  const auto px = solid(640, 360, 24, 0, 0, 0);
  std::atomic<int> accepted{0};
  std::atomic<bool> done{false};
  std::thread server([&] {
    while (!done) {
      auto peer = accept_within(listener, 50);
      if (peer.valid()) ++accepted;  // and closed at once: the pusher must try again later
    }
  });
  auto frame = [&] {
    // Waits up to 500 ms for the previous frame to leave the queue, so the new one is accepted
    // rather than refused as still queued.
    for (int i = 0; i < 100 && w.frame_queued(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(w.image(px.data(), 640, 360, 24, 0), kAccepted);
  };
  // Gives the writer's thread and the accepting thread time to act on an attempt.
  auto settle = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };
  frame();  // first attempt
  settle();
  EXPECT_EQ(accepted, 1);
  // Four more frames at one-second steps end four seconds after the first attempt, too soon for
  // another.
  for (int s = 1; s < 5; ++s) {
    clock.now += 1000;
    frame();
  }
  settle();
  EXPECT_EQ(accepted, 1);
  clock.now += 1000;  // five seconds on
  frame();
  settle();
  EXPECT_EQ(accepted, 2);
  // Attempts are made only when frames arrive, so time passing alone brings none.
  clock.now += 20000;  // time passes without frames: no attempt
  settle();
  EXPECT_EQ(accepted, 2);
  done = true;
  server.join();
}

TEST(BuiltInServer, PlayersDecodeTheLiveStream) {
  TempFolder dir;
  CConfig c(dir.file("Framix.ini"));
  c.server_enabled = true;
  c.server_port = free_port();
  CwmWriter w;
  w.start_delay_ms = 0;
  ASSERT_EQ(w.start(c), 0);
  // The writer reports the port it is listening on, which must be the configured one.
  ASSERT_EQ(w.server_port(), c.server_port);
  Feeder feeder(w, solid(640, 360, 24, 255, 0, 0), 640, 360);  // blue
  // Lets the stream run for a while before the players connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  const std::string port = std::to_string(c.server_port);
  for (const std::string& url : {"http://127.0.0.1:" + port + "/", "mmsh://127.0.0.1:" + port + "/"}) {
    const auto media = testing::probe_media(url, 3, 15000);
    ASSERT_TRUE(media.opened) << url;
    bool video = false;
    // Any one stream matching codec and size is enough.
    for (const auto& s : media.streams) video |= s.codec == "wmv2" && s.width == 640 && s.height == 360;
    EXPECT_TRUE(video) << url;
    ASSERT_FALSE(media.pictures.empty()) << url;
    // Samples the centre pixel of the last decoded picture.
    EXPECT_LT(testing::colour_distance(media.pictures.back(), 640, 320, 180, 255, 0, 0), 24) << url;
  }
}

TEST(BuiltInServer, APortInUseFailsTheStartAndSaysWhich) {
  TempFolder dir;
  auto taken = TcpSocket::listen_on(0, false);
  ASSERT_TRUE(taken.valid());
  CConfig c(dir.file("Framix.ini"));
  c.server_enabled = true;
  c.server_port = taken.local_port();
  CwmWriter w;
  ::testing::internal::CaptureStderr();
  // A taken port fails the whole start with the negated errno.
  EXPECT_EQ(w.start(c), -EADDRINUSE);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("the built-in server cannot listen on port " + std::to_string(c.server_port)), std::string::npos)
      << log;
}

TEST(BuiltInServer, RefusesWhatIsNoPlayRequest) {
  StreamServer server;
  // Opens on a system-chosen port, read back through port().
  ASSERT_EQ(server.open(0, 50, true), 0);
  auto s = TcpSocket::connect_to("127.0.0.1", server.port(), {}, 2000);
  ASSERT_TRUE(s.valid());
  const std::string request = "POST / HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(s.send_all(request.data(), request.size(), 1000));
  char buf[64] = {};
  ASSERT_GT(s.receive(buf, sizeof buf - 1, 3000), 0);
  // rfind at position 0 checks that the reply starts with the 400 status line.
  EXPECT_EQ(std::string(buf).rfind("HTTP/1.0 400", 0), 0u);
}

}  // namespace
}  // namespace framix
