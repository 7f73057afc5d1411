// The rw_image_ exports.
#include "engine/error.h"
#include "engine/rw.h"
#include "imaging/image.h"

using namespace rw;

// Arguments are checked by image_create itself; the other exports first pass each image to
// present.
RW_EXPORT Image* rw_image_create(int width, int height, int depth) { return image_create(width, height, depth); }

RW_EXPORT int rw_image_destroy(Image* image) {
  // Answers 1 when the image was destroyed, 0 when present refused it.
  if (!present(image)) return 0;
  image_destroy(image);
  return 1;
}

RW_EXPORT Image* rw_image_allocate_pixels(Image* image) { return present(image) ? image_allocate_pixels(image) : nullptr; }
RW_EXPORT Image* rw_image_free_pixels(Image* image) { return present(image) ? image_free_pixels(image) : nullptr; }

RW_EXPORT Image* rw_image_copy(Image* dst, Image* src) {
  return present(dst) && present(src) ? image_copy(dst, src) : nullptr;
}

RW_EXPORT Image* rw_image_resample(Image* dst, Image* src) {
  return present(dst) && present(src) ? image_resample(dst, src) : nullptr;
}

RW_EXPORT Image* rw_image_create_resample(Image* image, int width, int height) {
  return present(image) ? image_create_resample(image, width, height) : nullptr;
}

RW_EXPORT Image* rw_image_resize(Image* image, int width, int height) {
  return present(image) ? image_resize(image, width, height) : nullptr;
}

RW_EXPORT Image* rw_image_apply_mask(Image* image, Image* mask) {
  return present(image) && present(mask) ? image_apply_mask(image, mask) : nullptr;
}

RW_EXPORT Image* rw_image_make_mask(Image* image) { return present(image) ? image_make_mask(image) : nullptr; }

RW_EXPORT Image* rw_image_set_alpha(Image* image, int alpha) {
  // The int is narrowed to a byte, so values outside 0..255 wrap: 300 becomes 44.
  return present(image) ? image_set_alpha(image, static_cast<std::uint8_t>(alpha)) : nullptr;
}

// The getters test only for null and answer 0 or null without recording an error.
RW_EXPORT int rw_image_get_width(Image* image) { return image ? image->width : 0; }
RW_EXPORT int rw_image_get_height(Image* image) { return image ? image->height : 0; }
RW_EXPORT int rw_image_get_depth(Image* image) { return image ? image->depth : 0; }
RW_EXPORT int rw_image_get_stride(Image* image) { return image ? image->stride : 0; }
RW_EXPORT std::uint8_t* rw_image_get_pixels(Image* image) { return image ? image->pixels : nullptr; }

RW_EXPORT Image* rw_image_set_pixels(Image* image, std::uint8_t* pixels) {
  if (!present(image)) return nullptr;
  // The owned block and its flag stay as they were, so the image's own block is still freed on
  // destroy while pixels now point at the caller's buffer; width and stride are not checked
  // against it.
  image->pixels = pixels;
  return image;
}

RW_EXPORT Image* rw_image_set_stride(Image* image, int stride) {
  if (!present(image)) return nullptr;
  // Taken as given; image_copy, image_resample and the mask functions step rows by it.
  image->stride = stride;
  return image;
}

RW_EXPORT Image* rw_image_set_palette(Image* image, std::uint8_t* palette) {
  if (!present(image)) return nullptr;
  // Only depths 4 and 8 read the palette, which must then hold (1 << depth) four-byte entries.
  image->palette = palette;
  return image;
}

// Returns the module's copy of the path, or null when the engine has not started or memory ran
// out.
RW_EXPORT char* rw_image_set_path(const char* path) { return const_cast<char*>(image_set_path(path)); }
