// What the playback tests play and how they watch it: clips made at test time
// (ffmpeg for video and MP3, our own writers for WAV and MIDI), a player block
// in ordinary memory with its mxPlayer, and a private working folder (the
// media cache lives under the current folder).
#pragma once

#include <cstdint>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "blocks.h"
#include "testing/temp_folder.h"
#include "mx_player.h"

namespace vidara_test {

// A fresh temporary folder, made the current folder while it lives.
class WorkFolder {
 public:
  WorkFolder();
  ~WorkFolder();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  ::testing::TempFolder folder_;
  std::string path_;
  std::string previous_;
};

// Runs ffmpeg with these arguments (after "-y -loglevel error"); true when it wrote `output`.
bool ffmpeg(const std::vector<std::string>& arguments, const std::string& output);

// A clip of width x height at 25 frames a second: the top-left quarter yellow,
// top-right green, bottom-left red, bottom-right black; blue rises by 6 every
// frame (the frame's index shows), with a 440 Hz tone.
bool makeVideoClip(const std::string& path, double seconds, int width, int height);
// An MP3 of a tone.
bool makeMp3(const std::string& path, double seconds, int frequency);
// 16-bit stereo 44.1 kHz PCM: a sine of `amplitude` (0-32767) on both channels.
bool writeToneWav(const std::string& path, double seconds, int frequency, int amplitude);

// Standard MIDI file (format 1) of tracks of (delta ticks, message bytes).
struct MidiEvent {
  std::uint32_t delta;
  std::vector<std::uint8_t> bytes;
};
bool writeMidiFile(const std::string& path, int division, const std::vector<std::vector<MidiEvent>>& tracks,
                   std::uint32_t microsecondsPerQuarter = 500000);

std::string readFile(const std::string& path);

// Polls `condition` every 5 ms; false when it did not hold within the time.
bool waitUntilTrue(const std::function<bool()>& condition, std::uint32_t timeoutMs);

// A player block in ordinary memory with its player, as a player slot has it.
class TestBlock {
 public:
  explicit TestBlock(int maxDimension = 512);
  ~TestBlock();
  vidara::PlayerSettings& settings() { return reinterpret_cast<vidara::PlayerBlock*>(memory_.data())->settings; }
  const std::uint8_t* pixels() const { return reinterpret_cast<const std::uint8_t*>(memory_.data()) + vidara::kPixelAreaOffset; }
  // B, G, R of a pixel of the picture in the pixel area.
  std::array<int, 3> pixel(int x, int y) const;
  int width() { return static_cast<int>(vidara::sharedLoad(settings().width)); }
  int height() { return static_cast<int>(vidara::sharedLoad(settings().height)); }
  std::uint32_t status() { return vidara::sharedLoad(settings().status); }
  vidara::Result open(const std::string& location);
  // Polls `check` every `stepMs` until the status is set (or the time is up); false on time-out.
  bool waitForStatus(std::uint32_t timeoutMs, const std::function<void()>& check = {}, std::uint32_t stepMs = 5);

  vidara::mxPlayer player;

 private:
  std::vector<std::uint64_t> memory_;
};

// True when `a` and `b` differ by at most `tolerance` in every channel.
bool near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance);

}  // namespace vidara_test
