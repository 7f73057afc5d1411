// Images: device-independent pictures in main memory (palettised 4/8-bit or
// 32-bit RGBA), their pixel blocks, copies, masks, resampling, gamma tables,
// the registry of picture file formats and the image path search.
#pragma once

#include <cstdint>

#include "engine/plugin.h"
#include "engine/rw.h"

struct RwImage {
  std::int32_t flags;
  std::int32_t width;
  std::int32_t height;
  std::int32_t depth;
  std::int32_t stride;
  std::uint8_t* pixels;   // first row; rows run top to bottom
  std::uint8_t* palette;  // (1 << depth) entries of R, G, B, A for depths 4 and 8
  // The block the image allocated (flag kImageOwnsPixels), kept apart from
  // pixels and palette, which the caller may point at buffers of its own.
  std::uint8_t* block;
};

namespace rw {

using Image = ::RwImage;

enum ImageFlags : std::int32_t {
  kImageOwnsPixels = 0x1,  // the image has a block of its own, freed with it
  kImageGammaCorrected = 0x2,
};

enum ImageError : std::int32_t {
  kErrGammaDepth = static_cast<std::int32_t>(0x80000008u),
  kErrBadDepth = static_cast<std::int32_t>(0x80000009u),  // also: a picture format nobody reads
  kErrMaskSize = static_cast<std::int32_t>(0x8000000Au),
};

using ImageReader = Image* (*)(const char* name);
using ImageWriter = Image* (*)(Image* image, const char* name);

extern PluginRegistry g_imageRegistry;

Image* image_create(std::int32_t width, std::int32_t height, std::int32_t depth);
void image_destroy(Image* image);
Image* image_allocate_pixels(Image* image);
Image* image_free_pixels(Image* image);
Image* image_copy(Image* dst, const Image* src);
Image* image_resize(Image* image, std::int32_t width, std::int32_t height);
Image* image_resample(Image* dst, const Image* src);
Image* image_create_resample(const Image* image, std::int32_t width, std::int32_t height);
Image* image_make_mask(Image* image);
Image* image_apply_mask(Image* image, const Image* mask);
Image* image_set_alpha(Image* image, std::uint8_t alpha);
Image* image_gamma_correct(Image* image);

// Stride of a block the image allocates for itself.
std::int32_t image_block_stride(std::int32_t width, std::int32_t depth);

// File formats, newest first.
bool image_register_format(const char* extension, ImageReader reader, ImageWriter writer);
ImageReader image_find_reader(const char* name);
// The key (".png" or ".PNG") that completes a name without extension, or null.
const char* image_find_extension(const char* name);
const char* image_set_path(const char* path);

// Picture files. A coder reads an image from the Stream (ignoring `image`) or
// writes `image` to it. The named file is opened for `access`, handed to the
// coder and closed; null, with the error recorded, when the engine has not
// started, no name is given, the file does not open, the coder fails or a
// written file does not close.
using ImageStreamCoder = Image* (*)(Stream* stream, Image* image);
Image* image_code_file(const char* name, std::int32_t access, ImageStreamCoder coder, Image* image);
// For coders called with a Stream: the engine has started and there is a Stream.
bool image_stream_usable(const Stream* stream);
Image* image_read(const char* name);
Image* image_read_masked(const char* name, const char* maskName);

// Gamma tables built from the device's gamma at every start.
void image_build_gamma_tables(float gamma);
const std::uint8_t* image_gamma_table();
const std::uint8_t* image_inverse_gamma_table();

struct ModuleDescriptor;
extern const ModuleDescriptor kImageModule;  // engine module 0x406

}  // namespace rw
