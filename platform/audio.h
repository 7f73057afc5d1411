// Sound in place of DirectSound, over SDL2 audio. Output: one device per
// process (opened on first use, 44.1 kHz 16-bit stereo) mixes every playing
// SoundBuffer, a ring the caller fills through lock/unlock while the device
// reads it at its play position, with volume and pan in hundredths of a
// decibel as DirectSound applies them. Capture: PCM from a named (or the
// default) device into a ring, with a notification per chosen number of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

inline constexpr int kSoundRate = 44100;
inline constexpr int kSoundChannels = 2;
inline constexpr std::size_t kSoundFrameBytes = 4;  // 16-bit stereo

struct SoundRegion {
  std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
};

class SoundBuffer {
 public:
  // Capability bits, DirectSound's values; only these two change what a buffer does.
  static constexpr std::uint32_t kControlPan = 0x40;
  static constexpr std::uint32_t kControlVolume = 0x80;

  // A silent ring of `bytes` (a multiple of 4), stopped at position 0. Null
  // when the output device cannot be opened; `error` then gets the reason.
  static std::unique_ptr<SoundBuffer> create(std::size_t bytes, std::uint32_t flags, std::string* error = nullptr);
  ~SoundBuffer();  // leaves the mix
  SoundBuffer(const SoundBuffer&) = delete;
  SoundBuffer& operator=(const SoundBuffer&) = delete;

  std::size_t size() const;
  bool has_volume_control() const;
  bool has_pan_control() const;

  // Write access to `bytes` from `offset`: the part up to the end of the ring
  // in `first`, the rest (from the start) in `second`. The device waits for
  // unlock() before it reads the buffer again. False for more than the ring.
  bool lock(std::size_t offset, std::size_t bytes, SoundRegion& first, SoundRegion& second);
  void unlock();

  // Byte offset the device reads next.
  std::size_t play_position() const;
  void set_play_position(std::size_t offset);

  // A looping buffer plays round the ring until stopped; another one stops at its end.
  void play(bool looping);
  void stop();
  bool playing() const;

  // 0 is full volume, -10000 silence; gain 10^(v / 2000). Without the control, nothing changes.
  void set_volume(std::int32_t hundredths_db);
  // Positive values lower the left channel by that many hundredths of a
  // decibel, negative ones the right; +-10000 silences that side.
  void set_pan(std::int32_t hundredths_db);

  struct Impl;

 private:
  explicit SoundBuffer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// For tests: sees every block of mixed samples (interleaved left, right) as
// the device takes it. Runs on the device's thread and must not call into
// this layer. An empty function removes it.
using SoundTap = std::function<void(const std::int16_t* samples, std::size_t frames)>;
void sound_set_test_tap(SoundTap tap);

// The audio driver of the opened device ("dummy", "pulseaudio", ...); empty before.
std::string sound_driver_name();

struct PcmFormat {
  int channels = 2;
  int samples_per_second = 44100;
  int bits_per_sample = 16;  // 8 (unsigned) or 16 (signed, little-endian)
  int block_align() const { return channels * bits_per_sample / 8; }
  int bytes_per_second() const { return block_align() * samples_per_second; }
};

// Names of the capture devices, at most `limit`; the default device has no
// entry of its own.
std::vector<std::string> capture_device_names(std::size_t limit = 16);

class AudioCapture {
 public:
  AudioCapture();
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Opens the device whose name equals `device` (the default device when none
  // does) in `format`, with a ring of buffer_bytes and a notification every
  // notify_bytes, and starts capturing. False when no device could be opened.
  bool open(const std::string& device, const PcmFormat& format, std::size_t buffer_bytes, std::size_t notify_bytes);
  void close();
  bool is_open() const;

  // Waits up to timeout_ms (0: only looks) for a notification and consumes it.
  bool wait_notification(int timeout_ms);
  // Copies up to size captured bytes not read yet; returns how many.
  std::size_t read(std::uint8_t* data, std::size_t size);
  // Bytes captured and not read yet (bytes beyond the ring are lost).
  std::size_t available() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
