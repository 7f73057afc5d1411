// Playing a location through libVLC on the playback thread: the context's
// start, the play loop with its fast and slow passes and a status text for
// every state, retries of streams that never start, repeats with their
// cross-fade, playlists from sub-items, and the end result. Status pauses are
// taken with no lock held.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "media_cache.h"
#include "mx_player.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "playback.h"
#include "stream_context.h"

namespace vidara::playback {
namespace {

constexpr int kMaxAttempts = 3;

std::u16string u16(const std::string& text) { return platform::utf8_to_utf16(text); }

// "%xx" escapes of a location turned back into bytes.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The title libVLC read from the media. Without one libVLC names the file:
// that is no title, and the caption stands in.
std::u16string mediaTitle(VlcPlayer* p) {
  if (!p) return {};
  const auto& api = vlc::api();
  libvlc_media_t* media = api.libvlc_media_player_get_media(p->handle);
  if (!media) return {};
  char* meta = api.libvlc_media_get_meta(media, libvlc_meta_Title);
  char* mrl = api.libvlc_media_get_mrl(media);
  api.libvlc_media_release(media);
  std::string title = meta ? meta : "";
  std::string name = mrl ? mrl : "";
  std::free(meta);
  std::free(mrl);
  name = name.substr(name.find_last_of('/') + 1);
  if (title == name || title == percentDecoded(name)) title.clear();
  return u16(title);
}

int itemCount(libvlc_media_list_t* list) {
  if (!list) return 0;
  const auto& api = vlc::api();
  api.libvlc_media_list_lock(list);
  const int count = api.libvlc_media_list_count(list);
  api.libvlc_media_list_unlock(list);
  return count;
}

class PlayLoop {
 public:
  PlayLoop(mxPlayer& player, StreamContext& context) : player_(player), c_(context) {}

  // True when playback ended well.
  bool run();

 private:
  enum class Repeat { Started, Waiting, None };
  // What a pass leaves to do once the lock is released.
  enum class Then { Nothing, Retry, Fail, Finish };

  Then pass(bool woke, bool& fast);
  bool stopRequested() const {
    return player_.stopEvent.isSet() || c_.stopEvent.isSet() || player_.stopping || !player_.playing ||
           !player_.settings.load();
  }
  void letSecondaryGo();
  void repeatsInFastMode();
  Repeat startRepeat();
  void playListItem(int index);
  bool retry();
  bool hasSubitems(VlcPlayer* p) const;
  std::string stateErrorText() const;
  void later(int kind, int durationMs, std::u16string text) {
    laterKind_ = kind;
    laterDuration_ = durationMs;
    laterText_ = std::move(text);
  }

