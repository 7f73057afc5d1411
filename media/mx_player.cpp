// The player's life and controls: open starts the playback thread, stop and
// close end it, pause, resume and volume reach whatever plays, and the frame
// stamp tells the browser when to fetch a new picture.
#include "mx_player.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "debug_output.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "playback.h"

namespace vidara {
namespace {

constexpr std::uint32_t kThreadEndWaitMs = 20000;
constexpr std::size_t kMaxPathBytes = 4095;

// A local path that is neither absolute nor a URL is taken relative to the
// current folder, with "." and ".." resolved.
bool makeAbsolute(std::u16string_view location, std::u16string& out) {
  if (location.starts_with(u"/") || location.find(u"://") != std::u16string_view::npos ||
      platform::starts_with_nocase(location, u"file:")) {
    out.assign(location);
    return true;
  }
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return false;
  const std::string full = (cwd / platform::utf16_to_utf8(location)).lexically_normal().string();
  if (full.size() > kMaxPathBytes) return false;
  out = platform::utf8_to_utf16(full);
  return true;
}

bool isMidiLocation(std::u16string_view location) {
  const auto dot = location.rfind(u'.');
  return dot != std::u16string_view::npos && platform::starts_with_nocase(location.substr(dot), u".mid");
}

}  // namespace

int midiVolumePercent(std::int32_t hundredthsDb) {
  const double percent = 100.0 * std::pow(20.0, hundredthsDb / 6500.0);
  if (percent <= 1.0) return 0;
  if (percent > 100.0) return 100;
  return static_cast<int>(percent);
}

mxPlayer::mxPlayer() = default;

mxPlayer::~mxPlayer() {
  close();
  if (thread_.joinable()) thread_.join();
}

void mxPlayer::setBlockOptions(bool snapOn, bool squareOn, bool swapOn, std::int32_t maxDim) {
  std::lock_guard lock(renderMutex);
  snap = snapOn;
  square = squareOn;
  swapRedBlue = swapOn;
  maxDimension = maxDim;
}

void mxPlayer::setPixelArea(std::uint8_t* area, std::size_t capacity) {
  std::lock_guard lock(renderMutex);
  pixelArea_ = area;
  pixelCapacity_ = area ? capacity : 0;
}

void mxPlayer::setStatus(Result value) {
  // Once a result is forced, it is written once, by whoever forced it.
  if (forcedStatus_ != 0 && value != 0) return;
  writeStatus(value);
}

void mxPlayer::writeStatus(Result value) {
  if (PlayerSettings* s = settings.load(); s && blockHolds(0)) sharedStore(s->status, value);
}

void mxPlayer::stopWithStatus(Result value) {
  forcedStatus_ = value;
  stop();
  writeStatus(value);
}

bool mxPlayer::blockHolds(std::size_t pictureBytes) const {
  return !blockSize_ || blockSize_() >= kPixelAreaOffset + pictureBytes;
}

Result mxPlayer::open(std::u16string_view requested) {
  // A stopped or closed player plays again once its last playback has ended.
  if (thread_.joinable()) {
    if (!threadEnded_.wait(kThreadEndWaitMs)) return E_UNEXPECTED;
    thread_.join();
  }
  stopEvent.reset();
  forcedStatus_ = 0;
  std::u16string absolute;
  try {
    if (!makeAbsolute(requested, absolute)) {
      debugOutput("mxPlayer: internal error (_wfullpath)\n");
      return E_UNEXPECTED;
    }
    location = std::move(absolute);
  } catch (const std::bad_alloc&) {
    debugOutput("mxPlayer: insufficient Memory (m_pszUrl)\n");
    return E_OUTOFMEMORY;
  }
  stopping = false;
  finished = false;
  paused = false;
  threadEnded_.reset();
  try {
    thread_ = std::thread([this] { playbackThread(); });
  } catch (const std::system_error&) {
    return E_FAIL;
  }
  everStarted_ = true;
  return 0;
}

void mxPlayer::playbackThread() {
  setStatus(0);
  Result result = E_FAIL;
  try {
    if (isMidiLocation(location)) {
      result = playback::playMidi(*this);
    } else if (settings.load()) {
      result = playback::playThroughVlc(*this);
    }
  } catch (...) {
    result = E_FAIL;  // nothing may escape a thread
  }
  if (result != 0 && !stopping) setStatus(result);
  finishTime = platform::tick_count_ms();
  finished = true;
  threadEnded_.set();
}

void mxPlayer::stop() {
  stopping = true;
  stopEvent.set();
  std::lock_guard lock(controlMutex);
  playing = false;
  if (StreamContext* c = context.load()) {
    playback::stopContext(*c);
  } else if (MidiPlayer* m = midiPlayer.exchange(nullptr)) {
    playback::stopMidi(*m);
  }
}

Result mxPlayer::close() {
  setPixelArea(nullptr, 0);
  if (context.load()) stopEvent.set();
  if (!thread_.joinable()) return 0;
  // Whatever the playback ends with, the browser sees one status for a close.
  if (!finished) forcedStatus_ = STATUS_CLOSED;
  stop();
  if (!threadEnded_.wait(kThreadEndWaitMs)) {
    // No thread can be killed safely here: it stays, and the slot is freed
    // once it has ended (finished is set by the thread itself).
    debugOutput("mxPlayer: Stopped Starter Thread\n");
    return E_FAIL;
  }
  thread_.join();
  releaseDrawing();
  if (forcedStatus_ == STATUS_CLOSED) writeStatus(STATUS_CLOSED);
  finishTime = platform::tick_count_ms();
  finished = true;
  return 0;
}

void mxPlayer::releaseDrawing() {
  std::lock_guard lock(renderMutex);
  canvas_ = platform::Canvas();
  canvasFontHeight_ = 0;
  fontHeight_ = 0;
  drawingReady_ = false;
  lastOutputWidth_ = lastOutputHeight_ = lastOutputDepth_ = 0;
  lastSourceWidth_ = lastSourceHeight_ = 0;
  areaHoldsVideo_ = false;
  lastVideo_.clear();
  title.clear();
  statusText.clear();
  overlayLine.clear();
}

void mxPlayer::pause() {
  if (!playing) return;
  std::lock_guard lock(controlMutex);
  if (StreamContext* c = context.load()) {
    playback::pauseContext(*c, true);
    paused = true;
    {
      std::lock_guard text(renderMutex);
      statusText = u"Paused";
    }
    drawPicture(nullptr, 4);  // over the last picture
  }
}

void mxPlayer::resume() {
  if (!playing) return;
  std::lock_guard lock(controlMutex);
  if (StreamContext* c = context.load()) {
    playback::pauseContext(*c, false);
    paused = false;
    {
      std::lock_guard text(renderMutex);
      statusText = u"Playing";
    }
    drawPicture(nullptr, 3);
  }
}

void mxPlayer::setVolume(std::int32_t hundredthsDb) {
  std::lock_guard lock(controlMutex);
  if (StreamContext* c = context.load(); c && !stopping && settings.load()) {
    playback::setContextVolume(*c, hundredthsDb);
  } else if (MidiPlayer* m = midiPlayer.load()) {
    playback::setMidiVolume(*m, midiVolumePercent(hundredthsDb));
  }
}

void mxPlayer::setPan(std::int32_t hundredthsDb) {
  std::lock_guard lock(controlMutex);
  if (StreamContext* c = context.load(); c && !stopping && settings.load()) playback::setContextPan(*c, hundredthsDb);
}

std::uint32_t mxPlayer::frameStamp() {
  PlayerSettings* s = settings.load();
  if (!s || !blockHolds(0) || sharedLoad(s->status) != 0) return 0;
  std::lock_guard lock(renderMutex);
  if (!drawingReady_ || !pixelArea_) return 0;
  const std::uint32_t now = platform::tick_count_ms();
  if (!videoFrames) {
    // Status screens change rarely; the browser still wants to hear from us.
    const std::uint32_t limit = (playing && !buffering) ? 2500 : 500;
    if (now - lastFrameTime_ > limit) lastFrameTime_ = now;
  }
  return lastFrameTime_;
}

bool mxPlayer::canBeFreed(std::uint32_t nowMs) const {
  if (!everStarted_) return true;
  return finished && nowMs - finishTime > 1000;
}

bool mxPlayer::threadRunning() const {
  return thread_.joinable() && !threadEnded_.isSet();
}

}  // namespace vidara
