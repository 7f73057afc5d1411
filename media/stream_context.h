// The libVLC side of one playback: a StreamContext owns a libVLC instance and
// up to two media players (the one seen and heard, and one finishing or
// recording into the media cache), a playlist taken from sub-items, the
// cache record, the six sound outputs and the pictures libVLC decodes into.
// The play loop (play_loop.cpp) drives it on the playback thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "event.h"
#include "media_cache.h"
#include "sound_output.h"
#include "vlc_runtime.h"

namespace vidara {

class mxPlayer;
class StreamContext;

// The picture one media player decodes into: RV24 rows of `pitch` bytes.
struct VideoTarget {
  int width = 0;
  int height = 0;
  int pitch = 0;
  std::vector<std::uint8_t> buffer;
};

// One libVLC media player of a context and what its events told.
struct VlcPlayer {
  explicit VlcPlayer(StreamContext& c) : context(c) {}
  StreamContext& context;
  libvlc_media_player_t* handle = nullptr;
  VideoTarget video;  // libVLC's video threads only
  std::atomic<bool> everPlayed{false};
  // A picture or a sound sample came: libVLC reports "playing" and then the
  // end for media it cannot decode at all.
  std::atomic<bool> delivered{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> failed{false};
  std::atomic<int> volume{100};  // last libVLC volume given
  bool eventsAttached = false;
  bool soundOutput = false;  // its sound goes to one of the context's outputs

  // Played for real: without one of our sound outputs libVLC's own takes the
  // samples, and the "playing" event is all there is to go by.
  bool playedSomething() const { return everPlayed && (delivered || !soundOutput); }
};

// The player states and events of libVLC's interface.
enum VlcState { kNothingSpecial = 0, kOpening, kBuffering, kPlaying, kPaused, kStopped, kEnded, kError };

// Preferred resolution for libVLC: the requested height (360 below 1) rounded
// up to a multiple of 4, and at most 360 on a processor below 2 GHz.
int preferredResolution(int size, std::uint32_t processorMhz);
// The size pictures are asked in, for a source of width x height (0 x 0: 320 x 240).
struct TargetSize {
  int width;
  int height;
};
TargetSize videoTargetSize(int sourceWidth, int sourceHeight, int size, bool snap, bool square,
                           std::int32_t maxDimension);
// "VLC/<version>" with the version cut where it stops being digits and dots.
std::string userAgentFor(const char* version);
// The seven arguments libVLC is created with.
std::vector<std::string> instanceArguments(const std::string& addonFolder, int preferredResolution,
                                           std::string_view mrl);
// The option that records a stream into the cache file.
std::string recordingOption(std::string_view extension, const std::string& cachePath);
// What libVLC is given for a location: a local path becomes a "file://" URL.
std::string vlcLocation(const std::string& mrl);
// libVLC errors that mean nothing for playback.
bool ignorableError(std::string_view text);

class StreamContext {
 public:
  explicit StreamContext(mxPlayer& owner);
  ~StreamContext();  // destroys the context
  StreamContext(const StreamContext&) = delete;
  StreamContext& operator=(const StreamContext&) = delete;

  // libVLC is loaded and the context can start.
  bool usable() const { return usable_; }
  // Creates the instance and opens the media at `location`.
  bool start(std::u16string_view location);
  // (Re)opens the media at `mrl` in a new primary player, recording it into the cache when it is a stream worth keeping.
  bool openMedia();
  // Detaches, stops and releases both players; sets stopEvent.
  void stop();

  // The volume rules (hundredths of a decibel), applied to both players.
  void setVolume(std::int32_t hundredthsDb);
  void applyVolume();
  void setPan(std::int32_t hundredthsDb) {
    pan = hundredthsDb;
    soundOutputs.applyVolumeAndPan(volume, pan);
  }
  void pause(bool on);

  // A player that is no longer needed: unpublished, detached, stopped, released.
  void releasePlayer(VlcPlayer*& player);
  // A new player for `media`, published nowhere yet, with events, pictures and sound attached.
  VlcPlayer* newPlayer(libvlc_media_t* media);
  libvlc_media_t* newMedia();
  void publish(VlcPlayer* newPrimary, VlcPlayer* newSecondary);
  int state(VlcPlayer* player) const;
  // Milliseconds left (length - time), or a negative value when unknown.
  std::int64_t remainingMs(VlcPlayer* player) const;
  void setPlayerVolume(VlcPlayer* player, int percent);
  void deleteCacheFile();
  std::string errorText() const;
  // Why the media failed, for the failure text: the error of a call on this
  // thread, else the last error libVLC's own threads logged.
  std::string failureReason() const;

  // libVLC callbacks.
  static void onEvent(const libvlc_event_t* event, void* player);
  static unsigned onVideoFormat(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                                unsigned* lines);
  static void* onVideoLock(void* opaque, void** planes);
  static void onVideoUnlock(void* opaque, void* picture, void* const* planes);
  static void onVideoDisplay(void* opaque, void* picture);
  static void onExit(void* context);
  static void onLog(void* context, int level, const libvlc_log_t* where, const char* format, va_list arguments);

  mxPlayer& player;
  Event wakeEvent{false};
  Event stopEvent{true};
  std::atomic<libvlc_instance_t*> instance{nullptr};
  // Changed on the playback thread under the global lock and playersMutex;
  // read elsewhere under playersMutex, or as a plain comparison.
  std::atomic<VlcPlayer*> primary{nullptr};
  std::atomic<VlcPlayer*> secondary{nullptr};
  std::mutex playersMutex;
  libvlc_media_list_t* mediaList = nullptr;
  int listCount = 0;
  int listIndex = 0;
  std::string mrl;
  std::atomic<std::int32_t> volume{-10000};
  std::atomic<std::int32_t> pan{0};
  std::atomic<float> bufferPercent{0.0f};
  std::atomic<bool> recording{false};
  std::atomic<bool> soundOutputActive{false};
  std::atomic<bool> volumeDirty{false};  // a sound output took over: the loop applies the volume again
  std::atomic<double> drawPosition{0.0};  // for the progress bar, kept by the play loop
  CacheRecord cache;
  std::atomic<int> repeatsLeft{1};
  SoundOutputs soundOutputs{*this};

 private:
  void attach(VlcPlayer& p);
  void detachEvents(VlcPlayer& p);
  bool usable_ = false;
  mutable std::mutex logMutex_;
  std::string loggedError_;
};

}  // namespace vidara
