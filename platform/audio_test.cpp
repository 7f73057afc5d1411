// Sound against SDL2's real-time dummy driver (set by the test's environment):
// what the output device takes (seen through the test tap) for volume and pan,
// the mix of two buffers, the ring's regions, a play position that moves in
// real time; and capture of silence paced in real time, with notifications.
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Real time without hardware: SDL2's dummy driver.
[[maybe_unused]] const int kDummySound = setenv("SDL_AUDIODRIVER", "dummy", 0);

using platform::SoundBuffer;
using platform::SoundRegion;

constexpr std::uint32_t kBothControls = SoundBuffer::kControlPan | SoundBuffer::kControlVolume;

// Fills the whole ring with one stereo frame.
void fill(SoundBuffer& b, std::int16_t left, std::int16_t right) {
  SoundRegion first, second;
  ASSERT_TRUE(b.lock(0, b.size(), first, second));
  for (std::size_t i = 0; i < first.bytes; i += 4) {
    std::memcpy(first.data + i, &left, 2);
    std::memcpy(first.data + i + 2, &right, 2);
  }
  b.unlock();
}

// Collects the device's output until `frames` frames were seen.
class Tap {
 public:
  explicit Tap(std::size_t frames) : wanted_(frames) {
    platform::sound_set_test_tap([this](const std::int16_t* s, std::size_t n) {
      std::lock_guard lock(mutex_);
      if (samples_.size() < wanted_ * 2) samples_.insert(samples_.end(), s, s + n * 2);
    });
  }
  ~Tap() { platform::sound_set_test_tap({}); }
  std::vector<std::int16_t> wait() {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (samples_.size() >= wanted_ * 2) return samples_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::size_t wanted_;
};

// The last frame of the tapped output (the first blocks may predate the change).
std::pair<int, int> lastFrame(const std::vector<std::int16_t>& s) { return {s[s.size() - 2], s[s.size() - 1]}; }

TEST(SoundBuffer, VolumeAndPanReachTheOutputAsGains) {
  std::string error;
  auto b = SoundBuffer::create(64 * 1024, kBothControls, &error);
  ASSERT_NE(b, nullptr) << error;
  EXPECT_EQ(platform::sound_driver_name(), "dummy");
  fill(*b, 10000, 10000);
  b->play(true);
  const struct {
    std::int32_t volume, pan;
    int left, right;
  } cases[] = {
      {0, 0, 10000, 10000},     {-600, 0, 5012, 5012},     {0, 1000, 3162, 10000}, {0, -2000, 10000, 1000},
      {-600, 1000, 1585, 5012}, {-10000, 0, 0, 0},         {0, 10000, 0, 10000},   {0, -10000, 10000, 0},
      {500, 0, 10000, 10000},   // no gain above full volume
  };
  for (const auto& c : cases) {
    b->set_volume(c.volume);
    b->set_pan(c.pan);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a device block with the old gains may be under way
    Tap tap(2048);
    const auto samples = tap.wait();
    ASSERT_FALSE(samples.empty());
    const auto [left, right] = lastFrame(samples);
    EXPECT_NEAR(left, c.left, 1) << c.volume << " " << c.pan;
    EXPECT_NEAR(right, c.right, 1) << c.volume << " " << c.pan;
  }
}

TEST(SoundBuffer, WithoutTheControlsVolumeAndPanChangeNothing) {
  auto b = SoundBuffer::create(16 * 1024, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->has_volume_control());
  EXPECT_FALSE(b->has_pan_control());
  fill(*b, 1234, -1234);
  b->set_volume(-2000);
  b->set_pan(3000);
  b->play(true);
  Tap tap(4096);
  const auto samples = tap.wait();
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(lastFrame(samples), std::make_pair(1234, -1234));
}

TEST(SoundBuffer, PlayingBuffersAreMixedAndClipped) {
  auto a = SoundBuffer::create(16 * 1024, kBothControls);
  auto b = SoundBuffer::create(16 * 1024, kBothControls);
  ASSERT_TRUE(a && b);
  fill(*a, 20000, 1000);
  fill(*b, 20000, -3000);
  a->play(true);
  b->play(true);
  Tap tap(4096);
  const auto samples = tap.wait();
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(lastFrame(samples), std::make_pair(32767, -2000));
}

TEST(SoundBuffer, LockGivesTheRegionsUpToTheEndAndFromTheStart) {
  auto b = SoundBuffer::create(4096, kBothControls);
  ASSERT_NE(b, nullptr);
  SoundRegion first, second;
  ASSERT_TRUE(b->lock(4000, 200, first, second));
  EXPECT_EQ(first.bytes, 96u);
  EXPECT_EQ(second.bytes, 104u);
  EXPECT_EQ(second.data + 4000, first.data);
  b->unlock();
  ASSERT_TRUE(b->lock(0, 4096, first, second));
  EXPECT_EQ(first.bytes, 4096u);
  EXPECT_EQ(second.bytes, 0u);
  b->unlock();
  EXPECT_FALSE(b->lock(0, 4097, first, second));
  EXPECT_FALSE(b->lock(4096, 4, first, second));
}

TEST(SoundBuffer, ThePlayPositionMovesInRealTimeAndAOneShotBufferStops) {
  const std::size_t oneSecond = platform::kSoundRate * platform::kSoundFrameBytes;
  auto looping = SoundBuffer::create(oneSecond, kBothControls);
  auto once = SoundBuffer::create(oneSecond / 10, kBothControls);  // 100 ms
  ASSERT_TRUE(looping && once);
  looping->play(true);
  once->play(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::size_t moved = looping->play_position();
  // Paced by the clock, in device blocks of 23 ms: not instant, not stalled.
  EXPECT_GT(moved, oneSecond / 10);
  EXPECT_LT(moved, oneSecond * 8 / 10);
  EXPECT_TRUE(looping->playing());
  EXPECT_FALSE(once->playing());
  looping->stop();
  const std::size_t stopped = looping->play_position();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(looping->play_position(), stopped);
  looping->set_play_position(6);
  EXPECT_EQ(looping->play_position(), 4u);
}

TEST(AudioCapture, DeliversPacedPcmWithNotifications) {
  platform::AudioCapture capture;
  const platform::PcmFormat format{2, 44100, 16};
  ASSERT_EQ(format.bytes_per_second(), 176400);
  // A ring of four quarters, a notification per quarter (a tenth of a second each here).
  const std::size_t quarter = static_cast<std::size_t>(format.bytes_per_second()) / 10;
  ASSERT_TRUE(capture.open("no such device", format, 4 * quarter, quarter));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(capture.wait_notification(3000));
  const auto first = std::chrono::steady_clock::now() - start;
  EXPECT_GE(capture.available(), quarter);
  // Real-time pacing: a tenth of a second of sound cannot arrive at once.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(first).count(), 40);

  std::vector<std::uint8_t> buf(quarter, 0xAB);
  EXPECT_EQ(capture.read(buf.data(), buf.size()), quarter);
  EXPECT_EQ(buf[0], 0);  // silence
  EXPECT_EQ(buf[quarter - 1], 0);
  capture.close();
  EXPECT_FALSE(capture.is_open());
  EXPECT_FALSE(capture.wait_notification(0));
}

TEST(AudioCapture, RingKeepsOnlyTheNewestBytes) {
  platform::AudioCapture capture;
  const platform::PcmFormat format{1, 8000, 8};
  ASSERT_TRUE(capture.open("", format, 1000, 500));
  // Eight-bit silence is the middle value.
  ASSERT_TRUE(capture.wait_notification(3000));
  std::vector<std::uint8_t> buf(2000);
  const auto got = capture.read(buf.data(), buf.size());
  ASSERT_GT(got, 0u);
  EXPECT_LE(got, 1000u);
  EXPECT_EQ(buf[0], 0x80);
}

TEST(AudioCapture, RejectsFormatsItCannotDeliver) {
  platform::AudioCapture capture;
  EXPECT_FALSE(capture.open("", {2, 44100, 24}, 1000, 100));
  EXPECT_FALSE(capture.open("", {2, 44100, 16}, 0, 100));
}

}  // namespace
