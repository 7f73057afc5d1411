// Textures: a Raster with a name, a mask name, filter and addressing modes and
// a reference count; the texture module (engine module 0x408) with its
// engine-wide switches and callbacks, the read path that builds textures from
// picture files (with mip levels named or generated), and the masked flag the
// interface keeps on every texture (extension 0xFF02).
#pragma once

#include <cstdint>

#include "engine/plugin.h"
#include "engine/rw.h"
#include "imaging/image.h"
#include "imaging/raster.h"

struct RwTexDictionary;

struct RwTextureLink {
  RwTextureLink* next;
  RwTextureLink* prev;
};

struct RwTexture {
  RwRaster* raster;  // first: the back end's TextureSetRaster stores here
  RwTexDictionary* dictionary;
  RwTextureLink link;  // in the dictionary's list
  char name[32];
  char maskName[32];
  std::int32_t refCount;
  std::int32_t filter;
  std::int32_t addressU;
  std::int32_t addressV;
};

namespace rw {

using Texture = ::RwTexture;
using TexDictionary = ::RwTexDictionary;
using TextureLink = ::RwTextureLink;

using TextureReadCallback = Texture* (*)(const char* name, const char* maskName);
using MipmapGenerationCallback = Raster* (*)(Raster* raster, Image* image);
using MipLevelNameCallback = int (*)(char* name, char* maskName, std::int32_t level, std::int32_t format);

enum TextureError : std::int32_t { kErrTextureNotFound = 22 };

inline constexpr std::int32_t kTextureNameSize = 32;
inline constexpr std::int32_t kTextureFileNameSize = 256;

extern PluginRegistry g_textureRegistry;

Texture* texture_create(Raster* raster);
// Drops one reference; the last one destroys the texture and its raster.
void texture_release(Texture* t);
Texture* texture_set_raster(Texture* t, Raster* raster);
// Copies at most 31 characters; a longer text is cut with 0x8000001E.
Texture* texture_set_name(Texture* t, const char* name);
Texture* texture_set_mask_name(Texture* t, const char* maskName);
bool texture_get_masked(const Texture* t);
void texture_set_masked(Texture* t, bool masked);
// U when U and V agree, else 0.
std::int32_t texture_get_addressing(const Texture* t);

// Dictionaries first (the current one, else all), then the read callback.
Texture* texture_read(const char* name, const char* maskName);
// The read callback installed at start: the single-level or mip-level path.
Texture* texture_default_read(const char* name, const char* maskName);
// Appends "m" and the level's hex digit to both names for levels 1 to 15.
int texture_default_level_name(char* name, char* maskName, std::int32_t level, std::int32_t format);
// Builds every level below 0 from the one above it; the image (or, when
// null, the raster's level 0) is the source.
Raster* texture_default_generate_mipmaps(Raster* raster, Image* image);
// Runs the installed generation callback; what a back end calls after a
// write lock of a raster with automatic mip levels.
bool texture_raster_generate_mipmaps(Raster* raster, Image* image);

// The render states a textured mesh sets: raster, filter and addressing (one
// TextureAddress when U equals V); no texture or no raster unbinds.
bool texture_set_render_states(const Texture* t);

// The module's engine-wide settings; every setter answers false while the
// engine is not started.
struct TextureSettings {
  TextureReadCallback read;
  MipmapGenerationCallback generate;
  MipLevelNameCallback levelName;
  bool mipmapping;
  bool autoMipmapping;
};
TextureSettings* texture_settings();

struct ModuleDescriptor;
extern const ModuleDescriptor kTextureModule;           // engine module 0x408
extern const ModuleDescriptor kTextureMaskedExtension;  // the interface's 0xFF02

}  // namespace rw
