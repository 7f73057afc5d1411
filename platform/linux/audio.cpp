// SDL2 audio. Output: one device whose callback mixes every playing buffer.
// Capture: the device callback appends to a ring and counts notification
// points; readers take bytes in order. A ring overrun drops the oldest bytes,
// as a looping capture buffer would overwrite them.
#include "platform/audio.h"

#include <SDL2/SDL.h>

#include <SDL2/SDL.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

// Shared between the SDL audio thread, which mixes, and the caller. lock() takes the mutex and
// keeps it until unlock(), so while the caller writes, the mixer waits on this buffer.
struct SoundBuffer::Impl {
  std::mutex mutex;  // the ring and everything below; held from lock() to unlock()
  std::vector<std::uint8_t> ring;
  // The kControlVolume and kControlPan bits decide whether set_volume and set_pan have any effect.
  std::uint32_t flags = 0;
  // Byte offset of the next frame to mix. set_play_position keeps it on a frame boundary.
  std::size_t position = 0;
  bool playing = false;
  bool looping = false;
  // In hundredths of a dB: volume from -10000 to 0, pan from -10000 to 10000.
  std::int32_t volume = 0;
  std::int32_t pan = 0;
  float leftGain = 1.0f;
  float rightGain = 1.0f;
  bool locked = false;

  // Turns hundredths of a dB into amplitude as 10^(x/2000); -10000 or below is silence. Positive
  // pan lowers the left side and negative pan the right. Example: volume -600 gives about 0.501
  // per side; with pan +2000, left becomes 0.501 * 0.1 ≈ 0.050 and right stays 0.501.
  void updateGains() {
    auto gain = [](std::int32_t hundredths_db) {
      return hundredths_db <= -10000 ? 0.0f : static_cast<float>(std::pow(10.0, hundredths_db / 2000.0));
    };
    const float base = gain(std::min(volume, 0));
    leftGain = base * gain(-std::max(pan, 0));
    rightGain = base * gain(std::min(pan, 0));
  }
};

namespace {

// buffers holds raw pointers that create() adds and the destructor removes under mutex. mix is an
// int32 scratch area, so sums from several buffers can pass the 16-bit range before clamping.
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

// Takes the device mutex, then each buffer's mutex. Code that holds both must take them in this
// order, and a buffer left locked by its owner stalls the whole mix.
void mix_into(void*, Uint8* stream, int length) {
  Device& d = device();
  // Each frame is two int16 samples, left then right, so mix has two entries per frame.
  const std::size_t frames = static_cast<std::size_t>(length) / kSoundFrameBytes;
  std::lock_guard lock(d.mutex);
  d.mix.assign(frames * 2, 0);
  for (SoundBuffer::Impl* b : d.buffers) {
    std::lock_guard bufferLock(b->mutex);
    if (!b->playing || b->ring.empty()) continue;
    for (std::size_t i = 0; i < frames; ++i) {
      // When the next frame would run past the ring, the position wraps to 0. A non-looping buffer
      // stops there and adds nothing more this round; a later play() starts again from its
      // beginning.
      if (b->position + kSoundFrameBytes > b->ring.size()) {
        b->position = 0;
        if (!b->looping) {
          b->playing = false;
          break;
        }
      }
      std::int16_t sample[2];
      std::memcpy(sample, b->ring.data() + b->position, sizeof sample);
      d.mix[2 * i] += static_cast<std::int32_t>(std::lrint(sample[0] * b->leftGain));
      d.mix[2 * i + 1] += static_cast<std::int32_t>(std::lrint(sample[1] * b->rightGain));
      b->position += kSoundFrameBytes;
    }
    // A buffer that ends exactly at the ring's end wraps here, so play_position reports 0 rather
    // than the size.
    if (b->position >= b->ring.size()) b->position = 0;
  }
  auto* out = reinterpret_cast<std::int16_t*>(stream);
  // Sums are clamped to 16 bits; for example, two buffers at 30000 give 60000, which is written as
  // 32767.
  for (std::size_t i = 0; i < frames * 2; ++i) out[i] = static_cast<std::int16_t>(std::clamp(d.mix[i], -32768, 32767));
  // The tap sees the final, clamped samples.
  if (d.tap) d.tap(out, frames);
}

// Opens the process's device on first use; false (with SDL's reason) when no driver can play.
bool open_device(std::string* error) {
  // Opening happens once, under the device mutex; a nonzero id means it is done. On failure the
  // subsystem init is undone.
  Device& d = device();
  std::lock_guard lock(d.mutex);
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
  want.callback = mix_into;
  SDL_AudioSpec have{};
  d.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!d.id) {
    if (error) *error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  const char* name = SDL_GetCurrentAudioDriver();
  d.driver = name ? name : "";
  // Unpausing starts the callback at once; until a buffer plays, it mixes silence.
  SDL_PauseAudioDevice(d.id, 0);
  return true;
}

}  // namespace

