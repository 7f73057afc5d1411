// Clip makers, file writers and the in-memory player block of the playback tests.
#include "test_media.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/text.h"
#include "platform/process.h"

namespace vidara_test {
namespace fs = std::filesystem;

// Sound plays in real time without hardware through SDL2's dummy driver, here
// and in every service these tests start.
[[maybe_unused]] const int kDummySound = setenv("SDL_AUDIODRIVER", "dummy", 0);

// path_ is initialised from folder_, so folder_ must be declared before it. The working directory
// is saved and then changed, so relative paths the code under test uses land inside the work
// folder.
WorkFolder::WorkFolder() : folder_("vidara_play"), path_(folder_.path().string()) {
  previous_ = fs::current_path().string();
  fs::current_path(path_);
}

// The error_code overload is used so that a failed change of directory cannot throw from a
// destructor.
WorkFolder::~WorkFolder() {
  std::error_code error;
  fs::current_path(previous_, error);
}

// ffmpeg runs without reading stdin (-nostdin), overwrites its output (-y), logs only errors, and
// takes the output path last. It is given up to 60000 ms. Success needs exit code 0 and a
// file-size check on the output.
bool ffmpeg(const std::vector<std::string>& arguments, const std::string& output) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(output);
  platform::ChildProcess program;
  if (!program.start("/usr/bin/ffmpeg", argv)) return false;
  const auto code = program.wait(60000);
  std::error_code error;
  return code == 0 && fs::file_size(output, error) > 0;
}

// The picture is 25 frames per second. It is red on the left half and green on the top half, and
// its blue rises 6 per frame until it reaches 255, so each quadrant and the passing of time can be
// told apart. The sound is a stereo 440 Hz tone in 16-bit PCM.
bool makeVideoClip(const std::string& path, double seconds, int width, int height) {
  char video[512];
  std::snprintf(video, sizeof video,
                "nullsrc=s=%dx%d:r=25:d=%g,format=gbrp,geq=r='255*lt(X,%d)':g='255*lt(Y,%d)':b='min(N*6,255)'",
                width, height, seconds, width / 2, height / 2);
  char audio[128];
  std::snprintf(audio, sizeof audio, "sine=frequency=440:sample_rate=44100:duration=%g", seconds);
  return ffmpeg({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio, "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt",
                 "yuv420p", "-c:a", "pcm_s16le", "-ac", "2"},
                path);
}

bool makeMp3(const std::string& path, double seconds, int frequency) {
  char audio[128];
  std::snprintf(audio, sizeof audio, "sine=frequency=%d:sample_rate=44100:duration=%g", frequency, seconds);
  return ffmpeg({"-f", "lavfi", "-i", audio, "-c:a", "libmp3lame", "-b:a", "128k", "-ac", "2"}, path);
}

namespace {

// Writes 16 bits low byte first, as WAV headers need. put32 writes the low half first, and put32be
// writes the most significant byte first, as MIDI needs.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put32be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
// MIDI variable-length numbers use 7 bits per byte, most significant group first, with the high
// bit set on every byte but the last. For example, 200 becomes 0x81 0x48. Five bytes hold any
// 32-bit value.
void putVarLen(std::string& out, std::uint32_t v) {
  std::uint8_t bytes[5];
  int n = 0;
  bytes[n++] = v & 0x7F;
  while ((v >>= 7) != 0) bytes[n++] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
  while (n > 0) out += static_cast<char>(bytes[--n]);
}

bool writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

// The frame count is seconds times 44100, truncated. Each frame writes the same 16-bit sample to
// both channels, so a frame is 4 bytes. The header describes PCM (format 1), 2 channels at 44100
// Hz, 176400 bytes per second and 4-byte blocks. The RIFF size is 36 plus the data size.
bool writeToneWav(const std::string& path, double seconds, int frequency, int amplitude) {
  const std::uint32_t frames = static_cast<std::uint32_t>(seconds * 44100);
  std::string data;
  data.reserve(frames * 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * frequency * i / 44100.0)));
    put16(data, static_cast<std::uint16_t>(v));
    put16(data, static_cast<std::uint16_t>(v));
  }
  std::string out = "RIFF";
  put32(out, 36 + static_cast<std::uint32_t>(data.size()));
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, 2);
  put32(out, 44100);
  put32(out, 44100 * 4);
  put16(out, 4);
  put16(out, 16);
  out += "data";
  put32(out, static_cast<std::uint32_t>(data.size()));
  return writeBytes(path, out + data);
}

