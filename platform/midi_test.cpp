// MIDI output through RtMidi to a real JACK server (dummy back end) started by
// the test, read back on a JACK input port; and no destination without a server.
#include "platform/midi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "testing/jack_server.h"

namespace {

std::vector<::testing::ReceivedMidi> receive(::testing::MidiInput& in, std::size_t count) {
  std::vector<::testing::ReceivedMidi> all;
  for (int i = 0; i < 200 && all.size() < count; ++i) {
    auto more = in.take();
    all.insert(all.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return all;
}

TEST(MidiOut, MessagesReachTheFirstDestination) {
  ::testing::JackServer server;
  ASSERT_TRUE(server.start());
  ::testing::MidiInput input;
  ASSERT_TRUE(input.open("reader", "in"));

  platform::MidiOut out;
  ASSERT_TRUE(out.open("RtMidi Output Client"));
  ASSERT_EQ(out.port_count(), 1u);
  EXPECT_EQ(out.port_name(0), "reader:in");
  ASSERT_TRUE(out.open_port(0, "RtMidi Output"));
  const std::uint8_t messages[][3] = {{0x90, 60, 100}, {0xB3, 7, 50}, {0x80, 60, 0}};
  for (const auto& m : messages) EXPECT_TRUE(out.send(m, 3));
  out.close();  // the last message still gets out

  const auto got = receive(input, 3);
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(got[i].bytes, std::vector<std::uint8_t>(messages[i], messages[i] + 3)) << i;
  EXPECT_FALSE(out.send(messages[0], 3));  // closed
}

TEST(MidiOut, WithoutAServerThereIsNoDestination) {
  setenv("JACK_DEFAULT_SERVER", "vidara_no_such_server", 1);
  platform::MidiOut out;
  out.open("RtMidi Output Client");
  EXPECT_EQ(out.port_count(), 0u);
  EXPECT_FALSE(out.open_port(0, "RtMidi Output"));
  const std::uint8_t note[3] = {0x90, 60, 100};
  EXPECT_FALSE(out.send(note, 3));
  unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
