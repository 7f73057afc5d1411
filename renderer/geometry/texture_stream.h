// Texture chunks (0x06): a texture saved by reference, as its name, mask name
// and sampling settings; reading obtains the texture by name again.
#pragma once

#include <cstdint>

#include "engine/plugin.h"
#include "imaging/texture.h"

namespace rw {

// Settings word: filter (bits 0-7), U addressing (8-11), V addressing
// (12-15), 0x10000 when the raster keeps mip levels of its own.
std::uint32_t texture_stream_settings(const Texture* t);
// Content bytes of the chunk, without its header.
std::int32_t texture_stream_size(const Texture* t);
bool texture_stream_write(const Texture* t, Stream* stream);
// Starts behind the chunk's header. Null when the texture cannot be obtained
// by its name (the rest of the chunk is then skipped) or the chunk is corrupt.
Texture* texture_stream_read(Stream* stream);

}  // namespace rw
