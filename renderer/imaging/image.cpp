// Image records, pixel blocks, copy, resize, masks and box-filter resampling.
#include "imaging/image.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "engine/memory.h"
#include "imaging/image_module.h"

namespace rw {
namespace {

// Depths 4 and 8 carry a palette; every other depth stores colour in the pixels themselves.
bool palettised(std::int32_t depth) { return depth == 4 || depth == 8; }
// Four bytes (R, G, B, A) per entry: 16 entries (64 bytes) at depth 4, 256 entries (1024 bytes) at
// depth 8.
std::int64_t palette_bytes(std::int32_t depth) { return palettised(depth) ? (std::int64_t{1} << depth) * 4 : 0; }
// Rounds up, so a 4-bit image stores one index per byte, not two: depth 4 gives 1, depth 24 gives
// 3, depth 32 gives 4.
std::int32_t bytes_per_pixel(std::int32_t depth) { return (depth + 7) / 8; }

// Steps by stride, not width, so rows padded by the allocator or by a caller's buffer are handled
// alike.
std::uint8_t* row(const Image* image, std::int32_t y) {
  return image->pixels + static_cast<std::ptrdiff_t>(y) * image->stride;
}

// Turns a palettised image into a 32-bit one in place.
bool expand_to_32(Image* image) {
  // A temporary copy at the old depth keeps the indices and palette while the image's own block is
  // replaced; the second image_copy then looks each index up into 32-bit pixels.
  Image* temp = image_create(image->width, image->height, image->depth);
  if (!temp || !image_allocate_pixels(temp) || !image_copy(temp, image)) {
    if (temp) image_destroy(temp);
    return false;
  }
  // Caller-supplied pixel and palette buffers are only dropped, never freed.
  if (image->flags & kImageOwnsPixels) image_free_pixels(image);
  image->pixels = nullptr;
  image->palette = nullptr;
  image->depth = 32;
  // If this allocation fails, the image is left at depth 32 with no pixels.
  if (!image_allocate_pixels(image)) {
    image_destroy(temp);
    return false;
  }
  image_copy(image, temp);
  image_destroy(temp);
  return true;
}

}  // namespace

PluginRegistry g_imageRegistry{};

// Rows are padded to a multiple of four bytes: width 10 at depth 4 gives 10 bytes, rounded to 12;
// width 3 at depth 24 gives 9, also rounded to 12.
std::int32_t image_block_stride(std::int32_t width, std::int32_t depth) {
  return ((bytes_per_pixel(depth) * width + 3) / 4) * 4;
}

Image* image_create(std::int32_t width, std::int32_t height, std::int32_t depth) {
  ImageModule* m = image_module();
  if (!m) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  // Zero width or height is allowed; depth must lie in 1..32.
  if (width < 0 || height < 0 || depth <= 0 || depth > 32) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  auto* image = static_cast<Image*>(freelist_alloc(m->images));
  if (!image) return nullptr;
  // Clears the whole record including plugin space (the registry's currentSize, from which the
  // free list's entry size was set), before the base fields are filled and plugins construct
  // theirs.
  std::memset(image, 0, static_cast<std::size_t>(g_imageRegistry.currentSize));
  *image = Image{0, width, height, depth, 0, nullptr, nullptr, nullptr};
  // If a plugin constructor fails, the record goes back to the free list.
  if (!registry_construct(&g_imageRegistry, image)) {
    freelist_free(m->images, image);
    return nullptr;
  }
  return image;
}

// Only a block the image owns is freed; caller buffers are left alone.
void image_destroy(Image* image) {
  if (image->flags & kImageOwnsPixels) image_free_pixels(image);
  registry_destruct(&g_imageRegistry, image);
  if (ImageModule* m = image_module()) freelist_free(m->images, image);
}

Image* image_allocate_pixels(Image* image) {
  // 64-bit arithmetic, so stride times height cannot wrap before the 31-bit limit check.
  const std::int64_t stride = image_block_stride(image->width, image->depth);
  // The palette sits in the same block right after the last row: width 10, height 2, depth 8 gives
  // 12 * 2 + 1024 = 1048 bytes.
  const std::int64_t bytes = stride * image->height + palette_bytes(image->depth);
  if (stride > 0x7FFFFFFF || bytes > 0x7FFFFFFF) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  // A zero-sized image still gets a one-byte block, so block is non-null and owned.
  auto* block = static_cast<std::uint8_t*>(mem_alloc(static_cast<std::size_t>(bytes > 0 ? bytes : 1)));
  if (!block) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  // The new block exists before the old one is freed, so a failed call leaves the image as it was.
  if (image->flags & kImageOwnsPixels) image_free_pixels(image);
  image->stride = static_cast<std::int32_t>(stride);
  image->pixels = block;
  image->palette = palettised(image->depth) ? block + stride * image->height : nullptr;
  image->block = block;
  image->flags |= kImageOwnsPixels;
  return image;
}

// Pixels and palette are cleared even when they point at caller buffers, which are not freed.
Image* image_free_pixels(Image* image) {
  if (image->flags & kImageOwnsPixels) mem_free(image->block);
  image->flags &= ~kImageOwnsPixels;
  image->block = nullptr;
  image->pixels = nullptr;
  image->palette = nullptr;
  return image;
}

Image* image_copy(Image* dst, const Image* src) {
  // The destination may be smaller than the source, never larger; only its top-left width by
  // height is copied, each row at its own image's stride.
  if (!dst->pixels || !src->pixels || dst->width > src->width || dst->height > src->height) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  if (dst->depth == src->depth) {
    // The palette is copied only when both sides have one.
    if (dst->depth <= 8 && dst->palette && src->palette) {
      std::memcpy(dst->palette, src->palette, static_cast<std::size_t>(palette_bytes(dst->depth)));
    }
    // Bytes per row that hold pixels, excluding stride padding.
    const auto n = static_cast<std::size_t>(bytes_per_pixel(dst->depth)) * static_cast<std::size_t>(dst->width);
    for (std::int32_t y = 0; y < dst->height; ++y) std::memcpy(row(dst, y), row(src, y), n);
    return dst;
  }
  // Both depths keep one index byte per pixel, so rows copy unchanged; the palette is not copied
  // on this path.
  if (src->depth == 4 && dst->depth == 8) {
    for (std::int32_t y = 0; y < dst->height; ++y) std::memcpy(row(dst, y), row(src, y), static_cast<std::size_t>(dst->width));
    return dst;
  }
  if (palettised(src->depth) && dst->depth == 32) {
    if (!src->palette) {
      error_set(0, kErrNullArgument);
      return nullptr;
    }
    const std::uint8_t mask = src->depth == 4 ? 0x0F : 0xFF;  // a 4-bit index never reaches past 16 entries
    for (std::int32_t y = 0; y < dst->height; ++y) {
      const std::uint8_t* s = row(src, y);
      std::uint8_t* d = row(dst, y);
      // Each index selects four palette bytes, so the output is R, G, B, A in palette order.
      for (std::int32_t x = 0; x < dst->width; ++x) std::memcpy(d + 4 * x, src->palette + 4 * (s[x] & mask), 4);
    }
    return dst;
  }
  // Any other pair, such as 32 to 8 or 24 to 32, is refused.
  error_set(0, kErrBadDepth);
  return nullptr;
}

Image* image_resize(Image* image, std::int32_t width, std::int32_t height) {
  if (width < 0 || height < 0) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  // An image on caller pixels only gets new dimensions; its buffer is neither reallocated nor
  // checked against them.
  if ((image->flags & kImageOwnsPixels) && image->pixels) {
    // Snapshot used both for the row copy and for restoring the image on failure.
    Image old = *image;
    image->flags &= ~kImageOwnsPixels;  // keep the old block while the new one is made
    image->width = width;
    image->height = height;
    if (!image_allocate_pixels(image)) {
      *image = old;
      return nullptr;
    }
    // The depth is unchanged, so both palettes have the same size.
    if (old.palette && image->palette) {
      std::memcpy(image->palette, old.palette, static_cast<std::size_t>(palette_bytes(old.depth)));
    }
    // Only the overlap is copied: shrinking 8x8 to 4x10 keeps 4 columns of all 8 rows; the rest of
    // the new block is not cleared here.
    const std::int32_t rows = old.height < height ? old.height : height;
    const std::int32_t cols = old.width < width ? old.width : width;
    for (std::int32_t y = 0; y < rows; ++y) {
      std::memcpy(row(image, y), row(&old, y),
                  static_cast<std::size_t>(cols) * static_cast<std::size_t>(bytes_per_pixel(old.depth)));
    }
    // The old block was owned (checked above) but its flag was cleared, so it is freed by hand.
    mem_free(old.block);
  }
  image->width = width;
  image->height = height;
  return image;
}

Image* image_resample(Image* dst, const Image* src) {
  if (dst->depth != 32 || src->depth != 32 || !dst->pixels || !src->pixels || dst->width <= 0 || dst->height <= 0 ||
      src->width <= 0 || src->height <= 0) {
    error_set(0, kErrBadDepth);
    return nullptr;
  }
  // Source pixels per destination pixel in 16.16 fixed point: source width 4 to destination 3
  // gives 65536 / 3 * 4 = 87381, about 1.333 source pixels.
  const auto xstep = static_cast<std::int64_t>(65536.0f / static_cast<float>(dst->width) * static_cast<float>(src->width));
  const auto ystep =
      static_cast<std::int64_t>(65536.0f / static_cast<float>(dst->height) * static_cast<float>(src->height));
  // A step that truncates to zero (a destination over 65536 times the source) is refused.
  if (xstep <= 0 || ystep <= 0) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  // Footprint of one destination pixel in source pixels; dividing by it turns the weighted sum
  // into an average.
  const double area = (static_cast<double>(xstep) / 65536.0) * (static_cast<double>(ystep) / 65536.0);
  for (std::int32_t y = 0; y < dst->height; ++y) {
    const std::int64_t y0 = y * ystep;
    const std::int64_t y1 = y0 + ystep;
    std::uint8_t* out = row(dst, y);
    for (std::int32_t x = 0; x < dst->width; ++x) {
      const std::int64_t x0 = x * xstep;
      const std::int64_t x1 = x0 + xstep;
      double sum[4] = {0, 0, 0, 0};
      // Walks every source row the box touches; the height bound keeps float rounding of the step
      // from pushing the last box past the edge.
      for (std::int64_t sy = y0 >> 16; sy <= (y1 - 1) >> 16 && sy < src->height; ++sy) {
        const std::int64_t top = y0 > (sy << 16) ? y0 : (sy << 16);
        const std::int64_t bottom = y1 < ((sy + 1) << 16) ? y1 : ((sy + 1) << 16);
        const double wy = static_cast<double>(bottom - top) / 65536.0;
        const std::uint8_t* in = row(src, static_cast<std::int32_t>(sy));
        for (std::int64_t sx = x0 >> 16; sx <= (x1 - 1) >> 16 && sx < src->width; ++sx) {
          // The weight is the overlap: for x = 1 above, x0 = 87381 and x1 = 174762, so source
          // pixel 1 covers 43691/65536 and pixel 2 covers 43690/65536, together the 1.333 of area.
          const std::int64_t left = x0 > (sx << 16) ? x0 : (sx << 16);
          const std::int64_t right = x1 < ((sx + 1) << 16) ? x1 : ((sx + 1) << 16);
          const double w = wy * static_cast<double>(right - left) / 65536.0;
          for (int c = 0; c < 4; ++c) sum[c] += in[4 * sx + c] / 255.0 * w;
        }
      }
      for (int c = 0; c < 4; ++c) {
        // Rounds to nearest and clamps, since weight rounding can push an average just past 255.
        const double v = 255.0 * sum[c] / area + 0.5;
        out[4 * x + c] = static_cast<std::uint8_t>(v > 255.0 ? 255.0 : v);
      }
    }
  }
  // The result takes the source's gamma state instead of keeping its own.
  dst->flags = (dst->flags & ~kImageGammaCorrected) | (src->flags & kImageGammaCorrected);
  return dst;
}

Image* image_create_resample(const Image* image, std::int32_t width, std::int32_t height) {
  // The result is always 32-bit, whatever the source depth.
  Image* out = image_create(width, height, 32);
  if (!out) return nullptr;
  if (!image_allocate_pixels(out)) {
    image_destroy(out);
    return nullptr;
  }
  const Image* source = image;
  Image* temp = nullptr;
  // image_resample only takes depth 32, so other depths go through image_copy, which converts only
  // from depths 4 and 8.
  if (image->depth != 32) {
    temp = image_create(image->width, image->height, 32);
    if (!temp || !image_allocate_pixels(temp) || !image_copy(temp, image)) {
      if (temp) image_destroy(temp);
      image_destroy(out);
      return nullptr;
    }
    // Lets image_resample hand the source's gamma state on to the result.
    temp->flags |= image->flags & kImageGammaCorrected;
    source = temp;
  }
  Image* result = image_resample(out, source);
  if (temp) image_destroy(temp);
  // On failure both new images are destroyed; the source is never changed.
  if (!result) image_destroy(out);
  return result;
}

Image* image_make_mask(Image* image) {
  // Alpha becomes the brightest of R, G and B, so in a grey picture white turns opaque and black
  // transparent.
  auto mask = [](std::uint8_t* p) {
    std::uint8_t m = p[0] > p[1] ? p[0] : p[1];
    p[3] = m > p[2] ? m : p[2];
  };
  // Palettised images change palette entries, not pixels; depths other than 4, 8 and 32 come back
  // untouched without an error.
  if (palettised(image->depth) && image->palette) {
    for (std::int64_t i = 0; i < (std::int64_t{1} << image->depth); ++i) mask(image->palette + 4 * i);
  } else if (image->depth == 32 && image->pixels) {
    for (std::int32_t y = 0; y < image->height; ++y) {
      for (std::int32_t x = 0; x < image->width; ++x) mask(row(image, y) + 4 * x);
    }
  }
  return image;
}

Image* image_apply_mask(Image* image, const Image* mask) {
  // Sizes are checked before anything is changed.
  if (image->width != mask->width || image->height != mask->height) {
    error_set(0, kErrMaskSize);
    return nullptr;
  }
  if (!image->pixels || !mask->pixels) {
    error_set(0, kErrNullArgument);
    return nullptr;
  }
  // A palettised image is expanded in place before the mask depth is checked, so it can come back
  // at depth 32 even when a bad mask makes the call fail.
  if (palettised(image->depth) && !expand_to_32(image)) return nullptr;
  if (image->depth != 32 || !(palettised(mask->depth) || mask->depth == 32) ||
      (palettised(mask->depth) && !mask->palette)) {
    error_set(0, kErrBadDepth);
    return nullptr;
  }
  // Only alpha is written; the colour channels keep their values.
  const std::uint8_t indexMask = mask->depth == 4 ? 0x0F : 0xFF;
  for (std::int32_t y = 0; y < image->height; ++y) {
    std::uint8_t* d = row(image, y);
    const std::uint8_t* m = row(mask, y);
    for (std::int32_t x = 0; x < image->width; ++x) {
      // Alpha is taken from the mask's own alpha, not its colour, so a colour mask needs
      // image_make_mask first.
      d[4 * x + 3] = mask->depth == 32 ? m[4 * x + 3] : mask->palette[4 * (m[x] & indexMask) + 3];
    }
  }
  return image;
}

Image* image_set_alpha(Image* image, std::uint8_t alpha) {
  // Fails without recording an error, unlike the other operations.
  if (image->depth != 32 || !image->pixels) return nullptr;
  // Row by row: a caller's stride may be wider than the pixels.
  for (std::int32_t y = 0; y < image->height; ++y) {
    for (std::int32_t x = 0; x < image->width; ++x) row(image, y)[4 * x + 3] = alpha;
  }
  return image;
}

Image* image_gamma_correct(Image* image) {
  // Before the engine has built tables this is the identity, so the call then changes nothing but
  // the flag.
  const std::uint8_t* table = image_gamma_table();
  auto correct = [table](std::uint8_t* p) {
    p[0] = table[p[0]];
    p[1] = table[p[1]];
    p[2] = table[p[2]];
  };
  // Palettised images correct palette entries; alpha is never touched.
  if (palettised(image->depth)) {
    if (!image->palette) {
      error_set(0, kErrNullArgument);
      return nullptr;
    }
    for (std::int64_t i = 0; i < (std::int64_t{1} << image->depth); ++i) correct(image->palette + 4 * i);
  } else if (image->depth == 32) {
    if (!image->pixels) {
      error_set(0, kErrNullArgument);
      return nullptr;
    }
    for (std::int32_t y = 0; y < image->height; ++y) {
      for (std::int32_t x = 0; x < image->width; ++x) correct(row(image, y) + 4 * x);
    }
  } else {
    error_set(0, kErrGammaDepth);
    return nullptr;
  }
  // The flag is not tested beforehand, so a second call applies the table again.
  image->flags |= kImageGammaCorrected;
  return image;
}

}  // namespace rw
