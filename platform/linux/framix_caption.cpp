// Caption drawing with cairo's font selection (fontconfig underneath).
#include "platform/framix_caption.h"

#include <cairo.h>

#include "platform/text.h"

namespace platform {

void draw_caption(std::uint8_t* bgra, int width, int height, int stride, std::u16string_view text,
                  const CaptionStyle& style, const CaptionBox& box, std::uint32_t argb) {
  // Returns without drawing on a null buffer, an empty image, empty text or a box with no area.
  if (!bgra || width < 1 || height < 1 || text.empty() || box.width <= 0 || box.height <= 0) return;
  // Cairo draws straight into the caller's pixels, so the buffer must stay valid until the surface
  // is destroyed below.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(bgra, CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
    cairo_select_font_face(cr, style.family.c_str(), style.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, style.em_pixels);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);

    const std::string utf8 = utf16_to_utf8(text);
    cairo_text_extents_t te{};
    cairo_font_extents_t fe{};
    cairo_text_extents(cr, utf8.c_str(), &te);
    cairo_font_extents(cr, &fe);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_clip(cr);
    // The top byte of argb is alpha, then red, green and blue: 0x80FF0000, for example, gives red
    // 1, green 0, blue 0 and alpha 128/255, about 0.502.
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
    // Right-aligns the text in the box: the pen starts one advance width left of the box's right
    // edge, and the baseline sits one font ascent below its top; text wider than the box is cut
    // off on the left by the clip.
    cairo_move_to(cr, box.x + box.width - te.x_advance, box.y + fe.ascent);
    cairo_show_text(cr, utf8.c_str());
  }
  cairo_destroy(cr);
  // Makes sure all drawing has reached the caller's buffer before the surface is released.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

}  // namespace platform
