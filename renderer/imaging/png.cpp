// PNG coding through libpng. libpng reports errors by jumping back to a
// setjmp: everything a coder must release lives in a record owned by the
// caller of the function that sets the jump, never in that function's locals.
#include "imaging/png.h"

#include <png.h>

#include <cstring>

#include "engine/error.h"
#include "engine/memory.h"
#include "geometry/stream.h"

namespace rw {
namespace {

// A deflate stream expands at most 1032 times; a picture needing more raw
// bytes than that from what is left of the file is a lie, refused before allocating.
constexpr std::uint64_t kMostInflation = 1032;
// Lets small remainders still carry small pictures: 20 bytes left allow 20 * 1032 + 4096 = 24736
// raw bytes.
constexpr std::uint64_t kInflationSlack = 4096;

// libpng's memory goes through the engine's allocator, so the engine's memory functions see
// libpng's allocations too.
png_voidp allocate(png_structp, png_alloc_size_t size) { return mem_alloc(size); }
void release(png_structp, png_voidp p) { mem_free(p); }
// libpng needs its error handler never to return: it jumps back to the setjmp in decode or encode,
// which then answer false.
[[noreturn]] void give_up(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped; only errors stop a coder.
void ignore(png_structp, png_const_charp) {}

// Hands the stream at most 2^30 bytes per call. A short read raises a libpng error, which jumps
// back to decode.
void read_bytes(png_structp png, png_bytep out, std::size_t length) {
  auto* stream = static_cast<Stream*>(png_get_io_ptr(png));
  while (length) {
    const auto n = static_cast<std::uint32_t>(length < 0x40000000u ? length : 0x40000000u);
    if (stream_read(stream, out, n) != n) png_error(png, "truncated");
    out += n;
    length -= n;
  }
}

// Writes in the same pieces of at most 2^30 bytes; a failed stream write becomes a libpng error,
// so encode answers false.
void write_bytes(png_structp png, png_bytep data, std::size_t length) {
  auto* stream = static_cast<Stream*>(png_get_io_ptr(png));
  while (length) {
    const auto n = static_cast<std::uint32_t>(length < 0x40000000u ? length : 0x40000000u);
    if (!stream_write(stream, data, n)) png_error(png, "write failed");
    data += n;
    length -= n;
  }
}

void flush(png_structp) {}

// Holds what png_read_stream releases after decode returns, whether it returns normally or through
// the jump. Locals changed after setjmp cannot be relied on once the jump lands.
struct Decoding {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Stream* stream = nullptr;
  Image* image = nullptr;
  png_bytep* rows = nullptr;
};

// Samples per pixel before any transform; grey and palette pictures fall to the default of 1.
std::uint32_t channels_of(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

bool decode(Decoding& d) {
  // A nonzero return means a libpng error or read_bytes jumped back here; whatever is already
  // stored in d is released by the caller.
  if (setjmp(png_jmpbuf(d.png))) return false;
  png_set_read_fn(d.png, d.stream, read_bytes);
  png_read_info(d.png, d.info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  png_get_IHDR(d.png, d.info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);

  // Bytes per decompressed row, the filter byte included: an RGBA picture 19 pixels wide at 8 bits
  // gives (19 * 4 * 8 + 7) / 8 + 1 = 77.
  const std::uint64_t rawRow = (std::uint64_t{width} * channels_of(colourType) * static_cast<std::uint64_t>(bitDepth) + 7) / 8 + 1;
  const std::uint64_t left = stream_remaining(d.stream);
  // Refuses the picture before anything is allocated for it. When stream_remaining answers
  // UINT64_MAX, the check is skipped.
  if (left != UINT64_MAX && rawRow * height > left * kMostInflation + kInflationSlack) {
    error_set(kPngPluginId, kErrInvalidValue);
    return false;
  }

  png_set_strip_16(d.png);
  std::int32_t depth = 32;
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
      // Grey below 8 bits is widened to one byte per pixel; with the ramp palette set below, each
      // index then reads as its own grey.
      if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(d.png);
      depth = 8;
      break;
    case PNG_COLOR_TYPE_RGB:
      // An opaque alpha byte after each RGB pixel gives 4 bytes per pixel, the same layout as
      // RGBA.
      png_set_filler(d.png, 0xFF, PNG_FILLER_AFTER);
      break;
    case PNG_COLOR_TYPE_PALETTE:
      // One index per byte for 1-, 2- and 4-bit palettes. These become 4-bit images whose indices
      // are still stored one per byte.
      if (bitDepth < 8) png_set_packing(d.png);
      depth = bitDepth < 8 ? 4 : 8;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      png_set_gray_to_rgb(d.png);
      break;
    default:
      break;
  }
  // libpng then de-interlaces itself, so png_read_image fills whole rows.
  png_set_interlace_handling(d.png);
  // Applies the transforms above, so the row size asked for next is that of the output.
  png_read_update_info(d.png, d.info);
  const std::size_t bytesPerPixel = depth == 32 ? 4 : 1;
  // Every image this function creates uses 1 or 4 bytes per pixel. Any other layout raises a
  // libpng error and the read fails instead of overrunning rows.
  if (png_get_rowbytes(d.png, d.info) != bytesPerPixel * width) png_error(d.png, "unexpected row layout");

  // The image is stored in d before its pixels are allocated, so a failure from here on still gets
  // it destroyed.
  d.image = image_create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), depth);
  if (!d.image || !image_allocate_pixels(d.image)) return false;
  Image* image = d.image;
  // Asks for at least one pointer even when the height is 0.
  d.rows = static_cast<png_bytep*>(mem_alloc(sizeof(png_bytep) * (height ? height : 1)));
  if (!d.rows) {
    error_set(kPngPluginId, kErrNoMemory);
    return false;
  }
  // libpng writes each row straight into the image's pixels, one stride apart.
  for (png_uint_32 y = 0; y < height; ++y) d.rows[y] = image->pixels + static_cast<std::ptrdiff_t>(y) * image->stride;

  if (image->palette) {
    const int entries = 1 << depth;
    // Fills the whole palette with a grey ramp first; entries beyond the file's PLTE keep it. A
    // 1-bit palette picture has entry 2 at {2, 2, 2, 255}.
    for (int i = 0; i < entries; ++i) {
      const std::uint8_t grey[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                    static_cast<std::uint8_t>(i), 255};
      std::memcpy(image->palette + 4 * i, grey, 4);
    }
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(d.png, d.info, &colours, &count) & PNG_INFO_PLTE) {
      // Entries beyond what the image holds (16 for 4-bit) are dropped.
      for (int i = 0; i < count && i < entries; ++i) {
        image->palette[4 * i] = colours[i].red;
        image->palette[4 * i + 1] = colours[i].green;
        image->palette[4 * i + 2] = colours[i].blue;
      }
    }
    png_bytep alphas = nullptr;
    count = 0;
    // Only palette pictures have per-entry transparency; a grey picture's tRNS names one grey.
    if (colourType == PNG_COLOR_TYPE_PALETTE &&
        (png_get_tRNS(d.png, d.info, &alphas, &count, nullptr) & PNG_INFO_tRNS)) {
      for (int i = 0; i < count && i < entries; ++i) image->palette[4 * i + 3] = alphas[i];
    }
  }
  png_read_image(d.png, d.rows);
  // Reads on to the end chunk, so a file without one fails here.
  png_read_end(d.png, nullptr);
  return true;
}

// Like Decoding, holds the packing buffer so it is freed after a jump back from libpng.
struct Encoding {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Stream* stream = nullptr;
  const Image* image = nullptr;
  png_bytep packed = nullptr;
};

bool encode(Encoding& e) {
  if (setjmp(png_jmpbuf(e.png))) return false;
  const Image* image = e.image;
  png_set_write_fn(e.png, e.stream, write_bytes, flush);
  const auto width = static_cast<png_uint_32>(image->width);
  const auto height = static_cast<png_uint_32>(image->height);
  // 4-bit images are written as 4-bit palettes and 8-bit ones as 8-bit palettes; 32-bit images
  // become 8-bit RGBA.
  png_set_IHDR(e.png, e.info, width, height, image->depth == 4 ? 4 : 8,
               image->depth == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image->depth != 32) {
    png_color colours[256];
    png_byte alphas[256];
    // Writes all 16 or 256 entries, with a tRNS alpha for each: an 8-bit image gives a PLTE of 768
    // bytes and a tRNS of 256.
    const int entries = 1 << image->depth;
    for (int i = 0; i < entries; ++i) {
      colours[i] = png_color{image->palette[4 * i], image->palette[4 * i + 1], image->palette[4 * i + 2]};
      alphas[i] = image->palette[4 * i + 3];
    }
    png_set_PLTE(e.png, e.info, colours, entries);
    png_set_tRNS(e.png, e.info, alphas, entries, nullptr);
  }
  png_write_info(e.png, e.info);
  if (image->depth == 4) {
    // Holds ceil(width / 2) bytes: width 5 needs 3 and gets 5 / 2 + 1 = 3.
    e.packed = static_cast<png_bytep>(mem_alloc(width / 2 + 1));
    if (!e.packed) {
      error_set(kPngPluginId, kErrNoMemory);
      return false;
    }
  }
  for (png_uint_32 y = 0; y < height; ++y) {
    const std::uint8_t* row = image->pixels + static_cast<std::ptrdiff_t>(y) * image->stride;
    if (e.packed) {
      // Two indices a byte, the first in the high nibble; an index keeps its low 4 bits.
      for (png_uint_32 x = 0; x < width; x += 2) {
        // For an odd width, the low nibble of the last byte is 0.
        const int second = x + 1 < width ? row[x + 1] & 0x0F : 0;
        e.packed[x / 2] = static_cast<png_byte>((row[x] & 0x0F) << 4 | second);
      }
      row = e.packed;
    }
    png_write_row(e.png, row);
  }
  png_write_end(e.png, e.info);
  return true;
}

}  // namespace