  mxPlayer& player_;
  StreamContext& c_;
  int attempts_ = 1;
  std::uint64_t lastIdleCheck_ = 0;
  std::uint64_t lastStateStep_ = 0;
  bool lastCleanPlaying_ = false;
  bool lastIsPlaying_ = false;
  bool lastFreeze_ = false;
  bool failed_ = false;
  int laterKind_ = 0;
  int laterDuration_ = 0;
  std::u16string laterText_;
};

bool PlayLoop::run() {
  bool fast = true;
  // Idle checks come every 2500 ms, the first one a second in.
  lastIdleCheck_ = platform::monotonic_ms() - 1500;
  lastFreeze_ = player_.freeze;
  for (;;) {
    const bool woke = c_.wakeEvent.wait(fast ? 16 : 1000);
    if (stopRequested()) break;
    laterDuration_ = 0;
    laterText_.clear();
    Then then;
    {
      std::lock_guard lock(vlc::globalLock());
      then = pass(woke, fast);
    }
    if (!laterText_.empty()) player_.showStatus(laterKind_, laterDuration_, laterText_);
    if (then == Then::Fail) {
      failed_ = true;
      break;
    }
    if (then == Then::Finish) break;
    if (then == Then::Retry) {
      if (stopRequested()) break;
      if (!retry()) {
        failed_ = true;  // not even the media could be made again
        break;
      }
    }
  }
  c_.stop();
  return !failed_;
}

PlayLoop::Then PlayLoop::pass(bool woke, bool& fast) {
  const auto& api = vlc::api();
  const std::uint64_t now = platform::monotonic_ms();
  VlcPlayer* first = c_.primary.load();

  const float percent = c_.bufferPercent;
  const bool buffering = first && percent > 0.0f && percent < 100.0f;
  player_.buffering = buffering;
  const bool freeze = player_.freeze;
  if (freeze != lastFreeze_ || c_.volumeDirty.exchange(false)) c_.applyVolume();
  lastFreeze_ = freeze;

  const bool isPlaying = first && api.libvlc_media_player_is_playing(first->handle);
  if (fast) {
    letSecondaryGo();
    repeatsInFastMode();
    first = c_.primary.load();
    if (isPlaying) c_.applyVolume();
    const bool due = woke || isPlaying != lastIsPlaying_ || now - lastStateStep_ >= 1000;
    lastIsPlaying_ = isPlaying;
    if (!due) return Then::Nothing;
  }
  lastIsPlaying_ = isPlaying;
  lastStateStep_ = now;

  // The state of the player being seen; one that stopped or failed without
  // ever playing, or played nothing it could decode, is idle, like a player
  // that never got anywhere.
  VlcPlayer* subject = first ? first : c_.secondary.load();
  int state = c_.state(subject);
  bool idleError = !subject || !c_.instance.load();
  if (subject && !subject->playedSomething() &&
      (subject->failed || subject->ended || state == kStopped || state == kEnded || state == kError) &&
      !hasSubitems(subject)) {
    state = kNothingSpecial;
    idleError = true;
  } else if (subject && subject->failed) {
    state = kError;
  }

  double position = 0.0;
  if (first && first->playedSomething() && (state == kEnded || first->ended)) position = 1.0;  // no full bar for nothing
  else if (first && state == kPlaying) position = std::clamp<double>(api.libvlc_media_player_get_position(first->handle), 0.0, 1.0);
  c_.drawPosition = position;

  switch (state) {
    case kNothingSpecial:
      if (now - lastIdleCheck_ >= 2500) {
        lastIdleCheck_ = now;
        // Errors that mean nothing for playback (a volume set before the
        // player had its sound output) are no reason to start over.
        std::string error = c_.errorText();
        if (!error.empty() && ignorableError(error)) {
          api.libvlc_clearerr();
          error.clear();
        }
        if (idleError || !error.empty()) {
          if (attempts_ < kMaxAttempts) {
            later(0, 1000, u"Idle/Closed, will try again...");
            return Then::Retry;
          }
          char text[2300];
          if (error.empty()) error = c_.failureReason();
          std::snprintf(text, sizeof text, "Failed to play after %d attempts (%s)", attempts_, error.c_str());
          later(0, 2500, u16(text));
          return Then::Fail;
        }
        if (c_.repeatsLeft < 1) {
          later(0, 1000, u"Idle/Closed, stopping...");
          return Then::Finish;
        }
      }
      break;
    case kOpening:
      player_.showStatus(1, 0, u"Connecting...");
      break;
    case kBuffering:
      break;
    case kPlaying:
      c_.applyVolume();
      // libVLC may still say "playing" just after a pause command: the
      // "Paused" screen must not be replaced and then drawn again.
      if (player_.paused) break;
      if (!lastCleanPlaying_ || position > 0.0 || (first && first->ended)) {
        player_.clearTitles();
        player_.setTitle(mediaTitle(first));
        player_.showStatus(3, -1, u"Playing");
      }
      break;
    case kPaused:
      // Drawn once: a paused player gives the browser nothing new.
      if (player_.currentStatusText() != u"Paused") player_.showStatus(4, -2, u"Paused");
      break;
    case kStopped:
      player_.showStatus(5, 0, u"Stopping...");
      break;
    case kEnded:
      player_.showStatus(6, 0, u"Ended");
      break;
    case kError: {
      const std::string text = stateErrorText();
      if (!ignorableError(text)) {
        player_.showStatus(7, 0, u16("VLC: " + text));
      } else {
        api.libvlc_clearerr();
      }
      break;
    }
    default:
      player_.clearTitles(true);
      break;
  }
  lastCleanPlaying_ = state == kPlaying && !buffering;

  if (buffering && state >= kBuffering && state <= kPaused) {
    if (!player_.paused) player_.redrawStatus(2, 0);
  } else if (c_.bufferPercent > 99.9f) {
    c_.bufferPercent = 0.0f;
    player_.clearTitles();
    player_.redrawStatus(state, -3);
  }

  // The end of the media being seen: the next playlist item, a repeat, or the end.
  first = c_.primary.load();
  if (first && (first->playedSomething() || hasSubitems(first)) &&
      (first->ended || first->failed || c_.state(first) == kEnded || c_.state(first) == kError)) {
    player_.videoFrames = false;
    libvlc_media_t* media = api.libvlc_media_player_get_media(first->handle);
    libvlc_media_list_t* items = media ? api.libvlc_media_subitems(media) : nullptr;
    const int count = itemCount(items);
    if (media) api.libvlc_media_release(media);
    // A playlist's sub-items become the list; an item with sub-items of its
    // own (a folder in a folder) is passed over, or the list would start over for ever.
    if (count > 0 && (!c_.mediaList || items == c_.mediaList)) {
      if (!c_.mediaList) {
        c_.mediaList = items;
      } else {
        api.libvlc_media_list_release(items);
      }
      c_.listCount = count;
      playListItem(0);
      return Then::Nothing;
    }
    if (items) api.libvlc_media_list_release(items);
    if (c_.mediaList && c_.listIndex < c_.listCount) {
      playListItem(c_.listIndex);
      return Then::Nothing;
    }
    const std::string text = stateErrorText();
    if (!ignorableError(text)) {
      later(state, 2500, u16("VLC: " + text));
      return Then::Fail;
    }
    api.libvlc_clearerr();
    if (c_.repeatsLeft >= 1) {
      const Repeat r = startRepeat();
      if (r != Repeat::None) return Then::Nothing;
    }
    // A media that failed while playing is no success, even when libVLC names no error.
    return first->failed ? Then::Fail : Then::Finish;
  }

  const std::int64_t left = c_.remainingMs(c_.primary.load());
  fast = buffering || (isPlaying && !buffering && left >= 0 && left <= 3600);
  return Then::Nothing;
}

bool PlayLoop::hasSubitems(VlcPlayer* p) const {
  if (!p) return false;
  const auto& api = vlc::api();
  libvlc_media_t* media = api.libvlc_media_player_get_media(p->handle);
  if (!media) return false;
  libvlc_media_list_t* items = api.libvlc_media_subitems(media);
  api.libvlc_media_release(media);
  if (!items) return false;
  const int count = itemCount(items);
  api.libvlc_media_list_release(items);
  return count > 0;
}

std::string PlayLoop::stateErrorText() const {
  if (!c_.primary.load() && !c_.secondary.load()) return "Player Object(s) Missing";
  if (!c_.instance.load()) return "Instance Object Missing";
  return c_.errorText();
}

// A secondary that finished goes; a recording it made becomes the location
// to play from, if it was written to the end.
void PlayLoop::letSecondaryGo() {
  VlcPlayer* s = c_.secondary.load();
  if (!s) return;
  const int state = c_.state(s);
  if (!(s->ended || s->failed || state == kStopped || state == kEnded || state == kError)) return;
  const bool complete = s->ended && !s->failed;
  c_.releasePlayer(s);
  if (!c_.recording) return;
  c_.recording = false;
  if (complete && cacheFileValid(c_.cache.path, c_.cache.maxAge)) {
    c_.mrl = c_.cache.fileUrl;
  } else {
    c_.deleteCacheFile();  // an aborted recording must not be played later
  }
}

void PlayLoop::repeatsInFastMode() {
  VlcPlayer* first = c_.primary.load();
  if (c_.repeatsLeft <= 0 || !first || c_.mediaList || hasSubitems(first)) return;
  const auto& api = vlc::api();
  if (api.libvlc_media_player_get_length(first->handle) <= 0) return;
  const std::int64_t left = c_.remainingMs(first);
  if (left < 0) return;
  const int state = c_.state(first);
  const bool cachedAudio = isCachedAudioExtension(locationExtension(c_.mrl)) || platform::starts_with_nocase(c_.mrl, "file:");
  if (cachedAudio) {
    if (state == kPlaying && left <= 2500) startRepeat();
    return;
  }
  if ((state == kPlaying || state == kStopped || state == kEnded) && left <= 32) {
    platform::sleep_ms(static_cast<std::uint32_t>(left));
    startRepeat();
  }
}

PlayLoop::Repeat PlayLoop::startRepeat() {
  VlcPlayer* first = c_.primary.load();
  const int was = c_.repeatsLeft--;
  if (was <= 1 || !first || first->failed) return Repeat::None;
  if (c_.mediaList) {
    playListItem(0);
    return Repeat::Started;
  }
  if (c_.secondary.load()) {
    ++c_.repeatsLeft;
    return Repeat::Waiting;
  }
  libvlc_media_t* media = c_.newMedia();
  VlcPlayer* next = media ? c_.newPlayer(media) : nullptr;
  if (media) vlc::api().libvlc_media_release(media);
  if (!next) return Repeat::None;
  c_.setPlayerVolume(next, 0);  // the cross-fade raises it
  vlc::api().libvlc_media_player_play(next->handle);
  c_.publish(next, first);
  return Repeat::Started;
}

void PlayLoop::playListItem(int index) {
  VlcPlayer* first = c_.primary.load();
  if (!first || !c_.mediaList) return;
  const auto& api = vlc::api();
  api.libvlc_media_list_lock(c_.mediaList);
  libvlc_media_t* item = api.libvlc_media_list_item_at_index(c_.mediaList, index);
  api.libvlc_media_list_unlock(c_.mediaList);
  c_.listIndex = index + 1;
  if (!item) return;
  api.libvlc_media_player_set_media(first->handle, item);
  first->ended = false;
  first->failed = false;
  first->everPlayed = false;
  first->delivered = false;
  api.libvlc_media_player_play(first->handle);
  api.libvlc_media_release(item);
}

// Played from the cache, the stream is fetched afresh and the file goes.
bool PlayLoop::retry() {
  std::lock_guard lock(vlc::globalLock());
  ++attempts_;
  if (!c_.cache.url.empty()) {
    c_.mrl = c_.cache.url;
    VlcPlayer* p = c_.secondary.load();
    c_.releasePlayer(p);
    p = c_.primary.load();
    c_.releasePlayer(p);
    c_.deleteCacheFile();
    c_.cache.clear();
  }
  const bool opened = c_.openMedia() || c_.primary.load();
  lastIdleCheck_ = platform::monotonic_ms();
  return opened;
}

}  // namespace

Result playThroughVlc(mxPlayer& player) {
  player.setStatus(0);
  player.showStatus(0, 1, u"Opening...");
  // A local file that is not there will not appear on a second attempt.
  if (player.location.starts_with(u"/")) {
    std::error_code error;
    if (!std::filesystem::exists(platform::utf16_to_utf8(player.location), error)) {
      player.showStatus(7, 0, u"VLC: Failed to play (no such file)");
      return E_FAIL;
    }
  }
  std::unique_ptr<StreamContext> context;
  {
    std::lock_guard lock(player.controlMutex);
    if (player.stopping || !player.settings.load()) return 0;
    context = std::make_unique<StreamContext>(player);
    if (context->usable()) {
      player.context = context.get();
      PlayerSettings* settings = player.settings.load();
      const std::int32_t repeat = sharedLoad(settings->repeatCount);
      player.repeatCount = repeat > 1 ? repeat : 0;
      context->cache.maxAge = player.cacheMaxAge;
      context->repeatsLeft = player.repeatCount;
      context->setVolume(sharedLoad(settings->volume));
    }
  }
  if (!context->usable()) {
    context.reset();  // status pauses never run under controlMutex
    player.showStatus(7, 2500, u"VLC: an internal creation error occurred");
    return E_FAIL;
  }
  bool started;
  {
    std::lock_guard lock(player.controlMutex);
    started = !player.stopping && context->start(player.location);
  }
  if (!started && !player.stopping) player.showStatus(7, 2500, u"VLC: Failed to play (check action command and url)");

  bool played = false;
  if (started && !player.stopping && player.settings.load()) {
    player.playing = true;
    played = PlayLoop(player, *context).run();
  } else {
    context->stop();
  }
  {
    std::lock_guard lock(player.controlMutex);
    player.playing = false;
    player.context = nullptr;
  }
  context.reset();  // the last context unloads libVLC: not under controlMutex
  if (played && player.settings.load()) player.setStatus(STATUS_DONE);
  return played ? 0 : E_FAIL;
}

void stopContext(StreamContext& context) {
  context.repeatsLeft = 0;
  context.stop();
}

void pauseContext(StreamContext& context, bool pause) { context.pause(pause); }
void setContextVolume(StreamContext& context, std::int32_t hundredthsDb) { context.setVolume(hundredthsDb); }
void setContextPan(StreamContext& context, std::int32_t hundredthsDb) { context.setPan(hundredthsDb); }
double contextPosition(StreamContext& context) { return context.drawPosition; }
float contextBufferPercent(StreamContext& context) { return context.bufferPercent; }

}  // namespace vidara::playback
