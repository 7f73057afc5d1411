// Sound output in place of DirectSound's streaming buffers: one output device
// per process (SDL2 audio, opened on first use, 44.1 kHz 16-bit stereo) mixes
// every playing SoundBuffer. A buffer is a ring the caller fills through
// lock/unlock while the device reads it at its play position, with volume and
// pan in hundredths of a decibel as DirectSound applies them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
  bool hasVolumeControl() const;
  bool hasPanControl() const;

  // Write access to `bytes` from `offset`: the part up to the end of the ring
  // in `first`, the rest (from the start) in `second`. The device waits for
  // unlock() before it reads the buffer again. False for more than the ring.
  bool lock(std::size_t offset, std::size_t bytes, SoundRegion& first, SoundRegion& second);
  void unlock();

  // Byte offset the device reads next.
  std::size_t playPosition() const;
  void setPlayPosition(std::size_t offset);

  // A looping buffer plays round the ring until stopped; another one stops at its end.
  void play(bool looping);
  void stop();
  bool playing() const;

  // 0 is full volume, -10000 silence; gain 10^(v / 2000). Without the control, nothing changes.
  void setVolume(std::int32_t hundredthsDb);
  // Positive values lower the left channel by that many hundredths of a
  // decibel, negative ones the right; +-10000 silences that side.
  void setPan(std::int32_t hundredthsDb);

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

}  // namespace platform
