// PNG reading and writing of Images through libpng, with the engine's
// allocator for libpng's memory and engine Streams for its bytes.
#pragma once

#include <cstdint>

#include "imaging/image.h"

namespace rw {

// Plugin id of the reader's and writer's errors.
inline constexpr std::int32_t kPngPluginId = 0x10D;

// Grey and palette pictures become 8-bit Images (4-bit for palettes of fewer
// than 8 bits), the others 32-bit RGBA; 16-bit samples keep their high byte.
Image* png_read(const char* name);
Image* png_read_stream(Stream* stream);

// 32-bit Images as RGBA, 8- and 4-bit ones as palette pictures with every
// entry's alpha; answers the image, or null on failure.
Image* png_write(Image* image, const char* name);
Image* png_write_stream(Image* image, Stream* stream);

}  // namespace rw
