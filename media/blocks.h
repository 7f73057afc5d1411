// The records that cross between the browser and the media service: the
// control block, the player blocks with their command and status words, and
// the values written into them. Layouts are byte-exact; both sides use this file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vidara {

using Result = std::uint32_t;  // what the service writes into `status`

inline constexpr std::int32_t MEDIA_CONTROL_MAGIC = 6804;
inline constexpr int kMaxPlayers = 100;
inline constexpr std::size_t kNameSize = 64;

// Command bits of `commands`.
inline constexpr std::uint32_t CMD_OPEN = 0x0001;
inline constexpr std::uint32_t CMD_STOP = 0x0002;
inline constexpr std::uint32_t CMD_PAUSE = 0x0004;
inline constexpr std::uint32_t CMD_RESUME = 0x0008;
inline constexpr std::uint32_t CMD_CLOSE = 0x0010;
inline constexpr std::uint32_t CMD_VOLUME = 0x1000;
inline constexpr std::uint32_t CMD_PAN = 0x2000;

inline constexpr std::uint32_t OPT_STATUS_ONLY = 0x80000;  // bit of `options`

// Values of `status`.
inline constexpr Result E_UNEXPECTED = 0x8000FFFF;
inline constexpr Result E_FAIL = 0x80004005;
inline constexpr Result E_OUTOFMEMORY = 0x8007000E;
inline constexpr Result STATUS_DONE = 0x01300ABC;
// A closed player: neither done nor failed, whatever it was doing.
inline constexpr Result STATUS_CLOSED = 0x01300ABD;
// The browser shrank the player block below the header or the picture.
inline constexpr Result E_BLOCK_TOO_SMALL = 0x8007007A;
inline constexpr Result kMidiErrorStatus = 0x08000000;  // OR the MIDI error number

// Shared memory named "Local\!mediaCtl!%x!" (the browser's process id),
// created by the browser; the service only reads it.
struct MediaControlBlock {
  std::int32_t magic;  // MEDIA_CONTROL_MAGIC while the browser wants the service
  char names[kMaxPlayers][kNameSize];  // player block names; the list ends at the first empty one
  std::int32_t tags[kMaxPlayers];      // an entry is usable only with a non-zero tag
};
static_assert(offsetof(MediaControlBlock, names) == 4);
static_assert(offsetof(MediaControlBlock, tags) == 6404);
static_assert(sizeof(MediaControlBlock) == 6804);

// A player block after its `active` word: what the browser sets, and what
// the service reports. The player keeps a pointer to it from the open on.
struct PlayerSettings {
  std::uint8_t unread0[24];
  std::uint32_t soundWindow;
  std::uint32_t textColour;  // 0x00BBGGRR
  std::uint32_t backColour;  // 0x00BBGGRR
  std::uint8_t hold;
  std::uint8_t unread1[3];
  std::int32_t size;  // requested picture height; below 1 means 360
  std::uint8_t overlay;
  std::uint8_t unread2[7];
  std::int32_t info;
  std::int32_t repeatCount;
  std::uint32_t options;
  std::uint8_t unread3[8];
  std::int32_t volume;  // hundredths of a decibel, 0 full, -10000 silent
  std::int32_t pan;
  char16_t caption[1024];
  char16_t url[2048];
  std::uint32_t commands;
  std::uint32_t status;
  std::uint32_t frameStamp;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bitsPerPixel;
  std::uint8_t unread4;
  std::uint8_t snap;
  std::uint8_t square;
  std::uint8_t swapRedBlue;
  std::int32_t maxDimension;
  std::uint8_t freeze;
  // The pixel area follows at block offset kPixelAreaOffset (odd, so never
  // reach it through sizeof: it includes padding that belongs to the pixels).
};

struct PlayerBlock {
  std::int32_t active;
  PlayerSettings settings;
};

inline constexpr std::size_t kPixelAreaOffset = 0x1875;
inline constexpr std::size_t kClearedOnClose = 6264;  // bytes the service zeroes when it lets go

static_assert(offsetof(PlayerBlock, settings) == 0x0004);
static_assert(offsetof(PlayerBlock, settings.soundWindow) == 0x001C);
static_assert(offsetof(PlayerBlock, settings.textColour) == 0x0020);
static_assert(offsetof(PlayerBlock, settings.backColour) == 0x0024);
static_assert(offsetof(PlayerBlock, settings.hold) == 0x0028);
static_assert(offsetof(PlayerBlock, settings.size) == 0x002C);
static_assert(offsetof(PlayerBlock, settings.overlay) == 0x0030);
static_assert(offsetof(PlayerBlock, settings.info) == 0x0038);
static_assert(offsetof(PlayerBlock, settings.repeatCount) == 0x003C);
static_assert(offsetof(PlayerBlock, settings.options) == 0x0040);
static_assert(offsetof(PlayerBlock, settings.volume) == 0x004C);
static_assert(offsetof(PlayerBlock, settings.pan) == 0x0050);
static_assert(offsetof(PlayerBlock, settings.caption) == 0x0054);
static_assert(offsetof(PlayerBlock, settings.url) == 0x0854);
static_assert(offsetof(PlayerBlock, settings.commands) == 0x1854);
static_assert(offsetof(PlayerBlock, settings.status) == 0x1858);
static_assert(offsetof(PlayerBlock, settings.frameStamp) == 0x185C);
static_assert(offsetof(PlayerBlock, settings.width) == 0x1860);
static_assert(offsetof(PlayerBlock, settings.height) == 0x1864);
static_assert(offsetof(PlayerBlock, settings.bitsPerPixel) == 0x1868);
static_assert(offsetof(PlayerBlock, settings.snap) == 0x186D);
static_assert(offsetof(PlayerBlock, settings.square) == 0x186E);
static_assert(offsetof(PlayerBlock, settings.swapRedBlue) == 0x186F);
static_assert(offsetof(PlayerBlock, settings.maxDimension) == 0x1870);
static_assert(offsetof(PlayerBlock, settings.freeze) + 1 == kPixelAreaOffset);
static_assert(sizeof(PlayerBlock) - kPixelAreaOffset < 4, "only tail padding may follow freeze");

// Bytes a player block needs for a picture of width x height.
constexpr std::size_t playerBlockBytes(std::size_t width, std::size_t height) {
  return kPixelAreaOffset + width * height * 4;
}

// Fields the other process changes at any time are read and written whole.
template <class T>
T sharedLoad(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}
template <class T, class V>
void sharedStore(T& field, V value) {
  std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_release);
}
template <class T, class V>
T sharedExchange(T& field, V value) {
  return std::atomic_ref<T>(field).exchange(static_cast<T>(value), std::memory_order_acq_rel);
}

}  // namespace vidara
