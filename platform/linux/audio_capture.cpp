// SDL2 capture: the device callback appends to a ring and counts notification
// points; readers take bytes in order. A ring overrun drops the oldest bytes,
// as a looping capture buffer would overwrite them.
#include "platform/audio_capture.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

// Guards each SDL audio subsystem init and quit made in this file; every successful init_audio
// here is paired with exactly one quit_audio.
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

// Brings the audio subsystem up only for this enumeration and releases it before returning. An
// init failure yields an empty list. At most limit names come back, in SDL's index order, and
// indices whose name is null are skipped.
std::vector<std::string> capture_device_names(std::size_t limit) {
  std::vector<std::string> names;
  if (!init_audio()) return names;
  // The argument 1 asks SDL for capture devices rather than playback ones.
  const int n = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < n && names.size() < limit; ++i) {
    if (const char* name = SDL_GetAudioDeviceName(i, 1)) names.emplace_back(name);
  }
  quit_audio();
  return names;
}

// Readable bytes start at read_pos and run for filled bytes, wrapping at ring.size(). since_notify
// counts bytes delivered since the last notification point. The callback runs on SDL's audio
// thread, so every field after mutex is read and written only under it.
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

  // Copies len bytes in pieces that stop at the ring's end. For example, with size 8, read_pos 6,
  // filled 1 and len 4, a 1-byte piece goes to offset 7, then 3 bytes go to offset 0, and filled
  // ends at 5.
  static void callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<Impl*>(user);
    std::lock_guard lock(self->mutex);
    const std::size_t size = self->ring.size();
    for (int i = 0; i < len;) {
      const std::size_t write_pos = (self->read_pos + self->filled) % size;
      const std::size_t chunk = std::min<std::size_t>(static_cast<std::size_t>(len - i), size - write_pos);
      std::copy_n(stream + i, chunk, self->ring.begin() + static_cast<std::ptrdiff_t>(write_pos));
      self->filled += chunk;
      // The excess moves read_pos forward, so the unread window always holds the newest size
      // bytes.
      if (self->filled > size) {  // overrun: the oldest bytes are gone
        self->read_pos = (self->read_pos + self->filled - size) % size;
        self->filled = size;
      }
      i += static_cast<int>(chunk);
    }
    // Counting is per callback: one callback crossing several notify_bytes boundaries still sets
    // pending to 1 only once, and the remainder carries over. open rejects a zero notify_bytes, so
    // the modulo is defined.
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

// Closes any capture already open first. Accepts only 8- or 16-bit PCM with nonzero sizes, and
// keeps the subsystem init alive until close.
bool AudioCapture::open(const std::string& device, const PcmFormat& format, std::size_t buffer_bytes,
                        std::size_t notify_bytes) {
  close();
  if (buffer_bytes == 0 || notify_bytes == 0 || (format.bits_per_sample != 8 && format.bits_per_sample != 16)) {
    return false;
  }
  if (!init_audio()) return false;
  // Built before the device opens because the callback gets impl.get() as its userdata.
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
  // A name that is not in the list leaves name null, which makes SDL open its default capture
  // device.
  const auto names = capture_device_names(1024);
  if (std::find(names.begin(), names.end(), device) != names.end()) name = device.c_str();
  // No change allowed: SDL converts to the asked format itself.
  impl->device = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
  if (impl->device == 0) {
    // Releases the init made earlier in open; on success that init stays held until close.
    quit_audio();
    return false;
  }
  // Unpausing starts the callbacks; no data arrives before this call.
  SDL_PauseAudioDevice(impl->device, 0);
  impl_ = std::move(impl);
  return true;
}

void AudioCapture::close() {
  if (!impl_) return;
  // The device is closed before the Impl is freed, because its callback writes into that Impl.
  SDL_CloseAudioDevice(impl_->device);
  impl_.reset();
  quit_audio();
}

bool AudioCapture::is_open() const { return impl_ != nullptr; }

// Returns true once a notification point has been counted since the last successful wait. Clearing
// pending consumes it, so several points reached before the call count as one. Returns false on
// timeout or when closed.
bool AudioCapture::wait_notification(int timeout_ms) {
  if (!impl_) return false;
  std::unique_lock lock(impl_->mutex);
  if (!impl_->signalled.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return impl_->pending > 0; })) {
    return false;
  }
  impl_->pending = 0;
  return true;
}

// Copies up to size of the oldest captured bytes, wrapping at the ring's end, and frees them.
// Returns fewer bytes when less is buffered, and 0 when closed or data is null.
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
