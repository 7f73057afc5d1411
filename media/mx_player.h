// One media player per open player slot: its playback thread and controls,
// and the drawing of pictures and status screens into the slot's pixel area.
// The libVLC and MIDI sides that actually play a location are reached
// through playback.h; everything they share with the player lives here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "blocks.h"
#include "event.h"
#include "platform/canvas.h"

namespace vidara {

class StreamContext;  // libVLC side of one playback
class MidiPlayer;     // MIDI side of one playback

// A decoded picture handed to the drawing: rows of 24 (B, G, R) or 32 bits;
// `redFirst` for rows of R, G, B as libVLC's RV24 has them.
struct VideoPicture {
  const std::uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int bitsPerPixel = 24;
  bool bottomUp = false;
  bool redFirst = false;
};

// fit(): the size ladder. `x` rounded down to a multiple of 4, snapped to the
// ladder when snap or square is on, and limited to maxDimension (itself
// rounded down to a multiple of 4, at least 64).
int fitSize(int x, bool snapOrSquare, std::int32_t maxDimension);

// Output picture size for a status screen, or for a video picture of
// sourceWidth x sourceHeight; `size` is the requested height (already snapped).
struct PictureSize {
  int width;
  int height;
};
// Scaled down as a whole (aspect ratio kept) until neither side passes
// maxDimension (rounded down to a multiple of 4, at least 64); never below 1 x 1.
PictureSize limitKeepingAspect(long long width, long long height, std::int32_t maxDimension);
PictureSize statusScreenSize(int size, bool snap, bool square, std::int32_t maxDimension);
PictureSize videoPictureSize(int size, int sourceWidth, int sourceHeight, bool snap, bool square,
                             std::int32_t maxDimension);

// Font cell height for an output width.
int fontHeightFor(int width);

// The progress bar: a green bar blended at alpha 64 over the picture.
void drawProgressBar(platform::Canvas& canvas, int fontHeight, double position);

// MIDI volume percentage for hundredths of a decibel (100 x 20^(v / 6500), 0 up to 1, at most 100).
int midiVolumePercent(std::int32_t hundredthsDb);

class mxPlayer {
 public:
  mxPlayer();
  ~mxPlayer();
  mxPlayer(const mxPlayer&) = delete;
  mxPlayer& operator=(const mxPlayer&) = delete;

  // --- Given by the service when the slot opens, and by CMD_OPEN.
  void setBlockOptions(bool snap, bool square, bool swapRedBlue, std::int32_t maxDimension);
  // `capacity` is how many bytes the mapping really holds from `area` on.
  void setPixelArea(std::uint8_t* area, std::size_t capacity);
  // How many bytes the block holds now (its header included); given once,
  // before the first open. Without it the block never changes size.
  void setBlockSizeProbe(std::function<std::size_t()> probe) { blockSize_ = std::move(probe); }
  void setCacheMaxAge(std::int32_t seconds) { cacheMaxAge = seconds; }
  void setSettings(PlayerSettings* s) { settings.store(s); }
  void setFreeze(bool value) { freeze = value; }

  // --- Commands, on the service's main thread.
  Result open(std::u16string_view location);
  void stop();
  Result close();
  void pause();
  void resume();
  void setVolume(std::int32_t hundredthsDb);
  void setPan(std::int32_t hundredthsDb);
  // The frame stamp the service writes into the block every tick.
  std::uint32_t frameStamp();

  // True when a retired slot holding this player may be freed now: its
  // playback ended more than a second ago, or it never had a playback thread.
  bool canBeFreed(std::uint32_t nowMs) const;
  // True while a playback thread exists and has not ended.
  bool threadRunning() const;

