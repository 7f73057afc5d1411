// Rasters: the engine side of device surfaces (frame buffers, z buffers,
// textures, camera textures, plain pictures). Pixels are the back end's; the
// engine keeps size, type, format, sub-raster offsets, lock bookkeeping and
// the stack of drawing contexts, and reaches pixels through the StandardFunction slots.
#pragma once

#include <cstdint>

#include "engine/constants.h"
#include "engine/plugin.h"
#include "engine/rw.h"
#include "imaging/image.h"

struct RwRaster {
  RwRaster* parent;  // the top-level raster that owns the pixels (itself when top level)
  std::uint8_t* pixels;   // while locked
  std::uint8_t* palette;  // while the palette is locked
  std::int32_t width;
  std::int32_t height;
  std::int32_t depth;
  std::int32_t stride;
  std::int16_t xOffset;
  std::int16_t yOffset;
  std::uint8_t type;
  std::uint8_t flags;
  std::uint8_t privateFlags;
  std::uint8_t format;  // the raster format >> 8
  // Level-0 values kept while a mip level is locked.
  std::uint8_t* savedPixels;
  std::int32_t savedWidth;
  std::int32_t savedHeight;
  std::int32_t savedStride;
};

namespace rw {

using Raster = ::RwRaster;

enum RasterPrivateFlags : std::uint8_t {
  kRasterGammaCorrected = 0x01,
  kRasterLockedRead = 0x02,
  kRasterLockedWrite = 0x04,
  kRasterPaletteLockedRead = 0x08,
  kRasterPaletteLockedWrite = 0x10,
};

enum RasterError : std::int32_t { kErrNoContext = 21 };

inline std::int32_t raster_format(const Raster* r) { return static_cast<std::int32_t>(r->format) << 8; }
inline std::int32_t raster_type(const Raster* r) { return r->type & kRasterTypeMask; }

extern PluginRegistry g_rasterRegistry;

// flags = type | format; the engine passes them to the back end unchanged
// (the library's export layer may strip the pixel format first).
Raster* raster_create(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t flags);
void raster_destroy(Raster* r);
std::uint8_t* raster_lock(Raster* r, std::int32_t level, std::int32_t mode);
Raster* raster_unlock(Raster* r);
std::uint8_t* raster_lock_palette(Raster* r, std::int32_t mode);
Raster* raster_unlock_palette(Raster* r);
std::int32_t raster_num_levels(Raster* r);
Raster* raster_sub_raster(Raster* sub, Raster* parent, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t height);
Raster* raster_push_context(Raster* r);
Raster* raster_pop_context();
Raster* raster_current_context();
Raster* raster_clear(std::int32_t pixel);  // the current context
Raster* raster_clear_rect(const std::int32_t rect[4], std::int32_t pixel);
Raster* raster_render(Raster* r, std::int32_t x, std::int32_t y);
Raster* raster_render_fast(Raster* r, std::int32_t x, std::int32_t y);
Raster* raster_render_scaled(Raster* r, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
Raster* raster_set_from_image(Raster* r, Image* image);
Image* image_set_from_raster(Image* image, Raster* r);
// Asks the back end what it would make of the image: width, height, depth and format.
bool raster_find_format(Image* image, std::int32_t flags, std::int32_t* width, std::int32_t* height,
                        std::int32_t* depth, std::int32_t* format);
Raster* raster_create_from_image(Image* image, std::int32_t flags);
Raster* raster_create_from_image_explicit(Image* image, std::int32_t flags);
Raster* raster_read(const char* name, std::int32_t flags);
Raster* raster_read_masked(const char* name, const char* maskName);
// Ages the instance cache, then the back end's show slot.
Raster* raster_show(Raster* r, void* window, std::int32_t flags);
std::uint32_t raster_rgb_to_pixel(const std::uint8_t rgba[4], std::int32_t format);

struct ModuleDescriptor;
extern const ModuleDescriptor kRasterModule;  // engine module 0x407

}  // namespace rw
