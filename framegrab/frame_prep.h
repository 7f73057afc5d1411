// Turns a host frame into the recording's picture: scaled to the configured
// size, colours in B, G, R order, the logo caption drawn near the bottom right
// corner, rows mirrored when the host asks for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framegrab/frame.h"
#include "platform/canvas.h"

namespace framix {

class FramePreparer {
 public:
  // The picture is width x height x depth / 8 bytes (depth 24 or 32).
  FramePreparer(int width, int height, int depth);
  void set_logo(std::u16string text) { logo_ = std::move(text); }

  // Prepares `frame` into `picture`.
  void prepare(const FrameRecord& frame, std::uint8_t* picture);

 private:
  void draw_logo();
  void copy_direct(const FrameRecord& frame, std::uint8_t* picture) const;
  int width_, height_, depth_;
  std::u16string logo_;
  platform::Canvas canvas_;  // created on first need
};

}  // namespace framix