  // --- Drawing, from any thread.
  // Formats nothing: `text` becomes statusText; kind 0-7; a positive
  // duration is waited after drawing (cut short when the player stops),
  // -1/-2/-3 draw only when neither video nor buffering / not buffering / no video.
  void showStatus(int kind, int durationMs, std::u16string text);
  // A video picture, or a status screen for nullptr.
  void drawPicture(const VideoPicture* picture, int kind);
  int fit(int x) const { return fitSize(x, snap || square, maxDimension); }
  // The current status text drawn again (same rules as showStatus).
  void redrawStatus(int kind, int durationMs);
  std::u16string currentStatusText();
  // Forgets the media title and the bottom line; with `status`, the status text too.
  void clearTitles(bool status = false);
  // The media's title; empty: the first line of the caption.
  void setTitle(std::u16string text);
  std::u16string currentTitle();

  // Writes `status` when the player has settings.
  void setStatus(Result value);
  // Stops, and `value` is the result the browser sees whatever playback ends with.
  void stopWithStatus(Result value);

  // --- State shared with the playback side (playback.h).
  std::mutex controlMutex;  // start, stop, pause, resume, the context pointer
  Event stopEvent{true};    // ends playback; also cuts status pauses short
  std::u16string location;  // m_pszUrl: the absolute location being played
  std::atomic<PlayerSettings*> settings{nullptr};
  std::atomic<bool> buffering{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> videoFrames{false};
  std::atomic<bool> playing{false};
  std::atomic<bool> freeze{false};
  std::atomic<bool> paused{false};  // libVLC shows the paused picture again and again: nothing new for the browser
  std::atomic<bool> finished{false};
  std::atomic<std::uint32_t> finishTime{0};
  std::int32_t repeatCount = 0;
  std::atomic<std::int32_t> cacheMaxAge{604800};
  std::atomic<StreamContext*> context{nullptr};
  std::atomic<MidiPlayer*> midiPlayer{nullptr};
  bool snap = false;
  bool square = false;
  bool swapRedBlue = false;
  std::int32_t maxDimension = 256;

  // Texts, guarded by renderMutex.
  std::u16string title;        // media title; the caption's first line when libVLC has none
  std::u16string statusText;   // at most 1023 units
  std::u16string overlayLine;  // at most 1279 units

 private:
  void playbackThread();
  void releaseDrawing();
  void copyToPixelArea(const std::uint8_t* bits, int stride, int bytesPerPixel, int width, int height,
                       bool redFirst = false);
  void keepLastPicture(int width, int height);
  void finishPicture(bool statusScreen);

  // True while the block still holds its header and `pictureBytes` of pixels.
  bool blockHolds(std::size_t pictureBytes) const;
  void writeStatus(Result value);

  std::function<std::size_t()> blockSize_;
  std::atomic<Result> forcedStatus_{0};
  std::thread thread_;
  mutable Event threadEnded_{true};
  bool everStarted_ = false;

  std::timed_mutex renderMutex;
  std::uint8_t* pixelArea_ = nullptr;
  std::size_t pixelCapacity_ = 0;
  platform::Canvas canvas_;
  bool drawingReady_ = false;  // the drawing surface exists (first picture drawn)
  bool lastVideoFlag_ = false;
  int lastSourceWidth_ = 0;
  int lastSourceHeight_ = 0;
  int lastOutputWidth_ = 0;
  int lastOutputHeight_ = 0;
  int lastOutputDepth_ = 0;
  int canvasFontHeight_ = 0;  // of the font set on canvas_, 0 for none
  int fontHeight_ = 0;        // last font height used, for the progress bar
  std::atomic<std::uint32_t> lastFrameTime_{0};
  std::vector<std::uint8_t> swapped_;    // a red-first picture turned round for stretching
  bool areaHoldsVideo_ = false;          // the pixel area shows a video picture, not a status screen
  std::vector<std::uint8_t> lastVideo_;  // the last video picture under status screens, B, G, R, A
  int lastVideoWidth_ = 0;
  int lastVideoHeight_ = 0;
  std::uint32_t framesPerSecond_ = 0;
  std::uint32_t frameCounter_ = 0;
  std::uint32_t fpsWindowStart_ = 0;
};

}  // namespace vidara
