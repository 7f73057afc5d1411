// BMP (uncompressed 24 and 32 bits), JPEG through libjpeg-turbo and 8-bit
// non-interlaced PNG through libpng. Any warning of the JPEG decoder means a
// part of the picture was made up (grey for missing data), so it refuses the
// picture. libjpeg and libpng report errors by longjmp: nothing with a
// destructor lives in the frames they jump over.
#include "panorama/direct_codecs.h"

#include <jpeglib.h>
#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orbisk {
namespace {

// byte / 255 exactly as a division gives it, looked up.
const std::array<float, 256>& byte_to_float() {
  // Built once on first use and shared by every later call, so each byte is divided by 255 only
  // once per process and each lookup returns exactly what that division gives.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  return table;
}

// Converts cols pixels of B, G, R bytes into floats and writes them contiguously, so the target
// row must have three channels per pixel.
void put_row(const std::uint8_t* bgr, int cols, float* out) {
  const auto& to_float = byte_to_float();
  for (int i = 0; i < cols * 3; ++i) out[i] = to_float[bgr[i]];
}

// Little-endian reads; the caller keeps at + 1 (at + 3 for le32) inside the data, e.g. bytes 36 00
// 00 00 give 54.
std::uint32_t le16(std::span<const std::uint8_t> d, std::size_t at) { return d[at] | (d[at + 1] << 8); }
std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) { return le16(d, at) | (le16(d, at + 2) << 16); }

// Largest width or height accepted from a header, used both by the BMP checks and as libpng's user
// limits.
constexpr int kMaxSide = 0x7FFFFFF0;

// ---- BMP -------------------------------------------------------------------

struct BmpLayout {
  int rows, cols, bytes_per_pixel;
  bool top_down;
  std::size_t offset, stride;
};

// Reads the standard BMP header fields (info-header size at 14, width 18, height 22, planes 26,
// bits 28, compression 30, pixel offset 10); any form it does not take returns nothing, which
// hands the picture to the general decoder.
std::optional<BmpLayout> bmp_layout(std::span<const std::uint8_t> d) {
  if (d.size() < 54 || le32(d, 14) < 40) return std::nullopt;
  const auto width = static_cast<std::int32_t>(le32(d, 18));
  const auto height = static_cast<std::int32_t>(le32(d, 22));
  const unsigned bits = le16(d, 28), compression = le32(d, 30);
  if (le16(d, 26) != 1 || (bits != 24 && bits != 32) || compression != 0) return std::nullopt;
  // INT32_MIN is excluded because std::abs of it cannot be represented.
  if (width <= 0 || height == 0 || height == INT32_MIN || width > kMaxSide || std::abs(height) > kMaxSide)
    return std::nullopt;
  BmpLayout l{};
  l.cols = width;
  l.rows = std::abs(height);
  l.top_down = height < 0;
  l.bytes_per_pixel = static_cast<int>(bits / 8);
  l.offset = le32(d, 10);
  if (l.offset < 14 + static_cast<std::size_t>(le32(d, 14))) return std::nullopt;  // pixels inside the header: left to the general decoder
  // Rows are padded to a multiple of four bytes: width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16
  // bytes, 15 of pixels and 1 of padding.
  l.stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  return l;
}

