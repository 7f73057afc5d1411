// Pictures and status screens: the size ladder, status texts and how long
// they stay, the drawing of texts, frame-rate line, hint, buffering line and
// progress bar, and the copy into the player block's pixel area.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "mx_player.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "playback.h"

namespace vidara {
namespace {

// The longest status text kept, in UTF-16 code units; showStatus cuts anything longer before
// storing it.
constexpr std::size_t kStatusTextUnits = 1023;
// The longest bottom line drawn, in code units, applied after the buffering prefix and the title
// have been joined on.
constexpr std::size_t kOverlayLineUnits = 1279;
// Only the green byte is set, so the bar blended at alpha 64 over white leaves blue and red near
// 191 while green rises.
constexpr std::uint32_t kProgressColour = 0x0000C000;

// Clears the two low bits: 1715 becomes 1712 and 250 becomes 248, so every size fitSize returns is
// a multiple of 4.
int roundDown4(int x) { return x & ~3; }

// Stops at units code units or at the first NUL, whichever comes first, so a caption in the shared
// block is never read past units even without a terminator.
std::u16string boundedText(const char16_t* text, std::size_t units) {
  std::size_t n = 0;
  while (n < units && text[n]) ++n;
  return std::u16string(text, n);
}

// find returns npos, the largest size_t, when a character is absent, so min picks whichever break
// comes first and a text with neither is returned whole.
std::u16string firstLine(std::u16string_view text) {
  return std::u16string(text.substr(0, std::min(text.find(u'\r'), text.find(u'\n'))));
}

std::u16string ascii(const char* text) { return platform::utf8_to_utf16(text); }

// The ladder alone; the limit is applied to both sides together.
constexpr std::int32_t kNoLimit = 1 << 30;

// One row of 32-bit pixels into the pixel area: the spare byte becomes alpha
// 255, red and blue change places when asked. Four pixels at a time.
void copyRow32(std::uint8_t* dst, const std::uint8_t* src, int width, bool swap) {
  // x is shared by both loops: the SSE2 loop stops at the last multiple of 4 not past width, and
  // the scalar loop does the 0 to 3 pixels left, or every pixel without SSE2; width 10 gives 8,
  // then 2.
  int x = 0;
#ifdef __SSE2__
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i green = _mm_set1_epi32(0x0000FF00);
  const __m128i low = _mm_set1_epi32(0x000000FF);
  for (; x + 4 <= width; x += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
    // Green stays in place, bits 16 to 23 shift down to 0 to 7 and bits 0 to 7 up to 16 to 23; the
    // spare top byte is dropped here and set to 255 at the store.
    if (swap)
      p = _mm_or_si128(_mm_and_si128(p, green),
                       _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low), _mm_slli_epi32(_mm_and_si128(p, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_or_si128(p, alpha));
  }
#endif
  for (; x < width; ++x) {
    std::uint32_t p;
    // memcpy reads and writes each pixel without needing the row to be aligned for uint32_t.
    std::memcpy(&p, src + x * 4, 4);
    if (swap) p = (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    p |= 0xFF000000u;
    std::memcpy(dst + x * 4, &p, 4);
  }
}

}  // namespace

// Rounds down to a multiple of 4, moves onto the ladder when asked, then caps at maxDimension
// rounded down to a multiple of 4 but never below 64; 1190 with the ladder gives 1188, then 1184,
// and with maxDimension 256 the cap then gives 256.
int fitSize(int x, bool snapOrSquare, std::int32_t maxDimension) {
  x = roundDown4(x);
  if (snapOrSquare) {
    // Each range maps to a fixed size, except that 1700 to 1715 keeps its rounded value (1710
    // gives 1708), while 1600 to 1699 goes up to 1700.
    if (x < 96) x = 64;
    else if (x < 192) x = 128;
    else if (x < 400) x = 256;
    else if (x < 768) x = 512;
    else if (x < 1184) x = 1080;
    else if (x < 1200) x = 1184;
    else if (x < 1400) x = 1200;
    else if (x < 1600) x = 1600;
    else if (x < 1700) x = 1700;
    else if (x < 1716) {
    } else if (x < 1920) x = 1716;
    else x = 1920;
  }
  // The cap comes after the ladder, so a ladder size can be cut off the ladder; the 64 floor
  // applies only to the cap, so 30 without the ladder still gives 28.
  return std::min(x, std::max(64, roundDown4(maxDimension)));
}

// Sets the longer side to the limit and scales the other by the same factor with integer division:
// 640 x 480 at limit 256 gives 256 x 192, and 168 x 300 gives 143 x 256.
PictureSize limitKeepingAspect(long long width, long long height, std::int32_t maxDimension) {
  // A maxDimension below 64 still allows 64.
  const long long limit = std::max(64, roundDown4(maxDimension));
  // Raising both sides to 1 first means the divisions never divide by zero.
  width = std::max(1LL, width);
  height = std::max(1LL, height);
  if (width > limit || height > limit) {
    if (width >= height) {
      height = height * limit / width;
      width = limit;
    } else {
      width = width * limit / height;
      height = limit;
    }
  }
  // A scaled side can floor to 0, as 2000 x 1 at limit 256 would, so both are raised to 1 again.
  return {static_cast<int>(std::max(1LL, width)), static_cast<int>(std::max(1LL, height))};
}

// The height is the size capped at 360, then fitted; the width is 16/11 of that height, or the
// height itself when square. Size 200 with maxDimension 1024 gives 200 high and 290, rounded to
// 288, wide.
PictureSize statusScreenSize(int size, bool snap, bool square, std::int32_t maxDimension) {
  const bool ladder = snap || square;
  const int height = fitSize(std::min(size, 360), ladder, maxDimension);
  const int width = square ? height : fitSize(height * 16 / 11, ladder, maxDimension);
  return {width, height};
}

// A size below the source height scales the source to that height, keeping its shape; otherwise
// the source size is kept. The width is then fitted, square copies the height, and maxDimension
// scales both sides together. Size 240 for 640 x 480 gives 320 x 240.
PictureSize videoPictureSize(int size, int sourceWidth, int sourceHeight, bool snap, bool square,
                             std::int32_t maxDimension) {
  const bool ladder = snap || square;
  long long width, height;
  if (size < sourceHeight) {
    height = size;
    // The long long product keeps a large size times the source width from overflowing int before
    // the division.
    width = static_cast<long long>(size) * sourceWidth / sourceHeight;
  } else {
    height = fitSize(sourceHeight, ladder, kNoLimit);
    width = sourceWidth;
  }
  // The clamp keeps the cast to int in range. A size of 2 for 640 x 360 gives width 3, which
  // rounds to 0 here and is raised to 1 by limitKeepingAspect.
  width = fitSize(static_cast<int>(std::min<long long>(width, kNoLimit)), ladder, kNoLimit);
  if (square) width = height;
  return limitKeepingAspect(width, height, maxDimension);
}

// Below 512 the heights are fixed; from 512 up they are width / 27, so 512 gives 18 and 540 gives
// 20.
int fontHeightFor(int width) {
  if (width < 128) return 8;
  if (width < 256) return 11;
  if (width < 512) return 16;
  return width / 27;
}

void drawProgressBar(platform::Canvas& canvas, int fontHeight, double position) {
  // The negated range test also rejects NaN, so zero, negative, above-one and NaN positions draw
  // nothing.
  if (!(position > 0.0 && position <= 1.0)) return;
  // A 104-wide canvas at 0.5 gives 50 pixels from x = 2, 4 rows high, starting fontHeight + 4 rows
  // above the bottom, just over the bottom text line.
  const int length = static_cast<int>((canvas.width() - 4) * position);
  canvas.blend_rect(2, canvas.height() - (fontHeight + 4), length, 4, kProgressColour, 64);
}

void mxPlayer::showStatus(int kind, int durationMs, std::u16string text) {
  // The text is stored before the decision to draw, so one that is hidden now is still there for
  // redrawStatus and currentStatusText.
  if (text.size() > kStatusTextUnits) text.resize(kStatusTextUnits);
  {
    std::lock_guard lock(renderMutex);
    statusText = std::move(text);
  }
  bool draw = true;
  // Negative durations keep the text but hide it: -1 while video frames come or buffering runs, -2
  // while buffering, -3 while video frames come.
  if (durationMs == -1 && (videoFrames || buffering)) draw = false;
  if (durationMs == -2 && buffering) draw = false;
  if (durationMs == -3 && videoFrames) draw = false;
  PlayerSettings* s = settings.load();
  // With the overlay off, only kind 7 or a positive duration is drawn.
  if (!s || !blockHolds(0) || (sharedLoad(s->overlay) == 0 && durationMs <= 0 && kind != 7)) draw = false;
  if (draw) drawPicture(nullptr, kind);
  // After drawing, a positive duration waits on stopEvent for that many milliseconds before
  // returning to the caller.
  if (durationMs > 0) stopEvent.wait(static_cast<std::uint32_t>(durationMs));
}

// The text is copied under renderMutex and handed on after the lock is released, because
// showStatus and drawPicture take renderMutex themselves.
void mxPlayer::redrawStatus(int kind, int durationMs) {
  std::u16string text;
  {
    std::lock_guard lock(renderMutex);
    text = statusText;
  }
  showStatus(kind, durationMs, std::move(text));
}

std::u16string mxPlayer::currentStatusText() {
  std::lock_guard lock(renderMutex);
  return statusText;
}

// The status text goes only when status is true, so a later redrawStatus can still show it.
void mxPlayer::clearTitles(bool status) {
  std::lock_guard lock(renderMutex);
  overlayLine.clear();
  title.clear();
  if (status) statusText.clear();
}

void mxPlayer::setTitle(std::u16string text) {
  // An empty title falls back to the first line of the caption, read up to 1024 code units.
  if (text.empty()) {
    PlayerSettings* s = settings.load();
    if (s && blockHolds(0)) text = firstLine(boundedText(s->caption, 1024));
  }
  std::lock_guard lock(renderMutex);
  title = std::move(text);
}

std::u16string mxPlayer::currentTitle() {
  std::lock_guard lock(renderMutex);
  return title;
}

// Draws a video picture, or a status screen for kind when video is null, and writes the output
// size and depth into the block. A picture already at the output size with the overlay off is
// copied straight in; everything else is built on canvas_, given its texts and progress bar, then
// copied.
void mxPlayer::drawPicture(const VideoPicture* video, int kind) {
  PlayerSettings* s = settings.load();
  // hold stops all drawing; freeze and paused drop only video pictures, so status screens still
  // appear.
  if (!s || !blockHolds(0) || sharedLoad(s->hold) || (video && (freeze || paused))) return;
  if (video && (!video->bits || video->width < 1 || video->height < 1 ||
                (video->bitsPerPixel != 24 && video->bitsPerPixel != 32)))
    return;
  std::unique_lock lock(renderMutex, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(10))) return;  // another drawer is busy: skip
  if (!pixelArea_) return;
  drawingReady_ = true;

  // The output is made again when what it shows or the block's idea of it changed.
  const bool videoNow = videoFrames;
  const int sourceWidth = video ? video->width : 0;
  const int sourceHeight = video ? video->height : 0;
  const int blockWidth = static_cast<int>(sharedLoad(s->width));
  const int blockHeight = static_cast<int>(sharedLoad(s->height));
  // The block's size and depth are compared with what this player last wrote, so a change made
  // from outside also forces a new canvas.
  bool remake = videoNow != lastVideoFlag_ || sourceWidth != lastSourceWidth_ || sourceHeight != lastSourceHeight_ ||
                blockWidth != lastOutputWidth_ || blockHeight != lastOutputHeight_ ||
                static_cast<int>(sharedLoad(s->bitsPerPixel)) != lastOutputDepth_;
  lastVideoFlag_ = videoNow;
  lastSourceWidth_ = sourceWidth;
  lastSourceHeight_ = sourceHeight;

  int size = sharedLoad(s->size);
  if (size < 1) size = 360;
  // With snap, fit's result is written back, so the block shows the size actually used.
  if (snap) {
    size = fit(size);
    sharedStore(s->size, size);
  }
  const PictureSize out = video ? videoPictureSize(size, sourceWidth, sourceHeight, snap, square, maxDimension)
                                : statusScreenSize(size, snap, square, maxDimension);
  // A new output size also resets the font height, so the font is set again for the new width.
  if (out.width != lastOutputWidth_ || out.height != lastOutputHeight_) {
    remake = true;
    canvasFontHeight_ = 0;
  }
  // These values are written even when the copy below is skipped because the pixel area is too
  // small.
  sharedStore(s->bitsPerPixel, 32);
  sharedStore(s->width, out.width);
  sharedStore(s->height, out.height);
  lastOutputWidth_ = out.width;
  lastOutputHeight_ = out.height;
  lastOutputDepth_ = 32;

  ++frameCounter_;
  const bool overlay = sharedLoad(s->overlay) != 0;
  if (video && out.width == sourceWidth && out.height == sourceHeight && !overlay) {
    const std::uint8_t* top = video->bits;
    int stride = video->stride;
    // Bottom-up pictures are read from the last row upward with a negative stride, so the area is
    // always top row first; a 48-row picture with stride 192 starts 47 * 192 bytes in.
    if (video->bottomUp) {
      top += static_cast<std::ptrdiff_t>(video->height - 1) * video->stride;
      stride = -stride;
    }
    copyToPixelArea(top, stride, video->bitsPerPixel / 8, out.width, out.height, video->redFirst);
    finishPicture(false);
    return;
  }

  // A status screen of kind 2, 4 or 6 while video frames are coming is drawn over the last video
  // picture rather than the back colour.
  const bool overVideo = !video && videoNow && (kind == 2 || kind == 4 || kind == 6);
  // blockWidth and blockHeight are the sizes read before this call stored new ones, which is the
  // size of the picture still in the area.
  if (overVideo && areaHoldsVideo_) keepLastPicture(blockWidth, blockHeight);
  // A new canvas holds no font, hence the reset.
  if (remake || !canvas_.valid() || canvas_.width() != out.width || canvas_.height() != out.height) {
    canvas_ = platform::Canvas(out.width, out.height);
    canvasFontHeight_ = 0;
    if (!canvas_.valid()) return;
  }
  // The kept picture is given as 32-bit top-down rows of width * 4 bytes, matching how
  // keepLastPicture stored it.
  if (overVideo && !lastVideo_.empty())
    canvas_.put_picture(lastVideo_.data(), lastVideoWidth_, lastVideoHeight_, lastVideoWidth_ * 4, 32, false);
  if (video) {
    const std::uint8_t* bits = video->bits;
    if (video->redFirst) {
      // The canvas takes B, G, R rows.
      const std::size_t bytes = static_cast<std::size_t>(video->stride) * static_cast<std::size_t>(video->height);
      // The whole buffer is copied before bytes 0 and 2 of each pixel are exchanged, so the
      // caller's picture is left as it was.
      swapped_.assign(video->bits, video->bits + bytes);
      const int step = video->bitsPerPixel / 8;
      for (int y = 0; y < video->height; ++y) {
        std::uint8_t* row = swapped_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(video->stride);
        for (int x = 0; x < video->width; ++x) std::swap(row[x * step], row[x * step + 2]);
      }
      bits = swapped_.data();
    }
    canvas_.put_picture(bits, video->width, video->height, video->stride, video->bitsPerPixel, video->bottomUp);
  }

  const std::uint32_t options = sharedLoad(s->options);
  const bool statusOnly = (options & OPT_STATUS_ONLY) != 0;
  const bool info = sharedLoad(s->info) != 0;
  StreamContext* playing = context.load();
  if (overlay || (!video && statusOnly)) {
    const int fh = fontHeightFor(out.width);
    // canvasFontHeight_ changes only when set_font succeeds, so a failed font is tried again on
    // the next picture; fontHeight_ is kept in any case for the progress bar.
    if (fh != canvasFontHeight_ && canvas_.set_font("Arial", 500, fh)) canvasFontHeight_ = fh;
    fontHeight_ = fh;
    const std::uint32_t textColour = sharedLoad(s->textColour);
    const std::u16string caption = boundedText(s->caption, 1024);
    if (!video) {
      // Over video, the kept picture stays as the background.
      if (!overVideo) canvas_.fill(sharedLoad(s->backColour));
      overlayLine = statusText;
      // The title is joined on only while no video frames come, giving "status: title".
      if (!videoNow && !title.empty()) overlayLine += u": " + title;
    } else {
      // On video, the title and bottom line are filled from the caption only when empty.
      if (title.empty()) title = firstLine(caption);
      if (overlayLine.empty()) overlayLine = title;
      // A font taller than 8 needs a width of 128 or more; info shows the frame-rate line even at
      // smaller widths.
      if (fh > 8 || info) {
        char line[64];
        std::snprintf(line, sizeof line, "%ufps/%ux%u", framesPerSecond_, static_cast<unsigned>(out.width),
                      static_cast<unsigned>(out.height));
        const std::u16string fps = ascii(line);
        canvas_.draw_text(fps, out.width - canvas_.text_width(fps), 0, textColour);
      }
    }
    if (buffering) {
      const float percent = playing ? playback::contextBufferPercent(*playing) : 0.0f;
      char head[64];
      std::snprintf(head, sizeof head, "Buffering %.1f %% | ", static_cast<double>(percent));
      // The bottom line becomes the percentage, then the status text or, if none, the title; with
      // no context the percentage is 0.
      overlayLine = ascii(head) + (statusText.empty() ? title : statusText);
    }
    if (overlayLine.size() > kOverlayLineUnits) overlayLine.resize(kOverlayLineUnits);
    if (!info && !statusOnly) canvas_.draw_text(u"Click to Stop", 0, 0, textColour);
    if (!overlayLine.empty()) canvas_.draw_text(overlayLine, 0, out.height - fh, textColour);
    if (!video) {
      // Caption lines start fh above the middle, or at the middle when that would reach into the
      // top line; a 48-row screen with font 8 starts at row 16.
      int y = out.height / 2 - fh;
      if (y < fh) y = out.height / 2;
      std::u16string_view rest = caption;
      while (!rest.empty()) {
        const std::size_t end = rest.find(u'\n');
        std::u16string_view line = rest.substr(0, end);
        // Each line is cut at '\n', and a trailing '\r' is dropped before centring.
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        canvas_.draw_text(line, (out.width - canvas_.text_width(line)) / 2, y, textColour);
        y += fh;
        if (end == std::u16string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      // Cleared so that a following video picture builds its bottom line from the title.
      overlayLine.clear();
    }
  }

  // The bar is drawn on both kinds of picture whenever there is a context and no buffering.
  if (!buffering && playing) drawProgressBar(canvas_, fontHeight_, playback::contextPosition(*playing));

  const std::uint8_t* pixels = canvas_.pixels();
  // The canvas holds B, G, R rows, so redFirst stays false.
  copyToPixelArea(pixels, canvas_.stride(), 4, out.width, out.height);
  // A status screen drops the canvas; a video picture keeps it for the next frame.
  finishPicture(!video);
}

// B, G, R (or R, G, B with swapRedBlue), 255 per pixel, top row first; never
// past the end of the mapping, whatever size the browser made it.
void mxPlayer::copyToPixelArea(const std::uint8_t* bits, int stride, int bytesPerPixel, int width, int height,
                               bool redFirst) {
  // The area is packed at width * 4 bytes a row whatever the source stride; 256 x 200 needs 204800
  // bytes, so a 1000-byte area gets nothing.
  const std::size_t needed = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (!pixelArea_ || needed > pixelCapacity_ || !blockHolds(needed)) return;
  // The two flags cancel: a red-first source in a swapped area needs no swap.
  const bool swap = swapRedBlue != redFirst;
  std::uint8_t* dst = pixelArea_;
  if (bytesPerPixel == 4) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y, dst += rowBytes)
      copyRow32(dst, bits + static_cast<std::ptrdiff_t>(y) * stride, width, swap);
    return;
  }
  // For 24-bit sources red goes to byte 2, or byte 0 when swapped, and blue takes the other.
  const int red = swap ? 0 : 2;
  const int blue = 2 - red;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = bits + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, src += bytesPerPixel, dst += 4) {
      dst[blue] = src[0];
      dst[1] = src[1];
      dst[red] = src[2];
      dst[3] = 255;
    }
  }
}

