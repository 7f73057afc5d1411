// Drawing over cairo image surfaces (ARGB32) with FreeType text in the fonts
// the font layer matches.
#include "platform/canvas.h"

#include <cairo-ft.h>
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/fonts.h"
#include "platform/text.h"

namespace platform {
namespace {

// Reads red from the low byte, green from the next and blue from the third. Higher bits are
// ignored, and alpha is passed separately.
void set_colour(cairo_t* cr, std::uint32_t colour, double alpha = 1.0) {
  cairo_set_source_rgba(cr, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0,
                        alpha);
}

// A FreeType face for the matched font; null when there is none.
cairo_font_face_t* face_for(const std::string& family, int weight, bool italic) {
  const MatchedFont font(family, weight, italic);
  if (!font.valid()) return nullptr;
  // Each caller owns the returned reference and must destroy it: set_font hands it to Impl, whose
  // destructor frees it, and draw_caption frees it itself.
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(static_cast<FcPattern*>(font.pattern()));
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return nullptr;
  }
  return face;
}

// Copies one source row into B, G, R, 255 pixels.
void convert_row(const std::uint8_t* src, int bytes_per_pixel, int width, std::uint8_t* dst) {
  // The fourth byte of 32-bit input is skipped. Every pixel comes out opaque, so cairo's
  // premultiplied form needs no scaling.
  for (int x = 0; x < width; ++x, src += bytes_per_pixel, dst += 4) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = 255;
  }
}

}  // namespace

// Owns three cairo references, released in reverse order of creation. em and ascent stay 0 until
// set_font succeeds.
struct Canvas::Impl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  cairo_font_face_t* face = nullptr;
  double em = 0;      // font size giving the requested cell height
  double ascent = 0;  // at that size

  ~Impl() {
    if (face) cairo_font_face_destroy(face);
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

Canvas::Canvas() = default;

// Any failure leaves impl_ null, which makes valid() false and turns every member into a no-op.
// The partly built Impl frees whatever it had created.
Canvas::Canvas(int width, int height) {
  if (width < 1 || height < 1) return;
  auto impl = std::make_unique<Impl>();
  impl->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return;
  impl->cr = cairo_create(impl->surface);
  if (cairo_status(impl->cr) != CAIRO_STATUS_SUCCESS) return;
  impl_ = std::move(impl);
}

Canvas::~Canvas() = default;
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;

bool Canvas::valid() const { return impl_ != nullptr; }
int Canvas::width() const { return impl_ ? cairo_image_surface_get_width(impl_->surface) : 0; }
int Canvas::height() const { return impl_ ? cairo_image_surface_get_height(impl_->surface) : 0; }
// Row pitch in bytes, which may exceed 4 × width.
int Canvas::stride() const { return impl_ ? cairo_image_surface_get_stride(impl_->surface) : 0; }

// Flushes pending cairo drawing so direct reads see it. After writing through the pointer, call
// pixels_changed before drawing again.
std::uint8_t* Canvas::pixels() {
  if (!impl_) return nullptr;
  cairo_surface_flush(impl_->surface);
  return cairo_image_surface_get_data(impl_->surface);
}

void Canvas::pixels_changed() {
  if (impl_) cairo_surface_mark_dirty(impl_->surface);
}

void Canvas::fill(std::uint32_t colour) {
  if (!impl_) return;
  cairo_save(impl_->cr);
  // SOURCE replaces every pixel, alpha included, instead of blending over it.
  cairo_set_operator(impl_->cr, CAIRO_OPERATOR_SOURCE);
  set_colour(impl_->cr, colour);
  cairo_paint(impl_->cr);
  cairo_restore(impl_->cr);
}

void Canvas::blend_rect(int x, int y, int width, int height, std::uint32_t colour, int alpha) {
  if (!impl_ || width <= 0 || height <= 0) return;
  cairo_save(impl_->cr);
  // alpha in 0..255 is blended over the existing pixels with cairo's default OVER operator.
  set_colour(impl_->cr, colour, std::clamp(alpha, 0, 255) / 255.0);
  cairo_rectangle(impl_->cr, x, y, width, height);
  cairo_fill(impl_->cr);
  cairo_restore(impl_->cr);
}

// Takes 24- or 32-bit BGR rows. A picture of the canvas's own size is copied straight in; any
// other size goes through a temporary surface that is scaled to fill the canvas.
void Canvas::put_picture(const std::uint8_t* bits, int width, int height, int stride, int bits_per_pixel,
                         bool bottom_up) {
  if (!impl_ || !bits || width < 1 || height < 1 || (bits_per_pixel != 24 && bits_per_pixel != 32)) return;
  const int bpp = bits_per_pixel / 8;
  // With bottom_up and height 4, destination row 0 reads source row 3.
  auto source_row = [&](int y) { return bits + static_cast<std::ptrdiff_t>(bottom_up ? height - 1 - y : y) * stride; };

  if (width == this->width() && height == this->height()) {
    std::uint8_t* dst = pixels();
    for (int y = 0; y < height; ++y) convert_row(source_row(y), bpp, width, dst + static_cast<std::ptrdiff_t>(y) * this->stride());
    pixels_changed();
    return;
  }

  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(src);
    return;
  }
  cairo_surface_flush(src);
  std::uint8_t* data = cairo_image_surface_get_data(src);
  const int src_stride = cairo_image_surface_get_stride(src);
  for (int y = 0; y < height; ++y) convert_row(source_row(y), bpp, width, data + static_cast<std::ptrdiff_t>(y) * src_stride);
  cairo_surface_mark_dirty(src);

  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  // Each axis is stretched on its own: 320×200 onto 640×400 scales by 2 both ways, and aspect
  // ratio is not kept.
  cairo_scale(cr, static_cast<double>(this->width()) / width, static_cast<double>(this->height()) / height);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // PAD repeats edge pixels, so filtering at the borders does not pull in transparent black.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(src);
}