// Creates the read structures with the engine's allocator and the jumping error handler. After
// decode it frees the rows, destroys the image on failure and destroys libpng's structures, in
// that order.
Image* png_read_stream(Stream* stream) {
  if (!image_stream_usable(stream)) return nullptr;
  Decoding d;
  d.stream = stream;
  d.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, give_up, ignore, nullptr, allocate, release);
  if (d.png) d.info = png_create_info_struct(d.png);
  // Without an info structure decode never runs and the read fails.
  const bool ok = d.info && decode(d);
  mem_free(d.rows);
  if (!ok && d.image) image_destroy(d.image);
  if (d.png) png_destroy_read_struct(&d.png, d.info ? &d.info : nullptr, nullptr);
  return ok ? d.image : nullptr;
}

Image* png_read(const char* name) {
  // The file opened by name goes to png_read_stream; the lambda ignores the image argument, which
  // is null for reading.
  return image_code_file(name, kStreamRead, [](Stream* s, Image*) { return png_read_stream(s); }, nullptr);
}

// Checks the stream, then the image, its depth, its pixels and palette, then its size; each
// failure sets an error and answers null before libpng is touched.
Image* png_write_stream(Image* image, Stream* stream) {
  if (!image_stream_usable(stream)) return nullptr;
  if (!image) {
    error_set(0, kErrNullArgument);
    return nullptr;
  }
  if (image->depth != 4 && image->depth != 8 && image->depth != 32) {
    error_set(kPngPluginId, kErrBadDepth);
    return nullptr;
  }
  if (!image->pixels || (image->depth != 32 && !image->palette)) {
    error_set(kPngPluginId, kErrNullArgument);
    return nullptr;
  }
  if (image->width <= 0 || image->height <= 0) {
    error_set(kPngPluginId, kErrInvalidValue);
    return nullptr;
  }
  Encoding e;
  e.stream = stream;
  e.image = image;
  e.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, give_up, ignore, nullptr, allocate, release);
  if (e.png) e.info = png_create_info_struct(e.png);
  const bool ok = e.info && encode(e);
  mem_free(e.packed);
  if (e.png) png_destroy_write_struct(&e.png, e.info ? &e.info : nullptr);
  // On success it answers the image it was given.
  return ok ? image : nullptr;
}

Image* png_write(Image* image, const char* name) {
  return image_code_file(name, kStreamWrite, [](Stream* s, Image* i) { return png_write_stream(i, s); }, image);
}

}  // namespace rw
