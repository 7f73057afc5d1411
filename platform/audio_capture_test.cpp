// Runs against SDL's dummy driver (set by the test's environment), which
// captures silence paced in real time.
#include "platform/audio_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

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

// SDL and D-Bus keep allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus\nleak:libSDL2\n"; }
