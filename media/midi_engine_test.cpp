// MIDI files made by the test, played by the MIDI engine through RtMidi to a
// JACK server with its dummy back end, and read back on a JACK input port:
// channel-volume scaling, the 32-track limit, timing, one file at a time,
// errors, and files fetched over HTTP into the media cache.
#include "midi_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "media_cache.h"
#include "testing/http_server.h"
#include "testing/jack_server.h"
#include "testing/test_media.h"

namespace {

namespace fs = std::filesystem;
using vidara_test::MidiEvent;
using vidara_test::TestBlock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kDivision = 480;  // ticks per quarter note; at 120 bpm one tick is 1/960 s
constexpr std::uint32_t kDeadlineMs = 30000;

class Midi : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(input_.open("reader", "in"));
  }
  // Waits until the input got `bytes`; JACK hands messages on a cycle later
  // than they were sent, and later still on a busy machine.
  bool received(const Bytes& bytes) {
    return input_.wait_until(
        [&](const std::vector<::testing::ReceivedMidi>& all) {
          return std::any_of(all.begin(), all.end(), [&](const auto& m) { return m.bytes == bytes; });
        },
        kDeadlineMs);
  }
  // Every play ends with all notes off on each channel, the 16th last: once
  // that came, everything the play sent did.
  bool receivedTheEnd() { return received({0xBF, 0x7B, 0}); }
  static std::vector<::testing::ReceivedMidi> only(const std::vector<::testing::ReceivedMidi>& all,
                                                  std::uint8_t status) {
    std::vector<::testing::ReceivedMidi> out;
    for (const auto& m : all)
      if (!m.bytes.empty() && m.bytes[0] == status) out.push_back(m);
    return out;
  }

  vidara_test::WorkFolder work_;
  ::testing::JackServer server_;
  ::testing::MidiInput input_;
};

TEST_F(Midi, ChannelVolumesAreScaledByThePlayersVolume) {
  const std::string file = work_.file("SONG.MID");  // capitals: still a MIDI location
  ASSERT_TRUE(vidara_test::writeMidiFile(
      file, kDivision,
      {{}, {{0, {0xB3, 7, 100}}, {0, {0x93, 60, 90}}, {480, {0x83, 60, 0}}, {480, {0x93, 62, 90}}, {1920, {0x83, 62, 0}}}}));
  TestBlock block;
  block.settings().volume = -1503;  // 50 %
  ASSERT_EQ(block.open(file), 0u);
  // The change comes once the first note, which follows the first volumes, was
  // heard; the file goes on for seconds after it.
  ASSERT_TRUE(received({0x93, 60, 90}));
  const auto start = input_.take();
  block.player.setVolume(0);  // 100 %
  ASSERT_TRUE(block.waitForStatus(kDeadlineMs));
  EXPECT_EQ(block.status(), vidara::STATUS_DONE);
  ASSERT_TRUE(receivedTheEnd());
  auto all = start;
  const auto rest = input_.take();
  all.insert(all.end(), rest.begin(), rest.end());

  // First every channel at its base volume (100) x 50 %, then the file's own
  // controller x 50 %; after the change every channel again at 100 %.
  const auto ch3 = only(all, 0xB3);
  std::vector<Bytes> volumes;
  for (const auto& m : ch3)
    if (m.bytes.size() == 3 && m.bytes[1] == 7) volumes.push_back(m.bytes);
  ASSERT_GE(volumes.size(), 3u);
  EXPECT_EQ(volumes[0], (Bytes{0xB3, 7, 50}));
  EXPECT_EQ(volumes[1], (Bytes{0xB3, 7, 50}));
  EXPECT_EQ(volumes.back(), (Bytes{0xB3, 7, 100}));
  for (std::uint8_t c = 0; c < 16; ++c) {
    const auto m = only(all, static_cast<std::uint8_t>(0xB0 + c));
    EXPECT_TRUE(std::any_of(m.begin(), m.end(), [&](const auto& x) { return x.bytes == Bytes{std::uint8_t(0xB0 + c), 7, 100}; }))
        << "channel " << int(c) << " after the change";
    EXPECT_TRUE(std::any_of(m.begin(), m.end(), [&](const auto& x) { return x.bytes == Bytes{std::uint8_t(0xB0 + c), 0x7B, 0}; }))
        << "channel " << int(c) << " all notes off at the end";
  }

  // The notes, half a second apart.
  const auto on = only(all, 0x93);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[0].bytes, (Bytes{0x93, 60, 90}));
  EXPECT_NEAR(on[1].seconds - on[0].seconds, 1.0, 0.1);
  const auto off = only(all, 0x83);
  ASSERT_FALSE(off.empty());
  EXPECT_NEAR(off[0].seconds - on[0].seconds, 0.5, 0.1);
}

TEST_F(Midi, OnlyTheFirst32TracksPlay) {
  std::vector<std::vector<MidiEvent>> tracks(40);
  for (std::size_t t = 0; t < tracks.size(); ++t)
    // Tracks start 40 ms apart: one message per JACK period, so a busy machine
    // cannot bunch them into a cycle the dummy back end skips.
    tracks[t] = {{static_cast<std::uint32_t>(t * 40), {0x90, static_cast<std::uint8_t>(t), 64}},
                 {10, {0x80, static_cast<std::uint8_t>(t), 0}}};
  const std::string file = work_.file("forty.midi");
  ASSERT_TRUE(vidara_test::writeMidiFile(file, kDivision, tracks));
  TestBlock block;
  ASSERT_EQ(block.open(file), 0u);
  ASSERT_TRUE(block.waitForStatus(kDeadlineMs));
  EXPECT_EQ(block.status(), vidara::STATUS_DONE);
  ASSERT_TRUE(receivedTheEnd());
  std::set<int> notes;
  for (const auto& m : only(input_.take(), 0x90)) notes.insert(m.bytes[1]);
  std::set<int> first32;
  for (int t = 0; t < 32; ++t) first32.insert(t);
  EXPECT_EQ(notes, first32);
}