// The header declares format 1 and writes the track count and division as big-endian 16-bit
// values. Track 0 starts with the tempo event at delta 0. Each event is its variable-length delta
// followed by the caller's raw bytes. Every track ends with the end-of-track event, and the chunk
// length is written only after the body is complete.
bool writeMidiFile(const std::string& path, int division, const std::vector<std::vector<MidiEvent>>& tracks,
                   std::uint32_t microsecondsPerQuarter) {
  std::string out = "MThd";
  put32be(out, 6);
  out += '\0';
  out += '\1';
  out += static_cast<char>(tracks.size() >> 8);
  out += static_cast<char>(tracks.size() & 0xFF);
  out += static_cast<char>(division >> 8);
  out += static_cast<char>(division & 0xFF);
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    std::string body;
    if (t == 0) {  // the tempo
      body += '\0';
      body += "\xFF\x51\x03";
      body += static_cast<char>((microsecondsPerQuarter >> 16) & 0xFF);
      body += static_cast<char>((microsecondsPerQuarter >> 8) & 0xFF);
      body += static_cast<char>(microsecondsPerQuarter & 0xFF);
    }
    for (const MidiEvent& e : tracks[t]) {
      putVarLen(body, e.delta);
      body.append(e.bytes.begin(), e.bytes.end());
    }
    body += '\0';
    body += "\xFF\x2F";
    body += '\0';
    out += "MTrk";
    put32be(out, static_cast<std::uint32_t>(body.size()));
    out += body;
  }
  return writeBytes(path, out);
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The block is sized in 8-byte units, rounded up; for example, 100 bytes gives 13 units. The pixel
// area starts at kPixelAreaOffset and holds maxDimension squared pixels of 4 bytes each. The
// settings are handed to the player only after its options and pixel area are set.
TestBlock::TestBlock(int maxDimension)
    : memory_((vidara::playerBlockBytes(maxDimension, maxDimension) + 7) / 8) {
  vidara::PlayerSettings& s = settings();
  s.maxDimension = maxDimension;
  s.textColour = 0x00FFFFFF;
  s.backColour = 0x00603010;
  player.setBlockOptions(false, false, false, maxDimension);
  player.setPixelArea(reinterpret_cast<std::uint8_t*>(memory_.data()) + vidara::kPixelAreaOffset,
                      static_cast<std::size_t>(maxDimension) * maxDimension * 4);
  player.setSettings(&s);
}

TestBlock::~TestBlock() { player.close(); }

// Rows are as long as the width in the block's settings, read with sharedLoad, at 4 bytes per
// pixel. The first three bytes of the pixel are returned.
std::array<int, 3> TestBlock::pixel(int x, int y) const {
  const std::uint8_t* p = pixels() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(
                                                                          vidara::sharedLoad(reinterpret_cast<const vidara::PlayerBlock*>(memory_.data())->settings.width)) +
                                      static_cast<std::size_t>(x)) *
                                         4;
  return {p[0], p[1], p[2]};
}

// The URL field is cleared first so a longer earlier URL leaves nothing behind. The copy is cut to
// one element short of the field, so the last element stays zero, while the player itself is given
// the full URL.
vidara::Result TestBlock::open(const std::string& location) {
  std::memset(settings().url, 0, sizeof settings().url);
  const std::u16string url = platform::utf8_to_utf16(location);
  std::memcpy(settings().url, url.data(), std::min(url.size(), std::size(settings().url) - 1) * 2);
  return player.open(url);
}

// check runs before each status test, so it runs at least once even with a zero timeout. A nonzero
// status returns true, and passing the deadline returns false.
bool TestBlock::waitForStatus(std::uint32_t timeoutMs, const std::function<void()>& check, std::uint32_t stepMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (check) check();
    if (status() != 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
}

// Returns true at once if the condition already holds; otherwise the condition is tested every 5
// ms until the deadline.
bool waitUntilTrue(const std::function<bool()>& condition, std::uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Each of the three channels may differ by at most tolerance; a difference equal to it still
// passes.
bool near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

}  // namespace vidara_test
