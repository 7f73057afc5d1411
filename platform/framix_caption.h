// One line of anti-aliased caption text drawn onto 32-bit B, G, R, A pixels,
// in place of GDI+ DrawString with a layout box: right-aligned, no wrapping,
// clipped to the box, any family/bold/italic with fontconfig's fallback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct CaptionStyle {
  std::string family;  // a missing family falls back to the generic sans-serif one
  bool bold = false;
  bool italic = false;
  double em_pixels = 12;  // em size in pixels
};

struct CaptionBox {
  double x = 0, y = 0, width = 0, height = 0;
};

// Draws `text` right-aligned at the top of `box` in colour 0xAARRGGBB
// (alpha blended over what is there).
void draw_caption(std::uint8_t* bgra, int width, int height, int stride, std::u16string_view text,
                  const CaptionStyle& style, const CaptionBox& box, std::uint32_t argb);

}  // namespace platform
