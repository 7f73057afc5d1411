// SDL2 audio behind the streaming sound buffers: one device, one callback that
// mixes every playing ring with its gains and clips the sum.
#include "platform/audio_out.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

// Shared between the owner's calls and the mixer callback. position is a byte offset into ring;
// setPlayPosition aligns it to a frame, and mixInto advances it by whole frames.
struct SoundBuffer::Impl {
  std::mutex mutex;  // the ring and everything below; held from lock() to unlock()
  std::vector<std::uint8_t> ring;
  std::uint32_t flags = 0;
  std::size_t position = 0;
  bool playing = false;
  bool looping = false;
  std::int32_t volume = 0;
  std::int32_t pan = 0;
  float leftGain = 1.0f;
  float rightGain = 1.0f;
  bool locked = false;

  // Converts hundredths of a decibel to a linear amplitude, 10^(v/2000), where -10000 or below
  // means silence. Volume only attenuates. A positive pan lowers the left channel and a negative
  // pan lowers the right: pan 600 gives left about 0.50 and right 1.0.
  void updateGains() {
    auto gain = [](std::int32_t hundredthsDb) {
      return hundredthsDb <= -10000 ? 0.0f : static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0));
    };
    const float base = gain(std::min(volume, 0));
    leftGain = base * gain(-std::max(pan, 0));
    rightGain = base * gain(std::min(pan, 0));
  }
};

namespace {

// The process's single playback device. buffers holds each live buffer's Impl, added in create and
// removed in the destructor. mix is the 32-bit accumulator reused by every callback.
struct Device {
  std::mutex mutex;  // the list of buffers and the tap
  std::vector<SoundBuffer::Impl*> buffers;
  SoundTap tap;
  SDL_AudioDeviceID id = 0;
  std::string driver;
  std::vector<std::int32_t> mix;
};

// Never destroyed: the device's thread may still run while the process ends.
Device& device() {
  static Device* d = new Device;
  return *d;
}

// Runs on SDL's audio thread. Sums every playing buffer into 32-bit accumulators, then clips the
// sums to 16 bits. The device mutex is taken here before each buffer's mutex.
void mixInto(void*, Uint8* stream, int length) {
  Device& d = device();
  const std::size_t frames = static_cast<std::size_t>(length) / kSoundFrameBytes;
  std::lock_guard lock(d.mutex);
  d.mix.assign(frames * 2, 0);
  for (SoundBuffer::Impl* b : d.buffers) {
    std::lock_guard bufferLock(b->mutex);
    if (!b->playing || b->ring.empty()) continue;
    for (std::size_t i = 0; i < frames; ++i) {
      // When the next frame would run past the ring's end, a looping buffer restarts at 0. A
      // non-looping one stops with position 0 and adds nothing for the rest of this callback.
      if (b->position + kSoundFrameBytes > b->ring.size()) {
        b->position = 0;
        if (!b->looping) {
          b->playing = false;
          break;
        }
      }
      std::int16_t sample[2];
      // Each frame is read as two int16 samples, left then right.
      std::memcpy(sample, b->ring.data() + b->position, sizeof sample);
      d.mix[2 * i] += static_cast<std::int32_t>(std::lrint(sample[0] * b->leftGain));
      d.mix[2 * i + 1] += static_cast<std::int32_t>(std::lrint(sample[1] * b->rightGain));
      b->position += kSoundFrameBytes;
    }
    // Keeps position inside the ring when the last frame ended exactly at its end.
    if (b->position >= b->ring.size()) b->position = 0;
  }
  auto* out = reinterpret_cast<std::int16_t*>(stream);
  // Two buffers each contributing 30000 sum to 60000, which is written as 32767.
  for (std::size_t i = 0; i < frames * 2; ++i) out[i] = static_cast<std::int16_t>(std::clamp(d.mix[i], -32768, 32767));
  // The tap sees the final clipped output and is called while the device mutex is held.
  if (d.tap) d.tap(out, frames);
}

// Opens the process's device on first use; false (with SDL's reason) when no driver can play.
bool openDevice(std::string* error) {
  Device& d = device();
  std::lock_guard lock(d.mutex);
  // Once opened, the device and the SDL init stay for the life of the process, and later calls
  // return true at once.
  if (d.id) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (error) *error = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = kSoundRate;
  want.format = AUDIO_S16SYS;
  want.channels = kSoundChannels;
  want.samples = 1024;
  want.callback = mixInto;
  SDL_AudioSpec have{};
  // A null name opens the default output device; the 0 flag allows no changes, so SDL converts to
  // the requested format.
  d.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!d.id) {
    if (error) *error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  const char* name = SDL_GetCurrentAudioDriver();
  d.driver = name ? name : "";
  SDL_PauseAudioDevice(d.id, 0);
  return true;
}

}  // namespace

