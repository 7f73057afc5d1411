// Frames of the configured shape without flags or logo are copied as one
// block; everything else goes through a 32-bit canvas. The source is read with
// the row length its width and depth give, never more.
#include "framegrab/frame_prep.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/canvas.h"

namespace framix {

FramePreparer::FramePreparer(int width, int height, int depth) : width_(width), height_(height), depth_(depth) {}

void FramePreparer::draw_logo() {
  const int h = height_;
  const double em = h / 16.0;
  const platform::CaptionStyle style{"Comic Sans MS", true, true, em};
  const platform::CaptionBox box{0, static_cast<double>(h - h / 10), static_cast<double>(width_ - 2),
                                 (h / 16) * 1.5};
  std::uint8_t* px = canvas_.pixels();
  platform::draw_caption(px, width_, height_, canvas_.stride(), logo_, style, box, 0xC0000000u);
  platform::CaptionBox lifted = box;
  lifted.x -= 1.5;
  lifted.y -= 1.5;
  platform::draw_caption(px, width_, height_, canvas_.stride(), logo_, style, lifted, 0xC0FFFFFFu);
  canvas_.pixels_changed();
}

// Without a logo nothing is drawn: one pass from the frame to the picture
// (mirror, byte order, fourth byte dropped) instead of two through the canvas.
void FramePreparer::copy_direct(const FrameRecord& frame, std::uint8_t* picture) const {
  const int in_bpp = frame.bits / 8;
  const std::size_t in_row = std::size_t(width_) * in_bpp;
  const bool swap = (frame.flags & kFlagRgb) != 0;
  const bool mirror = (frame.flags & kFlagMirror) != 0;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* s = frame.pixels.data() + std::size_t(mirror ? height_ - 1 - y : y) * in_row;
    std::uint8_t* d = picture + std::size_t(y) * width_ * 3;
    if (in_bpp == 3 && !swap) {
      std::memcpy(d, s, in_row);
      continue;
    }
    const int b = swap ? 2 : 0, r = swap ? 0 : 2;
    for (int x = 0; x < width_; ++x, s += in_bpp, d += 3) {
      d[0] = s[b];
      d[1] = s[1];
      d[2] = s[r];
    }
  }
}

void FramePreparer::prepare(const FrameRecord& frame, std::uint8_t* picture) {
  const std::size_t picture_bytes = std::size_t(width_) * height_ * depth_ / 8;
  const bool same_size = frame.width == width_ && frame.height == height_;
  if (same_size && frame.bits == depth_ && frame.flags == 0 && logo_.empty() &&
      frame.pixels.size() >= picture_bytes) {
    std::memcpy(picture, frame.pixels.data(), picture_bytes);
    return;
  }
  if (same_size && logo_.empty() && depth_ == 24 && frame.pixels.size() >= std::size_t(width_) * height_ * frame.bits / 8 &&
      (frame.bits == 24 || frame.bits == 32)) {
    copy_direct(frame, picture);
    return;
  }
  if (!canvas_.valid()) canvas_ = platform::Canvas(width_, height_);
  if (!canvas_.valid() || frame.width == 0 || frame.height == 0) return;
  const int in_bpp = frame.bits / 8;
  const std::size_t in_row = std::size_t(frame.width) * in_bpp;
  if (frame.pixels.size() < in_row * frame.height || (in_bpp != 3 && in_bpp != 4)) return;
  const bool swap = (frame.flags & kFlagRgb) != 0;
  // Mirrored on the way into the canvas, so that the logo drawn over it reads upright.
  const bool mirror = (frame.flags & kFlagMirror) != 0;
  bool swap_on_copy = false;

  if (same_size) {
    std::uint8_t* dst = canvas_.pixels();
    for (int y = 0; y < height_; ++y) {
      const std::uint8_t* s = frame.pixels.data() + std::size_t(mirror ? height_ - 1 - y : y) * in_row;
      std::uint8_t* d = dst + std::size_t(y) * canvas_.stride();
      for (int x = 0; x < width_; ++x, s += in_bpp, d += 4) {
        d[0] = swap ? s[2] : s[0];
        d[1] = s[1];
        d[2] = swap ? s[0] : s[2];
        d[3] = 255;
      }
    }
    canvas_.pixels_changed();
  } else {
    canvas_.put_picture(frame.pixels.data(), frame.width, frame.height, static_cast<int>(in_row), frame.bits, mirror);
    swap_on_copy = swap;
  }
  if (!logo_.empty()) draw_logo();

  const std::uint8_t* src = canvas_.pixels();
  const int out_bpp = depth_ / 8;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* s = src + std::size_t(y) * canvas_.stride();
    std::uint8_t* d = picture + std::size_t(y) * width_ * out_bpp;
    for (int x = 0; x < width_; ++x, s += 4, d += out_bpp) {
      d[0] = swap_on_copy ? s[2] : s[0];
      d[1] = s[1];
      d[2] = swap_on_copy ? s[0] : s[2];
      if (out_bpp == 4 && swap) d[3] = 255;
    }
  }
}

}  // namespace framix
