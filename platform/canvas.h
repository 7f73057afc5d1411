// 32-bit pictures drawn in memory, in place of GDI DIB sections and text,
// StretchBlt/DrawDib, AlphaBlend and GDI+ captions. Pixels are B, G, R, A
// bytes like a 32-bit DIB, top row first; colours are 0x00BBGGRR words like a
// COLORREF (captions take 0xAARRGGBB like GDI+). Fonts come from platform/fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Canvas {
 public:
  Canvas();
  // All pixels zero (black, alpha 0); invalid for sizes below 1.
  Canvas(int width, int height);
  ~Canvas();
  Canvas(Canvas&&) noexcept;
  Canvas& operator=(Canvas&&) noexcept;

  bool valid() const;
  int width() const;
  int height() const;
  int stride() const;

  // Direct access: pixels() finishes pending drawing; after writing through
  // the pointer, call pixels_changed() before drawing again.
  std::uint8_t* pixels();
  void pixels_changed();

  void fill(std::uint32_t colour);
  // Constant-alpha blend of one colour over a rectangle (alpha 0-255).
  void blend_rect(int x, int y, int width, int height, std::uint32_t colour, int alpha);

  // Puts a picture into the whole canvas, stretched (smoothly) when the sizes
  // differ. Source rows hold 3 (B, G, R) or 4 (B, G, R, unused) bytes per
  // pixel; `bottom_up` for rows stored bottom row first. Alpha becomes 255.
  void put_picture(const std::uint8_t* bits, int width, int height, int stride, int bits_per_pixel, bool bottom_up);

  // Picks the font for text: family as GDI names it (fontconfig substitutes,
  // "Arial" gives Liberation Sans), GDI weight (400 normal, 700 bold), and
  // GDI's positive height, which is the cell height (ascent + descent).
  bool set_font(const std::string& family, int weight, int cell_height);
  int text_width(std::u16string_view text) const;
  // Draws one line with its cell's top-left corner at (x, y), transparent background.
  void draw_text(std::u16string_view text, int x, int y, std::uint32_t colour);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct CaptionStyle {
  std::string family;  // a missing family falls back to the generic sans-serif one
  bool bold = false;
  bool italic = false;
  double em_pixels = 12;  // em size in pixels
};

struct CaptionBox {
  double x = 0, y = 0, width = 0, height = 0;
};

// One line of anti-aliased text, as GDI+ DrawString with a layout box draws
// it: right-aligned at the top of `box`, no wrapping, clipped to the box, in
// colour 0xAARRGGBB alpha-blended over the B, G, R, A pixels that are there.
void draw_caption(std::uint8_t* bgra, int width, int height, int stride, std::u16string_view text,
                  const CaptionStyle& style, const CaptionBox& box, std::uint32_t argb);

// Writes B, G, R, A pixels (alpha taken as given) to a PNG file.
bool write_png(const std::string& path, const std::uint8_t* bgra, int width, int height, int stride);

}  // namespace platform