// The size must be a nonzero multiple of kSoundFrameBytes. The buffer starts zeroed and not
// playing, and it is registered with the mixer only after it is fully built.
std::unique_ptr<SoundBuffer> SoundBuffer::create(std::size_t bytes, std::uint32_t flags, std::string* error) {
  if (bytes < kSoundFrameBytes || bytes % kSoundFrameBytes != 0) {
    if (error) *error = "invalid buffer size";
    return nullptr;
  }
  if (!open_device(error)) return nullptr;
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

// Releases a lock the caller still holds, then leaves the device list under its mutex. From then
// on the mixer no longer reaches this Impl.
SoundBuffer::~SoundBuffer() {
  if (impl_->locked) unlock();
  Device& d = device();
  std::lock_guard lock(d.mutex);
  d.buffers.erase(std::remove(d.buffers.begin(), d.buffers.end(), impl_.get()), d.buffers.end());
}

std::size_t SoundBuffer::size() const { return impl_->ring.size(); }
bool SoundBuffer::has_volume_control() const { return (impl_->flags & kControlVolume) != 0; }
bool SoundBuffer::has_pan_control() const { return (impl_->flags & kControlPan) != 0; }

// The region may wrap. With a 1000-byte ring, offset 800 and 300 bytes, first is {800, 200} and
// second is {start, 100}; when it fits, second is null with 0 bytes. Bad arguments return false
// without locking, and each successful lock must be matched by unlock before the next one.
bool SoundBuffer::lock(std::size_t offset, std::size_t bytes, SoundRegion& first, SoundRegion& second) {
  const std::size_t size = impl_->ring.size();
  if (bytes == 0 || bytes > size || offset >= size) return false;
  impl_->mutex.lock();
  impl_->locked = true;
  first = {impl_->ring.data() + offset, std::min(bytes, size - offset)};
  second = {first.bytes < bytes ? impl_->ring.data() : nullptr, bytes - first.bytes};
  return true;
}

// Does nothing when not locked, so the destructor may call it at any time.
void SoundBuffer::unlock() {
  if (!impl_->locked) return;
  impl_->locked = false;
  impl_->mutex.unlock();
}

std::size_t SoundBuffer::play_position() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->position;
}

// Rounds down to a frame boundary, so with 4-byte frames 1003 becomes 1000. An offset past the end
// becomes 0.
void SoundBuffer::set_play_position(std::size_t offset) {
  std::lock_guard lock(impl_->mutex);
  impl_->position = offset < impl_->ring.size() ? offset - offset % kSoundFrameBytes : 0;
}

// Leaves the position as it is, so a stopped buffer resumes where it stopped.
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

// Ignored unless the buffer was created with kControlVolume.
void SoundBuffer::set_volume(std::int32_t hundredths_db) {
  if (!has_volume_control()) return;
  std::lock_guard lock(impl_->mutex);
  impl_->volume = std::clamp(hundredths_db, -10000, 0);
  impl_->updateGains();
}

void SoundBuffer::set_pan(std::int32_t hundredths_db) {
  if (!has_pan_control()) return;
  std::lock_guard lock(impl_->mutex);
  impl_->pan = std::clamp(hundredths_db, -10000, 10000);
  impl_->updateGains();
}

// Set under the device mutex and called by the mixer on every callback.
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