// Picks the size at which ascent plus descent equals cell_height pixels. For example, if they sum
// to 1250 at size 1000, cell_per_em is 1.25 and a 20-pixel cell gives em 16.
bool Canvas::set_font(const std::string& family, int weight, int cell_height) {
  if (!impl_ || cell_height < 1) return false;
  cairo_font_face_t* face = face_for(family, weight, false);
  if (!face) return false;
  // Measure unhinted at a large size to find the em size of the cell height.
  cairo_matrix_t size, identity;
  cairo_matrix_init_scale(&size, 1000, 1000);
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  // With hinting off, metrics scale linearly with size, so a single division yields em.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &size, &identity, options);
  cairo_font_extents_t extents{};
  cairo_scaled_font_extents(scaled, &extents);
  cairo_scaled_font_destroy(scaled);
  cairo_font_options_destroy(options);
  const double cell_per_em = (extents.ascent + extents.descent) / 1000.0;
  // A face reporting no height is rejected, and the previous font stays in effect.
  if (cell_per_em <= 0) {
    cairo_font_face_destroy(face);
    return false;
  }
  if (impl_->face) cairo_font_face_destroy(impl_->face);
  impl_->face = face;
  impl_->em = cell_height / cell_per_em;
  impl_->ascent = extents.ascent / 1000.0 * impl_->em;
  cairo_set_font_face(impl_->cr, face);
  cairo_set_font_size(impl_->cr, impl_->em);
  return true;
}

int Canvas::text_width(std::u16string_view text) const {
  if (!impl_ || !impl_->face) return 0;
  const std::string utf8 = utf16_to_utf8(text);
  cairo_text_extents_t extents{};
  cairo_text_extents(impl_->cr, utf8.c_str(), &extents);
  // Rounds the advance to the nearest pixel; the result is 0 before any font is set.
  return static_cast<int>(extents.x_advance + 0.5);
}

void Canvas::draw_text(std::u16string_view text, int x, int y, std::uint32_t colour) {
  if (!impl_ || !impl_->face || text.empty()) return;
  const std::string utf8 = utf16_to_utf8(text);
  cairo_save(impl_->cr);
  set_colour(impl_->cr, colour);
  // y is the cell's top, so the baseline sits one ascent below it.
  cairo_move_to(impl_->cr, x, y + impl_->ascent);
  cairo_show_text(impl_->cr, utf8.c_str());
  cairo_restore(impl_->cr);
}

// Draws straight into the caller's pixels. The text is right-aligned in the box, its baseline is
// one font ascent below box.y, and it is clipped to the box.
void draw_caption(std::uint8_t* bgra, int width, int height, int stride, std::u16string_view text,
                  const CaptionStyle& style, const CaptionBox& box, std::uint32_t argb) {
  if (!bgra || width < 1 || height < 1 || text.empty() || box.width <= 0 || box.height <= 0) return;
  cairo_font_face_t* face = face_for(style.family, style.bold ? 700 : 400, style.italic);
  if (!face) return;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(bgra, CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
    cairo_set_font_face(cr, face);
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
    // Here alpha is the top byte and red sits in bits 16–23, unlike the layout set_colour reads.
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
    // Starts the pen at the box's right edge minus the text's advance.
    cairo_move_to(cr, box.x + box.width - te.x_advance, box.y + fe.ascent);
    cairo_show_text(cr, utf8.c_str());
  }
  // Runs even when cairo_create failed, so both cairo objects are always released.
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  cairo_font_face_destroy(face);
}

// Treats bgra as unpremultiplied with alpha in byte 3, and premultiplies with rounding before
// writing: 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
bool write_png(const std::string& path, const std::uint8_t* bgra, int width, int height, int stride) {
  if (!bgra || width < 1 || height < 1) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    cairo_surface_flush(s);
    std::uint8_t* data = cairo_image_surface_get_data(s);
    const int dst_stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* src = bgra + static_cast<std::ptrdiff_t>(y) * stride;
      std::uint8_t* dst = data + static_cast<std::ptrdiff_t>(y) * dst_stride;
      for (int x = 0; x < width; ++x) {  // cairo keeps colours premultiplied by alpha
        const unsigned a = src[4 * x + 3];
        for (int c = 0; c < 3; ++c) dst[4 * x + c] = static_cast<std::uint8_t>((src[4 * x + c] * a + 127) / 255);
        dst[4 * x + 3] = static_cast<std::uint8_t>(a);
      }
    }
    cairo_surface_mark_dirty(s);
    ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  }
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace platform