std::string decode_bmp(std::span<const std::uint8_t> d, FloatImage& image, int border) {
  // Precondition: bmp_layout has already accepted this content, as direct_shape checks, so the
  // optional holds a value.
  const BmpLayout l = *bmp_layout(d);
  // Dividing instead of multiplying rows by stride cannot overflow; every row, padding included,
  // must be present, e.g. stride 16 and 3 rows need 48 bytes after the offset, and 47 fail.
  if (l.offset > d.size() || (d.size() - l.offset) / l.stride < static_cast<std::size_t>(l.rows))
    return "the pixel data is cut short";
  // Only 32-bit pictures need a repacking buffer; 24-bit rows are converted straight from the
  // content.
  std::vector<std::uint8_t> row(l.bytes_per_pixel == 3 ? 0 : static_cast<std::size_t>(l.cols) * 3);
  // The picture's row 0 is the bottom one, so a bottom-up file maps stored row r to r directly and
  // a top-down one reverses it.
  for (int r = 0; r < l.rows; ++r) {
    // Stored rows run bottom-up unless the height is negative.
    const std::uint8_t* src = d.data() + l.offset + (l.top_down ? l.rows - 1 - r : r) * l.stride;
    if (l.bytes_per_pixel == 4) {
      // The fourth byte of each pixel is dropped, keeping B, G, R.
      for (int c = 0; c < l.cols; ++c) std::memcpy(&row[c * 3], src + c * 4, 3);
      src = row.data();
    }
    // Writes only the interior, leaving the border untouched.
    put_row(src, l.cols, image.pixel(r + border, border));
  }
  return {};
}

// ---- JPEG ------------------------------------------------------------------

struct JpegFailure {
  // manager comes first so that the err pointer libjpeg holds can be cast back to the whole struct
  // in jpeg_fail.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// Formats the message into text, then jumps back to the setjmp of whichever function is decoding
// or encoding.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
  auto* failure = reinterpret_cast<JpegFailure*>(info->err);
  info->err->format_message(info, failure->text);
  std::longjmp(failure->jump, 1);
}

// Levels 0 and up are trace messages and are ignored.
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0) jpeg_fail(info);  // a warning: the decoder would fill in what it could not read
}

// Other colour spaces, such as CMYK or YCCK, go to the general decoder.
bool jpeg_colours_supported(const jpeg_decompress_struct& info) {
  return info.jpeg_color_space == JCS_GRAYSCALE || info.jpeg_color_space == JCS_YCbCr ||
         info.jpeg_color_space == JCS_RGB;
}

// Reads only the header; a broken header gives an empty shape rather than nothing, so the direct
// decoder takes the picture and reports the reason.
std::optional<PictureShape> jpeg_shape(std::span<const std::uint8_t> d) {
  jpeg_decompress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_fail;
  failure.manager.emit_message = jpeg_message;
  // Nonzero only when jpeg_fail jumps back here; the handlers are installed before this point and
  // the decompressor is created after it.
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    return PictureShape{};  // a broken header: decoding will say why
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, d.data(), d.size());
  jpeg_read_header(&info, TRUE);
  // Read before the decompressor is destroyed, since info is no longer usable afterwards.
  const bool supported = jpeg_colours_supported(info);
  // The scratch size is computed in 64 bits so that a wide header cannot overflow it.
  PictureShape shape{static_cast<int>(info.image_height), static_cast<int>(info.image_width),
                     static_cast<std::uint64_t>(info.image_width) * 3 * 2};
  jpeg_destroy_decompress(&info);
  if (!supported) return std::nullopt;
  return shape;
}

std::string decode_jpeg(std::span<const std::uint8_t> d, FloatImage& image, int border) {
  jpeg_decompress_struct info{};
  JpegFailure failure{};
  std::vector<std::uint8_t> row;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_fail;
  failure.manager.emit_message = jpeg_message;
  // Returns the message that jpeg_fail formatted.
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    return failure.text;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, d.data(), d.size());
  jpeg_read_header(&info, TRUE);
  // libjpeg-turbo's BGR output matches put_row's byte order, so no reordering is needed.
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  const int rows = static_cast<int>(info.output_height), cols = static_cast<int>(info.output_width);
  // The image was allocated from the shape the header gave; with border 1 and a 100 x 50 header it
  // must be 102 x 52, and a mismatch would make rows land outside it.
  if (rows + 2 * border != image.rows || cols + 2 * border != image.cols) {
    jpeg_destroy_decompress(&info);
    return "the picture changed size while decoding";
  }
  row.resize(static_cast<std::size_t>(cols) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW line = row.data();
    const int r = rows - 1 - static_cast<int>(info.output_scanline);  // the first row read is the top one
    // One scanline per call; r is computed before the read advances output_scanline, so with 4
    // rows scanline 0 goes to r = 3.
    jpeg_read_scanlines(&info, &line, 1);
    put_row(row.data(), cols, image.pixel(r + border, border));
  }
  // Reads the rest of the stream; a warning raised there still refuses the picture through
  // jpeg_fail.
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return {};
}

