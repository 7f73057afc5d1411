// The sound of libVLC media: each media player hands its samples (16-bit
// stereo, 44.1 kHz) to one of its context's six output slots, whose streaming
// sound buffer is a 1 MiB ring written ahead of the play position and played
// with the context's volume and pan. libVLC's own output is used only when
// all six slots are taken.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/audio.h"

namespace vidara {

class StreamContext;
struct VlcPlayer;

// DirectSound's streaming sound over one ring buffer.
class CStreamingSound {
 public:
  static constexpr std::size_t kRingBytes = 0x100000;
  static constexpr std::size_t kBytesPerSecond = 176400;

  // A stopped, silent ring; null when no buffer can be made with these flags.
  static std::unique_ptr<CStreamingSound> create(std::uint32_t flags, std::uint32_t priority);

  // Writes at the write position: the data, then silence up to one second
  // further (an underrun plays silence). False when the ring cannot take it.
  bool write(const std::uint8_t* data, std::size_t bytes);
  // Bytes written but not yet played.
  std::size_t bytesAhead() const;
  // Play and write positions back to 0.
  void rewind();
  // Plays the ring round and round with this volume and pan (hundredths of a decibel).
  void start(std::int32_t volume, std::int32_t pan);
  // Stops, fills the ring with silence and rewinds.
  void stopAndClear();

  platform::SoundBuffer& buffer() { return *buffer_; }
  std::size_t writePosition() const { return write_; }

 private:
  CStreamingSound(std::unique_ptr<platform::SoundBuffer> buffer, std::uint32_t priority);
  std::unique_ptr<platform::SoundBuffer> buffer_;
  std::uint32_t priority_;
  std::size_t write_ = 0;
};

struct SoundOutputSlot {
  std::mutex mutex;
  StreamContext* context = nullptr;
  VlcPlayer* owner = nullptr;
  std::unique_ptr<CStreamingSound> sound;
  bool dropping = false;  // no buffer could be made: samples are dropped
};

class SoundOutputs {
 public:
  static constexpr int kSlots = 6;
  explicit SoundOutputs(StreamContext& context) : context_(context) {}
  ~SoundOutputs() { reset(); }

  // Gives `player`'s sound to a free slot (format and callbacks registered
  // with libVLC); false when all are in use and libVLC keeps its own output.
  bool attach(VlcPlayer& player);
  // Frees the slot of a player that no longer plays.
  void detach(VlcPlayer& player);
  // Every slot free, every buffer gone.
  void reset();
  // Volume and pan for every buffer at once, not only with its next block
  // (libVLC may have handed over its last block a second before it is heard).
  void applyVolumeAndPan(std::int32_t volume, std::int32_t pan);

 private:
  StreamContext& context_;
  std::array<SoundOutputSlot, kSlots> slots_;
};

}  // namespace vidara
