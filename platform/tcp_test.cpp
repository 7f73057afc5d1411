/*
 * Exercises the TCP layer over loopback: a round trip with a peer close, failing connects, a waker
 * ending a wait, and a cancel waker ending a connect that gets no answer. Listeners use port 0 on
 * loopback only, so each test gets a free port and nothing outside the machine can reach it.
 */
#include "platform/tcp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>
#include <thread>

namespace {

using platform::TcpSocket;

TEST(FramixNet, LoopbackRoundTripAndPeerClose) {
  auto listener = TcpSocket::listen_on(0, true);
  ASSERT_TRUE(listener.valid());
  const auto port = listener.local_port();
  ASSERT_NE(port, 0);

  int error = 0;
  auto client = TcpSocket::connect_to("127.0.0.1", port, {.no_delay = true}, 2000, &error);
  ASSERT_TRUE(client.valid()) << error;

  std::vector<platform::SocketWait> waits{{.socket = &listener, .want_read = true}};
  // The listener becoming readable means a connection waits, so accept_one after it returns a
  // valid socket.
  ASSERT_TRUE(platform::wait_sockets(waits, nullptr, 2000));
  auto server = listener.accept_one();
  ASSERT_TRUE(server.valid());

  const std::string hello = "hello, push";
  ASSERT_TRUE(client.send_all(hello.data(), hello.size(), 1000));
  char buf[64];
  std::string got;
  // receive may return fewer bytes than were sent, so the loop gathers until the whole text is in.
  while (got.size() < hello.size()) {
    const long n = server.receive(buf, sizeof buf, 1000);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, hello);

  EXPECT_EQ(server.receive(buf, sizeof buf, 0), -2);  // nothing waiting
  client.shutdown_both();
  client.close();
  // With the client shut down and closed, receive returns 0, the peer-closed result, rather than
  // -2.
  EXPECT_EQ(server.receive(buf, sizeof buf, 1000), 0);
}

TEST(FramixNet, RefusedAndUnresolvableConnectionsFail) {
  auto listener = TcpSocket::listen_on(0, true);
  const auto port = listener.local_port();
  // Closing the listener frees its port, so nothing listens there and the connect is refused with
  // a nonzero error.
  listener.close();
  int error = 0;
  EXPECT_FALSE(TcpSocket::connect_to("127.0.0.1", port, {}, 1000, &error).valid());
  EXPECT_NE(error, 0);
  // An empty host cannot be resolved; only the failure is checked, not the error.
  EXPECT_FALSE(TcpSocket::connect_to("", port, {}, 1000, &error).valid());
}

TEST(FramixNet, WakerInterruptsAWait) {
  platform::SocketWaker waker;
  std::vector<platform::SocketWait> none;
  std::thread t([&] { waker.wake(); });
  EXPECT_TRUE(platform::wait_sockets(none, &waker, 5000));
  t.join();
  // The second, short wait times out, so the earlier wake does not stay pending here, unlike a
  // cancel waker passed to connect_to.
  EXPECT_FALSE(platform::wait_sockets(none, &waker, 10));
}

// A connect that gets no answer (the listener's accept queue is full) ends when
// the cancel waker fires, and a fired waker stays fired for the sends after it.
TEST(FramixNet, ACancelWakerEndsAConnectWithoutAnswer) {
  auto listener = TcpSocket::listen_on(0, true);
  std::vector<TcpSocket> queued;
  // Connections are never accepted, so the backlog fills; the first connect that gets no answer
  // within 300 ms ends the loop, and the assertion checks that this happened before 64.
  for (int i = 0; i < 64; ++i) {
    auto s = TcpSocket::connect_to("127.0.0.1", listener.local_port(), {}, 300);
    if (!s.valid()) break;
    queued.push_back(std::move(s));
  }
  ASSERT_LT(queued.size(), 64u);
  platform::SocketWaker cancel;
  std::thread t([&] { cancel.wake(); });
  int error = 0;
  // Without the waker this waits the whole minute.
  EXPECT_FALSE(TcpSocket::connect_to("127.0.0.1", listener.local_port(), {}, 60000, &error, &cancel).valid());
  EXPECT_EQ(error, ECANCELED);
  t.join();
  error = 0;
  // The waker was never drained, so a second connect with it fails at once with ECANCELED too.
  EXPECT_FALSE(TcpSocket::connect_to("127.0.0.1", listener.local_port(), {}, 60000, &error, &cancel).valid());
  EXPECT_EQ(error, ECANCELED);
}

}  // namespace
