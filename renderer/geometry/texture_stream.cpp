// Texture chunks: the settings word, the two names and the texture's
// extensions; reading goes through the texture read path by name and sets
// the engine's mipmapping switches for the time of that read.
#include "geometry/texture_stream.h"

#include <cstring>

#include "engine/error.h"
#include "geometry/stream.h"

namespace rw {
namespace {

// This flag is set in the settings word when the raster keeps mip levels of its own.
constexpr std::uint32_t kStoredMipmaps = 0x10000;
constexpr std::uint8_t kFormatAutoMipmap = 0x10;  // in the raster's format byte
constexpr std::uint32_t kNameBufferSize = 128;

// A string chunk is its header plus the text and terminator rounded up to 4, matching the writer's
// padding. For example "abcd" gives 12 + 8 = 20.
std::int32_t string_chunk_size(const char* text) {
  return static_cast<std::int32_t>(kChunkHeaderSize + ((std::strlen(text) + 4) & ~std::size_t{3}));
}

// Only filters 3 to 6 turn mipmapping on for the duration of the read.
bool mipmapped_filter(std::uint32_t filter) { return filter >= 3 && filter <= 6; }

}  // namespace

std::uint32_t texture_stream_settings(const Texture* t) {
  std::uint32_t settings = (static_cast<std::uint32_t>(t->filter) & 0xFF) |
                           ((static_cast<std::uint32_t>(t->addressU) & 0xF) << 8) |
                           ((static_cast<std::uint32_t>(t->addressV) & 0xF) << 12);
  // Without a raster the flag is never set.
  if (t->raster && !(t->raster->format & kFormatAutoMipmap)) settings |= kStoredMipmaps;
  return settings;
}

// The size counts the struct header and settings word, both string chunks, and the extension
// chunk's header and bytes. It does not count the texture chunk's own header.
std::int32_t texture_stream_size(const Texture* t) {
  return static_cast<std::int32_t>(kChunkHeaderSize) + 4 + string_chunk_size(t->name) +
         string_chunk_size(t->maskName) + static_cast<std::int32_t>(kChunkHeaderSize) +
         registry_extension_size(&g_textureRegistry, t);
}

bool texture_stream_write(const Texture* t, Stream* s) {
  const std::uint32_t settings = texture_stream_settings(t);
  // The parts are written in the order texture_stream_read expects, and && stops at the first
  // write that fails.
  return stream_write_chunk_header(s, kChunkTexture, static_cast<std::uint32_t>(texture_stream_size(t))) &&
         stream_write_chunk_header(s, kChunkStruct, sizeof settings) && stream_write(s, &settings, sizeof settings) &&
         stream_write_string(s, t->name) && stream_write_string(s, t->maskName) &&
         registry_extension_write(&g_textureRegistry, s, t);
}

Texture* texture_stream_read(Stream* s) {
  std::uint32_t settings = 0;
  if (!stream_read_struct(s, &settings, sizeof settings, nullptr)) return nullptr;
  const std::uint32_t filter = settings & 0xFF;
  const std::uint32_t addressU = (settings >> 8) & 0xF;
  std::uint32_t addressV = (settings >> 12) & 0xF;
  // A V addressing of 0 falls back to the U value.
  if (addressV == 0) addressV = addressU;

  // Names longer than 127 characters are cut to fit these buffers.
  char name[kNameBufferSize];
  char maskName[kNameBufferSize];
  if (!stream_read_string(s, name, sizeof name) || !stream_read_string(s, maskName, sizeof maskName)) return nullptr;

  TextureSettings* switches = texture_settings();
  if (!switches) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  // The switches are saved and restored around texture_read, so this read's settings do not
  // outlast it. For example, filter 4 without 0x10000 turns on both mipmapping and automatic
  // mipmapping.
  const bool mipmapping = switches->mipmapping;
  const bool autoMipmapping = switches->autoMipmapping;
  switches->mipmapping = mipmapped_filter(filter);
  switches->autoMipmapping = switches->mipmapping && !(settings & kStoredMipmaps);
  Texture* t = texture_read(name, maskName);
  switches->mipmapping = mipmapping;
  switches->autoMipmapping = autoMipmapping;
  if (!t) {
    // Skipping the extensions still leaves the Stream behind the whole chunk, even on failure.
    registry_extension_skip(&g_textureRegistry, s);
    return nullptr;
  }
  // The stored sampling settings are applied only when this read holds the sole reference; a
  // texture already in use keeps its own.
  if (t->refCount == 1) {
    t->filter = static_cast<std::int32_t>(filter);
    t->addressU = static_cast<std::int32_t>(addressU);
    t->addressV = static_cast<std::int32_t>(addressV);
  }
  // If the extensions fail to read, the reference texture_read took is released.
  if (!registry_extension_read(&g_textureRegistry, s, t)) {
    texture_release(t);
    return nullptr;
  }
  return t;
}

}  // namespace rw
