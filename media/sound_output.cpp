// Streaming sound buffers and the libVLC sound callbacks that feed them.
#include "sound_output.h"

#include <algorithm>
#include <cstring>

#include "debug_output.h"
#include "stream_context.h"

namespace vidara {
namespace {

// DirectSound's creation flags: the located-late buffer first, then a software one.
constexpr std::uint32_t kFirstFlags = 0x580C0;
// Tried only when no buffer can be made with the first flags, and then with priority 0 instead of
// kFirstPriority.
constexpr std::uint32_t kSecondFlags = 0x180C8;
// Added to both flag sets when onPlay makes a buffer.
constexpr std::uint32_t kPositionFlags = 0x10100;
constexpr std::uint32_t kFirstPriority = 0xFFFFFFFE;

void reportError(std::uint32_t code, const char* where) { debugOutput("DSutil Error 0x%x - at: %s\n", code, where); }

void onPlay(void* opaque, const void* samples, unsigned count, int64_t pts);
void onPause(void*, int64_t) {}
void onResume(void*, int64_t) {}
void onFlush(void* opaque, int64_t);
void onDrain(void* opaque);

// The format registered here is what onPlay's byte count assumes. Passing a null slot unhooks the
// player's sound: every callback then returns at its null check, and the samples are dropped.
void registerCallbacks(VlcPlayer& player, SoundOutputSlot* slot) {
  const auto& api = vlc::api();
  api.libvlc_audio_set_format(player.handle, "S16N", platform::kSoundRate, platform::kSoundChannels);
  api.libvlc_audio_set_callbacks(player.handle, onPlay, onPause, onResume, onFlush, onDrain, slot);
}

void onPlay(void* opaque, const void* samples, unsigned count, int64_t) {
  auto* slot = static_cast<SoundOutputSlot*>(opaque);
  if (!slot) return;  // no sound output could be made: dropped
  std::lock_guard lock(slot->mutex);
  StreamContext* context = slot->context;
  VlcPlayer* owner = slot->owner;
  if (!context || !owner || count == 0) return;
  // Set before the dropping check, so a player counts as delivering even while its samples are
  // thrown away.
  owner->delivered = true;
  if (slot->dropping) return;
  // The buffer is made on the first block, and again on the first block after onDrain released it.
  if (!slot->sound) {
    slot->sound = CStreamingSound::create(kFirstFlags | kPositionFlags, kFirstPriority);
    if (!slot->sound) slot->sound = CStreamingSound::create(kSecondFlags | kPositionFlags, 0);
    if (!slot->sound) {
      // Both players are registered again with a null slot, so their later blocks never reach this
      // slot; dropping stays set until attach or detach clears it.
      context->soundOutputActive = false;
      slot->dropping = true;
      if (VlcPlayer* p = context->primary.load()) registerCallbacks(*p, nullptr);
      if (VlcPlayer* p = context->secondary.load()) registerCallbacks(*p, nullptr);
      return;
    }
    // The attenuation is ours from now on; libVLC's volume goes to 100 (the
    // play loop does that: libVLC cannot be called from its own sound thread).
    context->soundOutputActive = true;
    context->volumeDirty = true;
    context->wakeEvent.set();
  }
  const auto* bytes = static_cast<const std::uint8_t*>(samples);
  // count is in frames of kSoundChannels 16-bit values, e.g. 1024 stereo frames give 2048 values,
  // or 4096 bytes.
  const std::size_t values = static_cast<std::size_t>(count) * platform::kSoundChannels;
  // When the ring cannot take a block, this block is lost and both positions return to 0, so the
  // next block is written from the start.
  if (!slot->sound->write(bytes, values * sizeof(std::int16_t))) slot->sound->rewind();
  // Called for every block, which sets playing again and reapplies the context's current volume
  // and pan.
  slot->sound->start(context->volume, context->pan);
}

void onFlush(void* opaque, int64_t) {
  auto* slot = static_cast<SoundOutputSlot*>(opaque);
  if (!slot) return;
  std::lock_guard lock(slot->mutex);
  // Stops the sound, silences the ring and puts both positions back to 0.
  if (slot->sound) slot->sound->stopAndClear();
}

// The end of the media. libVLC hands samples about a second ahead of their
// time and waits here until they were heard (its end-of-media comes after),
// so the ring plays out what it holds before the buffer goes; stopping the
// context cuts that short. The next block of this player makes a new buffer.
void onDrain(void* opaque) {
  auto* slot = static_cast<SoundOutputSlot*>(opaque);
  if (!slot) return;
  std::unique_lock lock(slot->mutex);
  if (!slot->sound || !slot->context) return;
  const std::size_t ahead = slot->sound->bytesAhead();
  StreamContext* context = slot->context;
  // Unlocked while waiting so flush, detach and volume changes on this slot are not held up for
  // the whole play-out.
  lock.unlock();
  // For example, 352800 bytes ahead at 176400 bytes per second is a wait of 2000 + 50 = 2050 ms.
  const auto ms = static_cast<std::uint32_t>(ahead * 1000 / CStreamingSound::kBytesPerSecond) + 50;
  context->stopEvent.wait(ms);
  lock.lock();
  slot->sound.reset();
}

}  // namespace

std::unique_ptr<CStreamingSound> CStreamingSound::create(std::uint32_t flags, std::uint32_t priority) {
  std::string error;
  auto buffer = platform::SoundBuffer::create(kRingBytes, flags, &error);
  if (!buffer) {
    // On null the caller either tries the other flag set or gives up and drops the samples.
    reportError(0x88780078, "CreateSoundBuffer");
    debugOutput("vidara: no sound output (%s)\n", error.c_str());
    return nullptr;
  }
  return std::unique_ptr<CStreamingSound>(new CStreamingSound(std::move(buffer), priority));
}

CStreamingSound::CStreamingSound(std::unique_ptr<platform::SoundBuffer> buffer, std::uint32_t priority)
    : buffer_(std::move(buffer)), priority_(priority) {}

bool CStreamingSound::write(const std::uint8_t* data, std::size_t bytes) {
  const std::size_t ring = buffer_->size();
  if (bytes == 0) return true;
  if (bytes > ring) {
    debugOutput("HandleDynaSizeMemoryStream no space\n");
    return false;
  }
  // This is the distance from the write position forward to the play position. For example, play
  // 1000 and write 500 leave 500 free. When the two are equal the result is 0, which is taken as
  // the whole ring free.
  long long free = static_cast<long long>(buffer_->play_position()) - static_cast<long long>(write_);
  if (free < 1) free += static_cast<long long>(ring);
  // The lock covers at least the data and at most one second beyond it. For example, 4096 bytes
  // with 500 free locks 4096; with the whole ring free it locks 4096 + 176400 = 180496.
  const std::size_t locked = std::min(std::max(bytes, static_cast<std::size_t>(free)), bytes + kBytesPerSecond);
  platform::SoundRegion first, second;
  std::size_t length = std::min(locked, ring);
  // If the longer lock fails, a second try asks only for the data itself.
  if (!buffer_->lock(write_, length, first, second)) {
    length = bytes;
    if (!buffer_->lock(write_, length, first, second)) {
      debugOutput("HandleDynaSizeMemoryStream Lock\n");
      return false;
    }
  }
  // The data, then silence to the end of what was locked.
  std::size_t copied = 0;
  // A lock at the ring's end comes back in two regions. The data fills the first region, then the
  // second, and the rest of each is zeroed so an underrun plays silence rather than old samples.
  for (platform::SoundRegion* region : {&first, &second}) {
    if (!region->data) continue;
    const std::size_t n = std::min(region->bytes, bytes - copied);
    std::memcpy(region->data, data + copied, n);
    std::memset(region->data + n, 0, region->bytes - n);
    copied += n;
  }
  buffer_->unlock();
  if (length < bytes) {
    debugOutput("HandleDynaSizeMemoryStream no space\n");
    return false;
  }
  // Only the data moves the write position; the silence after it is overwritten by the next block.
  // For example, 1048000 + 4096 wraps to 3520.
  write_ = (write_ + bytes) % ring;
  return true;
}

std::size_t CStreamingSound::bytesAhead() const {
  const std::size_t ring = buffer_->size();
  // Adding ring keeps the difference positive. For example, write 100 and play 1048000 give 676
  // bytes.
  return (write_ + ring - buffer_->play_position()) % ring;
}

void CStreamingSound::rewind() {
  buffer_->set_play_position(0);
  write_ = 0;
}

void CStreamingSound::start(std::int32_t volume, std::int32_t pan) {
  buffer_->play(true);
  if (buffer_->has_volume_control()) buffer_->set_volume(volume);
  if (buffer_->has_pan_control()) buffer_->set_pan(pan);
}

void CStreamingSound::stopAndClear() {
  buffer_->stop();
  platform::SoundRegion first, second;
  if (!buffer_->lock(0, buffer_->size(), first, second)) {
    reportError(0x80004005, "StopAndClear: Lock");
    // If the lock fails, the ring is neither cleared nor rewound.
    return;
  }
  std::memset(first.data, 0, first.bytes);
  buffer_->unlock();
  rewind();
}

// Clearing dropping lets a slot whose buffer could not be made try again for its new player.
bool SoundOutputs::attach(VlcPlayer& player) {
  for (SoundOutputSlot& slot : slots_) {
    std::lock_guard lock(slot.mutex);
    if (slot.owner) continue;
    slot.context = &context_;
    slot.owner = &player;
    slot.dropping = false;
    registerCallbacks(player, &slot);
    return true;
  }
  return false;
}

// Every slot owned by this player is cleared. The buffer is released under the slot's lock, so a
// callback already running finishes first.
void SoundOutputs::detach(VlcPlayer& player) {
  for (SoundOutputSlot& slot : slots_) {
    std::lock_guard lock(slot.mutex);
    if (slot.owner != &player) continue;
    slot.owner = nullptr;
    slot.context = nullptr;
    slot.sound.reset();
    slot.dropping = false;
  }
}

void SoundOutputs::applyVolumeAndPan(std::int32_t volume, std::int32_t pan) {
  for (SoundOutputSlot& slot : slots_) {
    std::lock_guard lock(slot.mutex);
    // Applies to existing buffers only and does not start them; a later buffer picks up the
    // context's values in start.
    if (!slot.sound) continue;
    platform::SoundBuffer& b = slot.sound->buffer();
    if (b.has_volume_control()) b.set_volume(volume);
    if (b.has_pan_control()) b.set_pan(pan);
  }
}

// libVLC's callbacks are not unregistered here. A player still pointing at a cleared slot has its
// blocks ignored by onPlay's null checks.
void SoundOutputs::reset() {
  for (SoundOutputSlot& slot : slots_) {
    std::lock_guard lock(slot.mutex);
    slot.owner = nullptr;
    slot.context = nullptr;
    slot.sound.reset();
    slot.dropping = false;
  }
}

}  // namespace vidara