namespace platform {
namespace {

// Serialises the capture side's SDL audio init and quit. Each successful init_audio must be
// matched by one quit_audio, since SDL counts subsystem inits.
std::mutex g_sdl_mutex;

bool init_audio() {
  std::lock_guard lock(g_sdl_mutex);
  return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void quit_audio() {
  std::lock_guard lock(g_sdl_mutex);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

// Starts the subsystem only for the listing, counting capture devices only. Null names are
// skipped, and at most limit names are returned.
std::vector<std::string> capture_device_names(std::size_t limit) {
  std::vector<std::string> names;
  if (!init_audio()) return names;
  const int n = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < n && names.size() < limit; ++i) {
    if (const char* name = SDL_GetAudioDeviceName(i, 1)) names.emplace_back(name);
  }
  quit_audio();
  return names;
}

// The write position is not stored; it is derived as (read_pos + filled) % ring size. pending is
// set to 1, not incremented, so several crossings before a wait collapse into one.
struct AudioCapture::Impl {
  SDL_AudioDeviceID device = 0;
  mutable std::mutex mutex;
  std::condition_variable signalled;
  std::vector<std::uint8_t> ring;
  std::size_t read_pos = 0;
  std::size_t filled = 0;
  std::size_t notify_bytes = 0;
  std::size_t since_notify = 0;
  int pending = 0;  // notifications not consumed yet (an auto-reset event only keeps one)

  // Copies in pieces that stop at the ring's end. Overrun example: with size 100, read_pos 10 and
  // filled 95, 10 new bytes go to 5..14. filled becomes 105, so read_pos moves to 15 and filled to
  // 100, and the 5 oldest bytes are lost.
  static void callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<Impl*>(user);
    std::lock_guard lock(self->mutex);
    const std::size_t size = self->ring.size();
    for (int i = 0; i < len;) {
      const std::size_t write_pos = (self->read_pos + self->filled) % size;
      const std::size_t chunk = std::min<std::size_t>(static_cast<std::size_t>(len - i), size - write_pos);
      std::copy_n(stream + i, chunk, self->ring.begin() + static_cast<std::ptrdiff_t>(write_pos));
      self->filled += chunk;
      if (self->filled > size) {  // overrun: the oldest bytes are gone
        self->read_pos = (self->read_pos + self->filled - size) % size;
        self->filled = size;
      }
      i += static_cast<int>(chunk);
    }
    // The remainder is carried over. With notify_bytes 4000 and 4096 bytes per callback, the first
    // callback signals and leaves 96 counted.
    self->since_notify += static_cast<std::size_t>(len);
    if (self->since_notify >= self->notify_bytes) {
      self->since_notify %= self->notify_bytes;
      self->pending = 1;
      self->signalled.notify_all();
    }
  }
};

AudioCapture::AudioCapture() = default;
AudioCapture::~AudioCapture() { close(); }

// Closes any earlier device first, so reopening replaces it. 8-bit data is unsigned and 16-bit is
// signed little-endian. A name not among the capture devices passes null, so SDL's default capture
// device opens.
bool AudioCapture::open(const std::string& device, const PcmFormat& format, std::size_t buffer_bytes,
                        std::size_t notify_bytes) {
  close();
  if (buffer_bytes == 0 || notify_bytes == 0 || (format.bits_per_sample != 8 && format.bits_per_sample != 16)) {
    return false;
  }
  // This init keeps the subsystem up across capture_device_names, which does its own init and
  // quit.
  if (!init_audio()) return false;
  auto impl = std::make_unique<Impl>();
  impl->ring.assign(buffer_bytes, 0);
  impl->notify_bytes = notify_bytes;

  SDL_AudioSpec want{};
  want.freq = format.samples_per_second;
  want.format = format.bits_per_sample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(format.channels);
  want.samples = 1024;
  want.callback = &Impl::callback;
  want.userdata = impl.get();
  SDL_AudioSpec have{};
  const char* name = nullptr;
  const auto names = capture_device_names(1024);
  if (std::find(names.begin(), names.end(), device) != names.end()) name = device.c_str();
  // No change allowed: SDL converts to the asked format itself.
  impl->device = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
  if (impl->device == 0) {
    quit_audio();
    return false;
  }
  // userdata stays valid after the move into impl_, because moving the unique_ptr keeps the same
  // Impl object.
  SDL_PauseAudioDevice(impl->device, 0);
  impl_ = std::move(impl);
  return true;
}

// The device is closed before the Impl is freed, so the callback is no longer running with a
// pointer to it. quit_audio then matches open's init.
void AudioCapture::close() {
  if (!impl_) return;
  SDL_CloseAudioDevice(impl_->device);
  impl_.reset();
  quit_audio();
}

bool AudioCapture::is_open() const { return impl_ != nullptr; }

// Returns false on timeout or when nothing is open. A notification raised before the call is still
// seen, and taking it clears pending.
bool AudioCapture::wait_notification(int timeout_ms) {
  if (!impl_) return false;
  std::unique_lock lock(impl_->mutex);
  if (!impl_->signalled.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return impl_->pending > 0; })) {
    return false;
  }
  impl_->pending = 0;
  return true;
}

// Copies the oldest min(size, filled) bytes, in at most two pieces around the wrap. Returns 0 when
// nothing is open or data is null.
std::size_t AudioCapture::read(std::uint8_t* data, std::size_t size) {
  if (!impl_ || !data) return 0;
  std::lock_guard lock(impl_->mutex);
  const std::size_t ring = impl_->ring.size();
  const std::size_t n = std::min(size, impl_->filled);
  for (std::size_t done = 0; done < n;) {
    const std::size_t chunk = std::min(n - done, ring - impl_->read_pos);
    std::copy_n(impl_->ring.begin() + static_cast<std::ptrdiff_t>(impl_->read_pos), chunk, data + done);
    impl_->read_pos = (impl_->read_pos + chunk) % ring;
    done += chunk;
  }
  impl_->filled -= n;
  return n;
}

std::size_t AudioCapture::available() const {
  if (!impl_) return 0;
  std::lock_guard lock(impl_->mutex);
  return impl_->filled;
}

}  // namespace platform