// The size must be a nonzero whole number of frames. The buffer starts silent and stopped, and is
// registered with the mixer only after the device is open.
std::unique_ptr<SoundBuffer> SoundBuffer::create(std::size_t bytes, std::uint32_t flags, std::string* error) {
  if (bytes < kSoundFrameBytes || bytes % kSoundFrameBytes != 0) {
    if (error) *error = "invalid buffer size";
    return nullptr;
  }
  if (!openDevice(error)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->ring.assign(bytes, 0);
  impl->flags = flags;
  Impl* raw = impl.get();
  std::unique_ptr<SoundBuffer> buffer(new SoundBuffer(std::move(impl)));
  Device& d = device();
  std::lock_guard lock(d.mutex);
  d.buffers.push_back(raw);
  return buffer;
}

SoundBuffer::SoundBuffer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Releases a lock() still held, then unregisters the Impl so the mixer stops touching it before
// impl_ is freed.
SoundBuffer::~SoundBuffer() {
  if (impl_->locked) unlock();
  Device& d = device();
  std::lock_guard lock(d.mutex);
  d.buffers.erase(std::remove(d.buffers.begin(), d.buffers.end(), impl_.get()), d.buffers.end());
}

std::size_t SoundBuffer::size() const { return impl_->ring.size(); }
bool SoundBuffer::hasVolumeControl() const { return (impl_->flags & kControlVolume) != 0; }
bool SoundBuffer::hasPanControl() const { return (impl_->flags & kControlPan) != 0; }

// Splits the span at the ring's end: with size 100, offset 90 and bytes 30, first is 10 bytes at
// 90 and second is 20 bytes at 0. The buffer mutex stays held until unlock, so the mixer and the
// other members wait on it meanwhile.
bool SoundBuffer::lock(std::size_t offset, std::size_t bytes, SoundRegion& first, SoundRegion& second) {
  const std::size_t size = impl_->ring.size();
  if (bytes == 0 || bytes > size || offset >= size) return false;
  impl_->mutex.lock();
  impl_->locked = true;
  first = {impl_->ring.data() + offset, std::min(bytes, size - offset)};
  second = {first.bytes < bytes ? impl_->ring.data() : nullptr, bytes - first.bytes};
  return true;
}

void SoundBuffer::unlock() {
  if (!impl_->locked) return;
  impl_->locked = false;
  impl_->mutex.unlock();
}

std::size_t SoundBuffer::playPosition() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->position;
}

void SoundBuffer::setPlayPosition(std::size_t offset) {
  std::lock_guard lock(impl_->mutex);
  // Rounds the offset down to a frame boundary; an offset at or past the end becomes 0.
  impl_->position = offset < impl_->ring.size() ? offset - offset % kSoundFrameBytes : 0;
}

void SoundBuffer::play(bool looping) {
  std::lock_guard lock(impl_->mutex);
  impl_->playing = true;
  impl_->looping = looping;
}

void SoundBuffer::stop() {
  std::lock_guard lock(impl_->mutex);
  impl_->playing = false;
}

bool SoundBuffer::playing() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->playing;
}

void SoundBuffer::setVolume(std::int32_t hundredthsDb) {
  // Ignored unless the buffer was created with kControlVolume; values clamp to [-10000, 0].
  if (!hasVolumeControl()) return;
  std::lock_guard lock(impl_->mutex);
  impl_->volume = std::clamp(hundredthsDb, -10000, 0);
  impl_->updateGains();
}

void SoundBuffer::setPan(std::int32_t hundredthsDb) {
  // Ignored unless the buffer was created with kControlPan; values clamp to [-10000, 10000].
  if (!hasPanControl()) return;
  std::lock_guard lock(impl_->mutex);
  impl_->pan = std::clamp(hundredthsDb, -10000, 10000);
  impl_->updateGains();
}

void sound_set_test_tap(SoundTap tap) {
  Device& d = device();
  std::lock_guard lock(d.mutex);
  d.tap = std::move(tap);
}

std::string sound_driver_name() {
  Device& d = device();
  std::lock_guard lock(d.mutex);
  return d.driver;
}

}  // namespace platform