TEST_F(Midi, ASecondPlayerStopsTheFirst) {
  std::vector<MidiEvent> longTrack;
  for (int i = 0; i < 50; ++i) {
    longTrack.push_back({i == 0 ? 0u : 48u, {0x90, 60, 64}});
    longTrack.push_back({48, {0x80, 60, 0}});
  }
  ASSERT_TRUE(vidara_test::writeMidiFile(work_.file("long.mid"), kDivision, {{}, longTrack}));  // 5 s
  ASSERT_TRUE(vidara_test::writeMidiFile(work_.file("short.mid"), kDivision,
                                         {{}, {{0, {0x90, 72, 64}}, {192, {0x80, 72, 0}}}}));
  TestBlock first, second;
  first.settings().repeatCount = 3;  // taken over, it does not come back
  ASSERT_EQ(first.open(work_.file("long.mid")), 0u);
  ASSERT_TRUE(received({0x90, 60, 64}));  // the long file plays
  ASSERT_EQ(second.open(work_.file("short.mid")), 0u);
  ASSERT_TRUE(first.waitForStatus(kDeadlineMs)) << "the first player is stopped";
  EXPECT_EQ(first.status(), vidara::STATUS_DONE);
  ASSERT_TRUE(second.waitForStatus(kDeadlineMs));
  EXPECT_EQ(second.status(), vidara::STATUS_DONE);
  // Everything up to the second play's own end.
  ASSERT_TRUE(input_.wait_until(
      [](const std::vector<::testing::ReceivedMidi>& all) {
        const auto second = std::find_if(all.begin(), all.end(), [](const auto& m) { return m.bytes == Bytes{0x90, 72, 64}; });
        return std::any_of(second, all.end(), [](const auto& m) { return m.bytes == Bytes{0xBF, 0x7B, 0}; });
      },
      kDeadlineMs));

  const auto notes = only(input_.take(), 0x90);
  ASSERT_FALSE(notes.empty());
  const auto secondStart = std::find_if(notes.begin(), notes.end(), [](const auto& m) { return m.bytes[1] == 72; });
  ASSERT_NE(secondStart, notes.end());
  EXPECT_TRUE(std::none_of(secondStart, notes.end(), [](const auto& m) { return m.bytes[1] == 60; }))
      << "the first file went on after the second began";
}

TEST_F(Midi, FailuresEndWithTheirMidiError) {
  ASSERT_TRUE(vidara_test::writeMidiFile(work_.file("ok.mid"), kDivision, {{}, {{0, {0x90, 60, 64}}}}));
  std::ofstream(work_.file("broken.mid")) << "not a MIDI file at all";
  // Division 0 made every tick infinitely long: the engine spun for ever.
  ASSERT_TRUE(vidara_test::writeMidiFile(work_.file("division0.mid"), 0, {{}, {{0, {0x90, 60, 64}}}}));
  ASSERT_TRUE(vidara_test::writeMidiFile(work_.file("smpte0.mid"), 0xE700, {{}, {{0, {0x90, 60, 64}}}}));
  const struct {
    std::string location;
    bool withDestination;
  } cases[] = {
      {work_.file("missing.mid"), true},
      {work_.file("broken.mid"), true},
      {work_.file("division0.mid"), true},
      {work_.file("smpte0.mid"), true},
      {"file://" + work_.file("missing.mid"), true},
      {work_.file("ok.mid"), false},  // nowhere to send
  };
  for (const auto& c : cases) {
    input_.close();  // the only destination
    if (c.withDestination) {
      ASSERT_TRUE(input_.open("reader", "in"));
    }
    TestBlock block;
    ASSERT_EQ(block.open(c.location), 0u);
    ASSERT_TRUE(block.waitForStatus(kDeadlineMs)) << c.location;
    EXPECT_EQ(block.status(), vidara::kMidiErrorStatus | 6u) << c.location;
  }
}

TEST_F(Midi, AFileOverHttpIsFetchedIntoTheCacheOnce) {
  const ::testing::HttpServer http;
  ASSERT_TRUE(http.running());
  const std::string file = work_.file("remote.mid");
  // A text event makes the file big enough to count in the cache (1024 bytes).
  Bytes text{0xFF, 0x01, 0x88, 0x4C};  // 1100 bytes follow
  text.resize(text.size() + 1100, 'x');
  ASSERT_TRUE(vidara_test::writeMidiFile(file, kDivision, {{}, {{0, text}, {0, {0x90, 64, 64}}, {96, {0x80, 64, 0}}}}));
  http.serve("remote.mid", vidara_test::readFile(file));
  const std::string url = http.url("/files/remote.mid");
  for (int play = 0; play < 2; ++play) {
    TestBlock block;
    ASSERT_EQ(block.open(url), 0u);
    ASSERT_TRUE(block.waitForStatus(kDeadlineMs));
    EXPECT_EQ(block.status(), vidara::STATUS_DONE);
    ASSERT_TRUE(receivedTheEnd()) << "play " << play;
    const auto notes = only(input_.take(), 0x90);
    ASSERT_EQ(notes.size(), 1u) << "play " << play;
    EXPECT_EQ(notes[0].bytes[1], 64);
  }
  EXPECT_EQ(http.requests("/files/remote.mid"), 1);
  EXPECT_TRUE(fs::exists(fs::current_path() / "cache/vlc" / (vidara::md5Hex(url) + ".mid")));
}

}  // namespace