// ---- PNG -------------------------------------------------------------------

struct PngSource {
  // Read cursor over the content plus the buffer that receives libpng's error text.
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  char text[256] = "";
};

// Written as size - at < length so that at + length cannot overflow; png_error does not return, so
// short data never reaches the copy.
void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->data.size() - source->at < length) png_error(png, "the picture data is cut short");
  std::memcpy(out, source->data.data() + source->at, length);
  source->at += length;
}

// Copies the message, truncated to 255 characters, into the source so decode_png can return it
// after the jump.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->text, sizeof source->text, "%s", message);
  png_longjmp(png, 1);
}

void png_note(png_structp, png_const_charp) {}  // ancillary-chunk remarks leave the pixels whole

// libpng's read and info structures, freed on leaving scope; set up before any setjmp.
struct PngReader {
  // libpng keeps &source as both its error and its io pointer, so a PngReader must stay where it
  // was constructed.
  PngSource source;
  png_structp png = nullptr;
  png_infop info = nullptr;

  explicit PngReader(std::span<const std::uint8_t> d) : source{d} {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_fail, png_note);
    // info is created only when png exists, so ready() implies both.
    if (png != nullptr) info = png_create_info_struct(png);
    if (info != nullptr) {
      png_set_read_fn(png, &source, png_read_bytes);
      // Larger widths or heights make png_read_info fail through png_fail.
      png_set_user_limits(png, kMaxSide, kMaxSide);
    }
  }
  // Passes info only when it was created.
  ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
  bool ready() const { return info != nullptr; }
};

// 8-bit samples without interlacing: one row at a time, as the general decoder would give them.
bool png_supported(png_structp png, png_infop info) {
  // 16-bit samples and Adam7 interlacing go to the general decoder.
  return png_get_bit_depth(png, info) <= 8 && png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
}

std::optional<PictureShape> png_shape(std::span<const std::uint8_t> d) {
  // Constructed before setjmp in this same frame, so its destructor runs on both the jump path and
  // the normal one.
  PngReader reader(d);
  if (!reader.ready()) return std::nullopt;
  // As with JPEG, a broken header gives an empty shape so that decoding reports the reason.
  if (setjmp(png_jmpbuf(reader.png))) return PictureShape{};  // a broken header: decoding will say why
  png_read_info(reader.png, reader.info);
  if (!png_supported(reader.png, reader.info)) return std::nullopt;
  const png_uint_32 cols = png_get_image_width(reader.png, reader.info);
  return PictureShape{static_cast<int>(png_get_image_height(reader.png, reader.info)), static_cast<int>(cols),
                      static_cast<std::uint64_t>(cols) * 4 * 2};
}