// A status screen over video starts from the last video picture, which the
// pixel area holds until the first status screen: kept then (B, G, R, A), at
// no cost to the pictures themselves.
void mxPlayer::keepLastPicture(int width, int height) {
  // Cleared first, so the next status screen reuses lastVideo_ rather than reading the area, which
  // by then holds a status screen.
  areaHoldsVideo_ = false;
  lastVideo_.clear();
  const std::size_t needed = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4;
  if (needed == 0 || needed > pixelCapacity_ || !blockHolds(needed)) return;
  lastVideo_.assign(pixelArea_, pixelArea_ + needed);
  // A swapped area holds R, G, B, so bytes 0 and 2 are exchanged back, leaving lastVideo_ in B, G,
  // R, A.
  if (swapRedBlue)
    for (std::size_t i = 0; i < needed; i += 4) std::swap(lastVideo_[i], lastVideo_[i + 2]);
  lastVideoWidth_ = width;
  lastVideoHeight_ = height;
}

void mxPlayer::finishPicture(bool statusScreen) {
  // Only a video picture leaves the area holding something keepLastPicture may keep.
  areaHoldsVideo_ = !statusScreen;
  if (statusScreen) {
    canvas_ = platform::Canvas();
    canvasFontHeight_ = 0;
    overlayLine.clear();
  }
  const std::uint32_t now = platform::tick_count_ms();
  lastFrameTime_ = now;
  // The unsigned subtraction still gives the right interval across a tick-count wrap; frames are
  // counted over windows of at least 1000 ms.
  if (now - fpsWindowStart_ >= 1000) {
    framesPerSecond_ = frameCounter_;
    frameCounter_ = 0;
    fpsWindowStart_ = now;
  }
}

}  // namespace vidara
