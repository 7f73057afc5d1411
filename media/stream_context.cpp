// A StreamContext's life: creation, the libVLC instance and its arguments,
// opening media (from the cache when it holds them, recording streams into
// it), media players with their events, pictures and sound, the volume rules,
// stopping and destruction.
#include "stream_context.h"
#include "media_cache.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "debug_output.h"
#include "mx_player.h"
#include "platform/clock.h"
#include "platform/cpuinfo.h"
#include "platform/text.h"

namespace vidara {
namespace {

namespace fs = std::filesystem;

constexpr libvlc_event_type_t kAttachedEvents[] = {
    libvlc_MediaPlayerNothingSpecial, libvlc_MediaPlayerOpening,    libvlc_MediaPlayerBuffering,
    libvlc_MediaPlayerPlaying,        libvlc_MediaPlayerPaused,     libvlc_MediaPlayerStopped,
    libvlc_MediaPlayerEndReached,     libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerTitleChanged,
};
static_assert(libvlc_MediaPlayerNothingSpecial == 257 && libvlc_MediaPlayerEndReached == 265 &&
              libvlc_MediaPlayerEncounteredError == 266 && libvlc_MediaPlayerTitleChanged == 271);

int roundDown4(int x) { return x & ~3; }

}  // namespace

int preferredResolution(int size, std::uint32_t processorMhz) {
  // In 64 bits: rounding the largest size up must not wrap.
  long long value = size < 1 ? 360 : size;
  value = std::min<long long>((value + 3) & ~3LL, 0x7FFFFFFC);
  if (processorMhz / 1000.0 < 2.0 && value >= 360) value = 360;
  return static_cast<int>(value);
}

TargetSize videoTargetSize(int sourceWidth, int sourceHeight, int size, bool snap, bool square,
                           std::int32_t maxDimension) {
  if (sourceWidth <= 0) sourceWidth = 320;
  if (sourceHeight <= 0) sourceHeight = 240;
  // A size below 1 means 360 here as everywhere else, never an empty picture.
  if (size < 1) size = 360;
  int height = roundDown4(sourceHeight);
  int width = roundDown4(square ? sourceHeight : sourceWidth);
  if (size < height) {
    height = size;
    width = square ? size : static_cast<int>(static_cast<long long>(size) * sourceWidth / sourceHeight);
  }
  height = roundDown4(height);
  width = roundDown4(width);
  if (snap) {
    height = fitSize(height, true, 1 << 30);
    width = fitSize(width, true, 1 << 30);
  }
  if (square) width = height;
  // Asked at the size the picture is shown, so it is copied without stretching.
  const PictureSize shown = limitKeepingAspect(width, height, maxDimension);
  return {std::max(shown.width, 4), std::max(shown.height, 4)};
}

std::string userAgentFor(const char* version) {
  std::string agent = "VLC/";
  for (const char* c = version ? version : ""; *c && (std::isdigit(static_cast<unsigned char>(*c)) || *c == '.'); ++c)
    agent += *c;
  return agent;
}

std::vector<std::string> instanceArguments(const std::string& addonFolder, int resolution, std::string_view mrl) {
  std::string tail(mrl.substr(mrl.size() > 5 ? mrl.size() - 5 : 0));
  for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const bool continuous = platform::starts_with_nocase(mrl, "https://") &&
                          (tail.find(".wav") != std::string::npos || tail.find(".mp3") != std::string::npos);
  return {
      "--plugin-path=\"" + addonFolder + "/plugins/\"",
      "--preferred-resolution=" + std::to_string(resolution),
      "--quiet",
      "--network-caching=4000",
      "--ignore-config",
      continuous ? "--http-continuous" : "",
      "",
  };
}

std::string recordingOption(std::string_view extension, const std::string& cachePath) {
  // The chain's own syntax must not see a folder name with separators in it.
  std::string destination = cachePath;
  if (destination.find_first_of(",{}:=\"' ") != std::string::npos) {
    std::string quoted = "\"";
    for (char c : destination) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    destination = quoted + "\"";
  }
  if (platform::starts_with_nocase(extension, ".wav"))
    return "sout=#transcode{acodec=a52,samplerate=44100}:std{access=file,dst=" + destination + "}";
  return "sout=#std{access=file,dst=" + destination + "}";
}

std::string vlcLocation(const std::string& mrl) { return mrl.starts_with('/') ? fileUrlFor(mrl) : mrl; }

bool ignorableError(std::string_view text) {
  return text.empty() || platform::starts_with_nocase(text, std::string_view("No active audio output").substr(0, 22)) ||
         platform::starts_with_nocase(text, std::string_view("main vout display error:").substr(0, 22));
}

// --- Creation and destruction.

StreamContext::StreamContext(mxPlayer& owner) : player(owner) {
  makeCacheFolders();
  cache.maxAge = kDefaultCacheMaxAge;
  std::lock_guard lock(vlc::globalLock());
  vlc::addLive(this);
  if (player.settings.load() && !vlc::loadFailed()) usable_ = vlc::load();
}

StreamContext::~StreamContext() {
  std::lock_guard lock(vlc::globalLock());
  if (usable_) {
    VlcPlayer* p = secondary.load();
    releasePlayer(p);
    p = primary.load();
    releasePlayer(p);
    if (mediaList) {
      const auto& api = vlc::api();
      api.libvlc_media_list_lock(mediaList);
      // Sub-item lists are read-only: removal then fails, and the list just goes.
      while (api.libvlc_media_list_count(mediaList) > 0 && api.libvlc_media_list_remove_index(mediaList, 0) == 0) {
      }
      api.libvlc_media_list_unlock(mediaList);
      api.libvlc_media_list_release(mediaList);
      mediaList = nullptr;
    }
    // One reference was taken; releasing it again would free the instance twice.
    if (libvlc_instance_t* i = instance.exchange(nullptr)) {
      if (vlc::api().libvlc_log_unset) vlc::api().libvlc_log_unset(i);
      vlc::api().libvlc_release(i);
    }
  }
  soundOutputs.reset();
  const bool wasRecording = recording;
  vlc::removeLive(this);
  if (!cache.path.empty()) {
    std::error_code error;
    bool remove = wasRecording;
    if (!remove && fs::exists(cache.path, error)) {
      std::ifstream probe(cache.path, std::ios::binary);
      remove = !probe || fs::file_size(cache.path, error) <= kMinCacheFileBytes;
    }
    if (remove) fs::remove(cache.path, error);
  }
}

void StreamContext::onExit(void* opaque) {
  auto* c = static_cast<StreamContext*>(opaque);
  c->instance.store(nullptr);
  c->stopEvent.set();
  c->wakeEvent.set();
}

bool StreamContext::start(std::u16string_view location) {
  std::lock_guard lock(vlc::globalLock());
  PlayerSettings* settings = player.settings.load();
  if (!settings || !usable_ || !vlc::loaded()) {
    stopEvent.set();
    return false;
  }
  const auto& api = vlc::api();
  std::string text = platform::utf16_to_utf8(location);
  if (text.size() > 4095) text.resize(4095);
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  mrl = text;

  const int resolution = preferredResolution(sharedLoad(settings->size), platform::processor_mhz());
  std::vector<std::string> arguments = instanceArguments(vlc::addonFolder(), resolution, mrl);
  // libVLC 3 takes its plugin folder from VLC_PLUGIN_PATH (set when it was
  // loaded) and only warns about the option: it goes as an empty argument.
  arguments[0].clear();
  std::vector<const char*> argv;
  for (const auto& a : arguments) argv.push_back(a.c_str());
  libvlc_instance_t* created = api.libvlc_new(static_cast<int>(argv.size()), argv.data());
  if (!created) {
    stopEvent.set();
    return false;
  }
  instance = created;
  // libVLC's log goes to standard error otherwise; its errors name why media failed.
  if (api.libvlc_log_set) api.libvlc_log_set(created, onLog, this);
  api.libvlc_set_exit_handler(created, onExit, this);
  api.libvlc_set_user_agent(created, "", userAgentFor(api.libvlc_get_version()).c_str());
  return openMedia();
}

// --- Players.

void StreamContext::attach(VlcPlayer& p) {
  const auto& api = vlc::api();
  libvlc_event_manager_t* events = api.libvlc_media_player_event_manager(p.handle);
  for (libvlc_event_type_t type : kAttachedEvents) api.libvlc_event_attach(events, type, onEvent, &p);
  p.eventsAttached = true;
  api.libvlc_video_set_callbacks(p.handle, onVideoLock, onVideoUnlock, onVideoDisplay, &p);
  api.libvlc_video_set_format_callbacks(p.handle, onVideoFormat, nullptr);
  p.soundOutput = soundOutputs.attach(p);
}

// Only what was attached is detached: libVLC ends the process on any other.
void StreamContext::detachEvents(VlcPlayer& p) {
  if (!p.eventsAttached) return;
  const auto& api = vlc::api();
  libvlc_event_manager_t* events = api.libvlc_media_player_event_manager(p.handle);
  for (libvlc_event_type_t type : kAttachedEvents) api.libvlc_event_detach(events, type, onEvent, &p);
  p.eventsAttached = false;
}

libvlc_media_t* StreamContext::newMedia() {
  libvlc_instance_t* i = instance.load();
  if (!i) return nullptr;
  return vlc::api().libvlc_media_new_location(i, vlcLocation(mrl).c_str());
}

VlcPlayer* StreamContext::newPlayer(libvlc_media_t* media) {
  libvlc_media_player_t* handle = vlc::api().libvlc_media_player_new_from_media(media);
  if (!handle) return nullptr;
  auto* p = new VlcPlayer(*this);
  p->handle = handle;
  attach(*p);
  return p;
}

void StreamContext::publish(VlcPlayer* newPrimary, VlcPlayer* newSecondary) {
  std::lock_guard lock(playersMutex);
  primary = newPrimary;
  secondary = newSecondary;
}

void StreamContext::releasePlayer(VlcPlayer*& p) {
  if (!p) return;
  {
    std::lock_guard lock(playersMutex);
    if (primary.load() == p) primary = nullptr;
    if (secondary.load() == p) secondary = nullptr;
  }
  const auto& api = vlc::api();
  detachEvents(*p);
  api.libvlc_media_player_stop(p->handle);
  api.libvlc_media_player_release(p->handle);
  soundOutputs.detach(*p);
  delete p;
  p = nullptr;
}

int StreamContext::state(VlcPlayer* p) const {
  return p ? static_cast<int>(vlc::api().libvlc_media_player_get_state(p->handle)) : kNothingSpecial;
}

std::int64_t StreamContext::remainingMs(VlcPlayer* p) const {
  if (!p) return -1;
  const auto& api = vlc::api();
  const libvlc_time_t length = api.libvlc_media_player_get_length(p->handle);
  const libvlc_time_t time = api.libvlc_media_player_get_time(p->handle);
  if (length <= 0 || time < 0) return -1;
  return length - time;
}

void StreamContext::setPlayerVolume(VlcPlayer* p, int percent) {
  if (!p) return;
  p->volume = percent;
  vlc::api().libvlc_audio_set_volume(p->handle, percent);
}

std::string StreamContext::errorText() const {
  const char* text = vlc::api().libvlc_errmsg();
  return text ? text : "";
}

std::string StreamContext::failureReason() const {
  std::string text = errorText();
  if (!text.empty()) return text;
  std::lock_guard lock(logMutex_);
  return loggedError_;
}

void StreamContext::onLog(void* opaque, int level, const libvlc_log_t*, const char* format, va_list arguments) {
  if (level < LIBVLC_ERROR) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  auto* c = static_cast<StreamContext*>(opaque);
  std::lock_guard lock(c->logMutex_);
  c->loggedError_ = text;
}

void StreamContext::deleteCacheFile() {
  if (cache.path.empty()) return;
  std::error_code error;
  fs::remove(cache.path, error);
}

// --- Opening media.

bool StreamContext::openMedia() {
  std::lock_guard lock(vlc::globalLock());
  const auto& api = vlc::api();
  VlcPlayer* p = secondary.load();
  releasePlayer(p);
  p = primary.load();
  releasePlayer(p);
  soundOutputs.reset();
  player.videoFrames = false;
  recording = false;
  if (!instance.load()) {
    stopEvent.set();
    return false;
  }

  // Local files are played where they are; streams may come from the cache.
  const bool local = isLocalLocation(mrl);
  if (!local && cacheLookup(cache, mrl)) mrl = cache.fileUrl;
  const bool stream = !isLocalLocation(mrl);

  api.libvlc_clearerr();
  libvlc_media_t* media = newMedia();
  if (!media) {
    stopEvent.set();
    return false;
  }
  if (stream && isCachedAudioExtension(cache.extension)) {
    api.libvlc_media_add_option(media, recordingOption(cache.extension, cache.path).c_str());
    recording = true;
  }
  VlcPlayer* first = newPlayer(media);
  if (!first) {
    api.libvlc_media_release(media);
    stopEvent.set();
    return false;
  }
  publish(first, nullptr);
  const bool started = api.libvlc_media_player_play(first->handle) == 0;
  api.libvlc_media_release(media);

  if (recording) {
    // The first player writes the file; a second one, on the same location, is seen and heard.
    libvlc_media_t* again = newMedia();
    VlcPlayer* shown = again ? newPlayer(again) : nullptr;
    for (int waited = 0; waited < 2000; waited += 10) {
      const int s = state(first);
      if (s == kPlaying || s >= kStopped || first->ended || first->failed) break;
      platform::sleep_ms(10);
    }
    if (shown && recording && !secondary.load() && state(first) != kError && !first->failed &&
        api.libvlc_media_player_play(shown->handle) == 0) {
      setPlayerVolume(shown, 0);  // the play loop raises it
      publish(shown, first);
    } else {
      releasePlayer(shown);
    }
    if (again) api.libvlc_media_release(again);
  }
  return started;
}

void StreamContext::stop() {
  // Set first: a sound output playing out its last second lets go at once.
  stopEvent.set();
  std::lock_guard lock(vlc::globalLock());
  if (usable_) {
    VlcPlayer* p = secondary.load();
    releasePlayer(p);
    p = primary.load();
    releasePlayer(p);
  }
  stopEvent.set();
  wakeEvent.set();
}

void StreamContext::pause(bool on) {
  std::lock_guard lock(vlc::globalLock());
  VlcPlayer* p = primary.load();
  if (!p) return;
  if (on) {
    vlc::api().libvlc_media_player_pause(p->handle);
  } else {
    vlc::api().libvlc_media_player_play(p->handle);
  }
}

// --- Volume.

void StreamContext::setVolume(std::int32_t hundredthsDb) {
  volume = std::min<std::int32_t>(hundredthsDb, 0);
  applyVolume();
  soundOutputs.applyVolumeAndPan(volume, pan);
}

void StreamContext::applyVolume() {
  std::lock_guard lock(vlc::globalLock());
  VlcPlayer* first = primary.load();
  VlcPlayer* second = secondary.load();
  // libVLC hands its sound to an output about a second ahead of time, so a
  // player whose sound goes there plays at 100 from its first block on, not
  // only once the output made its buffer.
  const bool ours = soundOutputActive || (first && first->soundOutput);
  std::int32_t v = volume;
  if (v < -6000) {
    volume = v = -10000;
    if (!ours) {
      setPlayerVolume(first, 0);
      return;
    }
  }
  int d = 100;
  if (!ours) d = std::clamp(static_cast<int>(100.0 * std::pow(10.0, v / 16666.668)), 0, 100);
  const auto& api = vlc::api();
  const bool firstPlaying = first && api.libvlc_media_player_is_playing(first->handle);
  const bool secondPlaying = second && api.libvlc_media_player_is_playing(second->handle);
  const std::int64_t left = firstPlaying && secondPlaying ? remainingMs(second) : -1;
  if (left >= 1 && left <= 2500) {
    // Cross-fade: the finishing player fades against the one taking over.
    const int g = static_cast<int>((d / 4) / 100.0 * (static_cast<double>(left) * 0.04));
    setPlayerVolume(first, d - g);
    setPlayerVolume(second, g + d - d / 4);
    return;
  }
  if (firstPlaying) setPlayerVolume(first, d);
  if (second) setPlayerVolume(second, 0);
}

// --- Callbacks.

void StreamContext::onEvent(const libvlc_event_t* event, void* opaque) {
  auto* p = static_cast<VlcPlayer*>(opaque);
  StreamContext& c = p->context;
  switch (event->type) {
    case libvlc_MediaPlayerPlaying:
      p->everPlayed = true;
      break;
    case libvlc_MediaPlayerEndReached:
      p->ended = true;
      break;
    case libvlc_MediaPlayerEncounteredError:
      p->failed = true;
      break;
    default:
      break;
  }
  c.wakeEvent.set();
  if (p != c.primary.load() && p != c.secondary.load()) return;  // a player on its way out
  switch (event->type) {
    case libvlc_MediaPlayerOpening:
      c.bufferPercent = 0.0f;
      break;
    case libvlc_MediaPlayerBuffering:
      c.bufferPercent = event->u.media_player_buffering.new_cache;
      break;
    case libvlc_MediaPlayerStopped:
      // libVLC 3 also reports a stop after the end of the media or an error;
      // those end through the play loop, and a finished recording is kept.
      if (!p->ended && !p->failed) {
        if (c.recording) c.deleteCacheFile();
        if (p != c.secondary.load()) c.stopEvent.set();
      }
      break;
    case libvlc_MediaPlayerEncounteredError:
      if (c.recording) c.deleteCacheFile();
      break;
    default:
      break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

unsigned StreamContext::onVideoFormat(void** opaque, char* chroma, unsigned* width, unsigned* height,
                                      unsigned* pitches, unsigned* lines) {
  auto* p = static_cast<VlcPlayer*>(*opaque);
  mxPlayer& owner = p->context.player;
  // libVLC 3 gives the decoder's size, rows added for alignment; it scales
  // what is shown into the picture, so the picture follows the shown size.
  unsigned shownWidth = 0, shownHeight = 0;
  if (const auto getSize = vlc::api().libvlc_video_get_size;
      getSize && getSize(p->handle, 0, &shownWidth, &shownHeight) == 0 && shownWidth > 0 && shownHeight > 0 &&
      shownWidth <= *width && shownHeight <= *height) {
    *width = shownWidth;
    *height = shownHeight;
  }
  PlayerSettings* settings = owner.settings.load();
  const int size = settings ? sharedLoad(settings->size) : 360;
  const TargetSize target = videoTargetSize(static_cast<int>(*width), static_cast<int>(*height), size, owner.snap,
                                            owner.square, owner.maxDimension);
  // RV32 is B, G, R and a spare byte in memory: the block's own order, so a
  // picture reaches the pixel area without a per-pixel reorder.
  std::memcpy(chroma, "RV32", 4);
  VideoTarget& v = p->video;
  v.width = target.width;
  v.height = target.height;
  v.pitch = target.width * 4;
  v.buffer.clear();
  v.buffer.shrink_to_fit();
  *width = static_cast<unsigned>(v.width);
  *height = static_cast<unsigned>(v.height);
  pitches[0] = static_cast<unsigned>(v.pitch);
  lines[0] = static_cast<unsigned>(v.height);
  return 1;
}

void* StreamContext::onVideoLock(void* opaque, void** planes) {
  auto* p = static_cast<VlcPlayer*>(opaque);
  VideoTarget& v = p->video;
  if (v.buffer.empty()) v.buffer.assign(static_cast<std::size_t>(v.pitch) * static_cast<std::size_t>(v.height), 0);
  planes[0] = v.buffer.data();
  return v.buffer.data();
}

void StreamContext::onVideoUnlock(void* opaque, void* picture, void* const*) {
  auto* p = static_cast<VlcPlayer*>(opaque);
  StreamContext& c = p->context;
  mxPlayer& owner = c.player;
  if (!owner.settings.load() || picture != p->video.buffer.data() || owner.freeze) return;
  // Only the player being seen shows its pictures; one finishing or recording
  // does not, not even a picture under way when another took over.
  std::lock_guard lock(c.playersMutex);
  VlcPlayer* shown = c.primary.load();
  if (shown && shown != p) return;
  owner.videoFrames = true;
  p->delivered = true;
  VideoPicture frame;
  frame.bits = p->video.buffer.data();
  frame.width = p->video.width;
  frame.height = p->video.height;
  frame.stride = p->video.pitch;
  frame.bitsPerPixel = 32;
  owner.drawPicture(&frame, 3);
}

void StreamContext::onVideoDisplay(void*, void*) {}

}  // namespace vidara