std::string decode_png(std::span<const std::uint8_t> d, FloatImage& image, int border) {
  PngReader reader(d);
  std::vector<std::uint8_t> row;
  // Only allocation of libpng's structures can leave the reader unready.
  if (!reader.ready()) return "out of memory";
  if (setjmp(png_jmpbuf(reader.png))) return reader.source.text;
  png_read_info(reader.png, reader.info);
  const int type = png_get_color_type(reader.png, reader.info);
  // Colour as bytes B, G, R; any alpha (and the transparent colour) is dropped.
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(reader.png);
  // Greyscale is widened to 8 bits when narrower, then copied into three channels.
  if ((type & PNG_COLOR_MASK_COLOR) == 0) {
    png_set_expand_gray_1_2_4_to_8(reader.png);
    png_set_gray_to_rgb(reader.png);
  }
  if ((type & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(reader.png);
  png_set_bgr(reader.png);
  // Applies the transforms so that the width and row bytes read next describe the converted rows.
  png_read_update_info(reader.png, reader.info);
  const int rows = static_cast<int>(png_get_image_height(reader.png, reader.info));
  const int cols = static_cast<int>(png_get_image_width(reader.png, reader.info));
  // Rejects any layout other than 3 bytes per pixel before png_read_row writes rowbytes into a
  // buffer of cols * 3 bytes.
  if (rows + 2 * border != image.rows || cols + 2 * border != image.cols ||
      png_get_rowbytes(reader.png, reader.info) != static_cast<std::size_t>(cols) * 3)
    return "the picture changed size while decoding";
  row.resize(static_cast<std::size_t>(cols) * 3);
  for (int r = rows - 1; r >= 0; --r) {  // the first row stored is the top one
    png_read_row(reader.png, row.data(), nullptr);
    put_row(row.data(), cols, image.pixel(r + border, border));
  }
  // Reads the chunks after the image data and discards them, so damage there still fails the
  // decode.
  png_read_end(reader.png, nullptr);
  return {};
}

}  // namespace

// Formats without a direct reader return nothing, sending them to the general decoder.
std::optional<PictureShape> direct_shape(PictureFormat format, std::span<const std::uint8_t> content) {
  switch (format) {
    case PictureFormat::Bmp:
      if (const auto l = bmp_layout(content)) return PictureShape{l->rows, l->cols, 0};
      return std::nullopt;
    case PictureFormat::Jpeg: return jpeg_shape(content);
    case PictureFormat::Png: return png_shape(content);
    default: return std::nullopt;
  }
}

std::string direct_decode(PictureFormat format, std::span<const std::uint8_t> content, FloatImage& image,
                          int border) {
  switch (format) {
    case PictureFormat::Bmp: return decode_bmp(content, image, border);
    case PictureFormat::Jpeg: return decode_jpeg(content, image, border);
    case PictureFormat::Png: return decode_png(content, image, border);
    default: return "no direct reader for this format";
  }
}

// The output buffer is allocated by jpeg_mem_dest and released with free; on any error the result
// is empty. Warnings are not overridden here, so they do not stop encoding.
std::vector<std::uint8_t> direct_encode_jpeg(const FloatImage& image) {
  jpeg_compress_struct info{};
  JpegFailure failure{};
  std::vector<std::uint8_t> row, result;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_fail;
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  const int rows = image.rows, cols = image.cols, ch = image.channels;
  info.image_width = static_cast<JDIMENSION>(cols);
  info.image_height = static_cast<JDIMENSION>(rows);
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  // Must follow in_color_space, since the defaults are chosen from it.
  jpeg_set_defaults(&info);
  // TRUE restricts the quantisation tables to baseline values.
  jpeg_set_quality(&info, 90, TRUE);
  info.optimize_coding = TRUE;
  info.density_unit = 1;  // dots per inch
  info.X_density = 96;
  info.Y_density = 96;
  // Sampling factor 1 for every component means no chroma subsampling; this must come after
  // jpeg_set_defaults, which sets its own factors.
  for (int k = 0; k < info.num_components; ++k) info.comp_info[k].h_samp_factor = info.comp_info[k].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  row.resize(static_cast<std::size_t>(cols) * 3);
  while (info.next_scanline < info.image_height) {
    // The first row written is the top one, our last.
    const float* src = image.pixel(rows - 1 - static_cast<int>(info.next_scanline), 0);
    for (int c = 0; c < cols; ++c)
      for (int k = 0; k < 3; ++k) {
        // Truncation toward zero; the clamp only guards the conversion itself.
        const float v = src[c * ch + (k < ch ? k : 0)] * 255.0f;
        // For example, 0.5 becomes 127.5 and is written as 127, 1.2 becomes 255, and -0.1 or NaN
        // becomes 0.
        row[c * 3 + k] = static_cast<std::uint8_t>(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f);
      }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The result is copied out so that libjpeg's buffer can be freed.
  result.assign(buffer, buffer + size);
  std::free(buffer);
  return result;
}

}  // namespace orbisk
