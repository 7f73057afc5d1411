// Raster bookkeeping and the context stack; every pixel operation goes to
// the back end's StandardFunction slots.
#include "imaging/raster.h"

#include <cstring>

#include "engine/arena.h"
#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "engine/memory.h"
#include "engine/module.h"

namespace rw {
namespace {

// At most nine rasters can be pushed above the placeholder, so a push made at depth 9 fails and
// the stack array needs kMaxContexts + 1 entries.
constexpr int kMaxContexts = 9;

// Per-engine-instance raster state, stored in the slot that the module descriptor registers; all
// of it is zeroed when the module opens and again when it closes.
struct RasterModule {
  Raster* stack[kMaxContexts + 1];  // entry 0: the placeholder
  // Index of the top of the stack; 0 means nothing is pushed and the placeholder is the current
  // context.
  std::int32_t depth;
  // Doubles as the liveness test: module() treats a null free list as "not started", which covers
  // both a failed open and a closed module.
  FreeList* rasters;
  Raster* placeholder;
};

ModuleSlot g_slot;

// Returns null when the slot has no data or the free list is missing, so every caller can report
// kErrBadEngineState or no-context with one check.
RasterModule* module() {
  RasterModule* m = module_data<RasterModule>(g_slot);
  return m && m->rasters ? m : nullptr;
}

// Calls the back end's entry for slot s; nonzero means success, and what a, b and n carry depends
// on the slot, as the callers below show.
int slot(StandardSlot s, void* a, void* b, std::int32_t n) { return g_engine->standards[s](a, b, n); }

// The caller owns the returned copy, and every caller destroys it once the raster has been filled.
Image* copy_to_resampled(Image* image, std::int32_t width, std::int32_t height) {
  return image_create_resample(image, width, height);
}

}  // namespace

// raster_register gives it sizeof(Raster); its currentSize, not sizeof(Raster), is the block size
// of every raster allocation and the number of bytes zeroed, so extension data is cleared too.
PluginRegistry g_rasterRegistry{};

namespace {

// Zeroes the state, makes the free list with the registry size it finds at open time, and
// allocates the placeholder; on any failure it returns null with rasters left null, so module()
// reports the engine as not started.
void* raster_module_open(void* instance, std::int32_t offset, std::int32_t) {
  RasterModule* m = module_data<RasterModule>(instance, offset);
  std::memset(m, 0, sizeof *m);
  m->rasters = freelist_create(g_rasterRegistry.currentSize, 27, alignof(Raster));
  if (!m->rasters) return nullptr;
  m->placeholder = static_cast<Raster*>(freelist_alloc(m->rasters));
  if (!m->placeholder) {
    freelist_destroy(m->rasters);
    m->rasters = nullptr;
    return nullptr;
  }
  // Clears the whole block, including any extension data, because freelist_alloc memory is not
  // assumed to be zero.
  std::memset(m->placeholder, 0, static_cast<std::size_t>(g_rasterRegistry.currentSize));
  // The placeholder owns no storage, so it is never passed to the back end's create slot.
  m->placeholder->flags = kRasterDontAllocate;
  // Keeps stack[depth] valid at depth 0, so raster_current_context never returns null while the
  // module is open.
  m->stack[0] = m->placeholder;
  return instance;
}

// The final memset clears rasters, so module() returns null for every later call.
void* raster_module_close(void* instance, std::int32_t offset, std::int32_t) {
  RasterModule* m = module_data<RasterModule>(instance, offset);
  if (m->placeholder) freelist_free(m->rasters, m->placeholder);
  freelist_destroy(m->rasters);
  std::memset(m, 0, sizeof *m);
  return instance;
}

bool raster_register() {
  registry_init(&g_rasterRegistry, static_cast<std::int32_t>(sizeof(Raster)));
  return true;
}

}  // namespace

const ModuleDescriptor kRasterModule = {
    .id = kModuleRaster,
    .dataSize = sizeof(RasterModule),
    .slot = &g_slot,
    .open = raster_module_open,
    .close = raster_module_close,
    .registerExtensions = raster_register,
};

// Rejects sizes outside 1..0x7FFF, zeroes a fresh block, then asks the back end and then the
// extension constructors; each failure undoes the earlier steps in reverse, so no half-built
// raster survives.
Raster* raster_create(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t flags) {
  RasterModule* m = module();
  if (!m) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  auto* r = static_cast<Raster*>(freelist_alloc(m->rasters));
  if (!r) return nullptr;
  std::memset(r, 0, static_cast<std::size_t>(g_rasterRegistry.currentSize));
  // A raster whose parent is itself is top level; raster_sub_raster copies this pointer so that
  // sub-rasters name the owner of the pixels.
  r->parent = r;
  r->width = width;
  r->height = height;
  r->depth = depth;
  if (!slot(kStdRasterCreate, nullptr, r, flags)) {
    freelist_free(m->rasters, r);
    return nullptr;
  }
  // Extensions are constructed only after the back end has accepted the raster, so a failure here
  // must also call the back end's destroy slot.
  if (!registry_construct(&g_rasterRegistry, r)) {
    slot(kStdRasterDestroy, nullptr, r, 0);
    freelist_free(m->rasters, r);
    return nullptr;
  }
  return r;
}

// Tears down in the reverse order of raster_create: extensions, then the back end, then the
// bookkeeping.
void raster_destroy(Raster* r) {
  registry_destruct(&g_rasterRegistry, r);
  slot(kStdRasterDestroy, nullptr, r, 0);
  if (RasterModule* m = module()) {
    // A destroyed raster must not stay on the context stack.
    for (std::int32_t i = 1; i <= m->depth; ++i) {
      // The entry is replaced rather than removed, so depth stays the same and later pops stay
      // balanced.
      if (m->stack[i] == r) m->stack[i] = m->placeholder;
    }
    freelist_free(m->rasters, r);
  }
}

std::uint8_t* raster_lock(Raster* r, std::int32_t level, std::int32_t mode) {
  std::uint8_t* pixels = nullptr;
  // The mode goes in the low byte and the level goes above it: level 2 with mode 1 gives 1 + 2 *
  // 256 = 513. The back end writes the pixel pointer through the first argument.
  if (!slot(kStdRasterLock, &pixels, r, (mode & 0xFF) + level * 256)) return nullptr;
  return pixels;
}

// Returns r whatever the back end answers.
Raster* raster_unlock(Raster* r) {
  slot(kStdRasterUnlock, nullptr, r, 0);
  return r;
}

std::uint8_t* raster_lock_palette(Raster* r, std::int32_t mode) {
  std::uint8_t* palette = nullptr;
  if (!slot(kStdRasterLockPalette, &palette, r, mode)) return nullptr;
  return palette;
}

Raster* raster_unlock_palette(Raster* r) {
  slot(kStdRasterUnlockPalette, nullptr, r, 0);
  // Both palette lock bits are cleared after the slot call, whatever the slot returned.
  r->privateFlags &= static_cast<std::uint8_t>(~(kRasterPaletteLockedRead | kRasterPaletteLockedWrite));
  return r;
}

// Without the mipmap format bit the answer is 1 and the back end is not asked; if the back end
// fails to answer, the result is -1.
std::int32_t raster_num_levels(Raster* r) {
  if (!(raster_format(r) & kRasterFormatMipmap)) return 1;
  std::int32_t levels = 0;
  return slot(kStdRasterGetMipLevels, &levels, r, 0) ? levels : -1;
}

// The sub-raster must own no storage and must differ from the parent. Offsets accumulate: a parent
// at (10, 20) with x = 1, y = 2 puts the sub-raster at (11, 22), which must fit in int16. A zero
// width or height is accepted.
Raster* raster_sub_raster(Raster* sub, Raster* parent, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t height) {
  if (!(sub->flags & kRasterDontAllocate) || sub == parent) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  const std::int32_t ox = parent->xOffset + x;
  const std::int32_t oy = parent->yOffset + y;
  if (width < 0 || height < 0 || ox < -0x8000 || ox > 0x7FFF || oy < -0x8000 || oy > 0x7FFF) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  sub->width = width;
  sub->height = height;
  sub->xOffset = static_cast<std::int16_t>(ox);
  sub->yOffset = static_cast<std::int16_t>(oy);
  if (!slot(kStdRasterSubRaster, sub, parent, 0)) return nullptr;
  // Copying parent->parent, not parent, flattens any chain, so a leaf of a sub-raster points
  // straight at the top-level raster.
  sub->parent = parent->parent;
  return sub;
}

Raster* raster_push_context(Raster* r) {
  RasterModule* m = module();
  if (!r || !m) return nullptr;
  if (m->depth >= kMaxContexts) {
    error_set(kModuleRaster, kErrInvalidValue);
    return nullptr;
  }
  // The device is switched first, and the stack records r only when the device accepts it, so a
  // refusal leaves the stack as it was.
  if (!slot(kStdSetRasterContext, nullptr, r, 0)) return nullptr;
  m->stack[++m->depth] = r;
  return r;
}

Raster* raster_pop_context() {
  RasterModule* m = module();
  if (!m || m->depth == 0) {
    error_set(kModuleRaster, kErrNoContext);
    return nullptr;
  }
  Raster* top = m->stack[m->depth--];
  // depth is lowered before the device is told about the new top, so popping the last context
  // sends the placeholder.
  if (!slot(kStdSetRasterContext, nullptr, m->stack[m->depth], 0)) return nullptr;
  return top;
}

Raster* raster_current_context() {
  RasterModule* m = module();
  return m ? m->stack[m->depth] : nullptr;
}

// Only a pushed context can be cleared; the back end receives only the pixel value and clears its
// own current target, and the raster returned is the top of the stack.
Raster* raster_clear(std::int32_t pixel) {
  RasterModule* m = module();
  if (!m || m->depth == 0) {
    error_set(kModuleRaster, kErrNoContext);
    return nullptr;
  }
  return slot(kStdRasterClear, nullptr, nullptr, pixel) ? m->stack[m->depth] : nullptr;
}

Raster* raster_clear_rect(const std::int32_t rect[4], std::int32_t pixel) {
  RasterModule* m = module();
  if (!m || m->depth == 0) {
    error_set(kModuleRaster, kErrNoContext);
    return nullptr;
  }
  // The cast only satisfies the slot's void* parameter; the four ints are passed as they are.
  return slot(kStdRasterClearRect, nullptr, const_cast<std::int32_t*>(rect), pixel) ? m->stack[m->depth] : nullptr;
}

Raster* raster_render(Raster* r, std::int32_t x, std::int32_t y) {
  // The raster goes in the first argument and the position in the second, the reverse of the clear
  // slots.
  std::int32_t pos[2] = {x, y};
  return slot(kStdRasterRender, r, pos, 0) ? r : nullptr;
}

Raster* raster_render_fast(Raster* r, std::int32_t x, std::int32_t y) {
  std::int32_t pos[2] = {x, y};
  return slot(kStdRasterRenderFast, r, pos, 0) ? r : nullptr;
}

Raster* raster_render_scaled(Raster* r, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  // Passed as x, y, width, height in that order.
  std::int32_t rect[4] = {x, y, width, height};
  return slot(kStdRasterRenderScaled, r, rect, 0) ? r : nullptr;
}

Raster* raster_set_from_image(Raster* r, Image* image) {
  if (!slot(kStdRasterSetImage, r, image, 0)) return nullptr;
  // Gamma state is copied only after the back end has succeeded, and it is only ever set here,
  // never cleared.
  if (image->flags & kImageGammaCorrected) r->privateFlags |= kRasterGammaCorrected;
  return r;
}

Image* image_set_from_raster(Image* image, Raster* r) {
  if (!slot(kStdImageGetRaster, image, r, 0)) return nullptr;
  if (r->privateFlags & kRasterGammaCorrected) image->flags |= kImageGammaCorrected;
  return image;
}

// The back end fills a zeroed stack Raster as its answer; format is read back through
// raster_format, so it comes out shifted left by 8.
bool raster_find_format(Image* image, std::int32_t flags, std::int32_t* width, std::int32_t* height,
                        std::int32_t* depth, std::int32_t* format) {
  Raster answer{};
  if (!slot(kStdImageFindRasterFormat, &answer, image, flags)) return false;
  *width = answer.width;
  *height = answer.height;
  *depth = answer.depth;
  *format = raster_format(&answer);
  return true;
}

// Takes the type bits from the caller's flags and the format from the back end, resamples the
// image when the size differs, and always destroys the temporary copy; the raster is destroyed if
// filling it fails.
Raster* raster_create_from_image(Image* image, std::int32_t flags) {
  std::int32_t w = 0, h = 0, d = 0, format = 0;
  // A zero size from the back end counts as a refusal.
  if (!raster_find_format(image, flags, &w, &h, &d, &format) || w == 0 || h == 0) return nullptr;
  Raster* r = raster_create(w, h, d, (flags & kRasterTypeMask) | format);
  if (!r) return nullptr;
  Image* source = image;
  if (w != image->width || h != image->height) {
    source = copy_to_resampled(image, w, h);
    if (!source) {
      raster_destroy(r);
      return nullptr;
    }
  }
  Raster* result = raster_set_from_image(r, source);
  if (source != image) image_destroy(source);
  if (!result) raster_destroy(r);
  return result;
}

// Unlike raster_create_from_image, the caller's flags go to raster_create unchanged, and a depth
// difference also forces a resampled copy, which must come back at the depth the back end asked
// for.
Raster* raster_create_from_image_explicit(Image* image, std::int32_t flags) {
  std::int32_t w = 0, h = 0, d = 0, format = 0;
  if (!raster_find_format(image, flags, &w, &h, &d, &format) || w == 0 || h == 0) return nullptr;
  Image* source = image;
  if (image->depth != d || image->width != w || image->height != h) {
    source = copy_to_resampled(image, w, h);
    if (!source) return nullptr;
    if (source->depth != d) {
      image_destroy(source);
      return nullptr;
    }
  }
  Raster* r = raster_create(w, h, d, flags);
  if (r && (r->depth != d || (r->width != w && r->height != h))) {
    raster_destroy(r);
    r = nullptr;
  }
  if (r && !raster_set_from_image(r, source)) {
    raster_destroy(r);
    r = nullptr;
  }
  if (source != image) image_destroy(source);
  return r;
}

// Asks the back end for a format, fits the size to the texture caps, creates the raster, and only
// then resamples the image; the image is destroyed on every path.
Raster* raster_read(const char* name, std::int32_t flags) {
  Image* image = image_read(name);
  if (!image) return nullptr;
  std::int32_t w = 0, h = 0, d = 0, format = 0;
  if (!raster_find_format(image, flags, &w, &h, &d, &format)) {
    error_set(0, kErrBadDepth);  // a picture the back end cannot hold, as for textures
    image_destroy(image);
    return nullptr;
  }
  const std::int32_t caps = g_lib.textureCaps;
  if ((caps & kTexCapsPowerOfTwo) && !(caps & kTexCapsAnySize)) {
    // Rounds down to a power of two no larger than 2048: 300 becomes 256, 100 becomes 64, 3000
    // becomes 2048, and 0 or 1 is returned as it is.
    auto fit = [](std::int32_t v) {
      if (v <= 1) return v;
      std::int32_t p = 2048;
      while (p > v) p >>= 1;
      return p;
    };
    w = fit(w);
    h = fit(h);
  }
  // Square textures take the height as the width, after any power-of-two rounding: 256x64 becomes
  // 64x64.
  if (caps & kTexCapsSquare) w = h;
  // Removes the caller's pixel-format bits, keeps only the low 16 bits, then adds the format the
  // back end chose.
  Raster* r = raster_create(w, h, d, (flags & ~kRasterFormatPixelMask & 0xFFFF) | format);
  if (!r) {
    image_destroy(image);
    return nullptr;
  }
  if (w != image->width || h != image->height) {
    Image* resized = copy_to_resampled(image, w, h);
    // The original image is destroyed before the copy is checked, so a failed resample only has to
    // destroy the raster.
    image_destroy(image);
    image = resized;
    if (!image) {
      raster_destroy(r);
      return nullptr;
    }
  }
  Raster* result = raster_set_from_image(r, image);
  image_destroy(image);
  if (!result) raster_destroy(r);
  return result;
}

Raster* raster_read_masked(const char* name, const char* maskName) {
  Image* image = image_read_masked(name, maskName);
  if (!image) return nullptr;
  // The image's own size is used, with depth 0 and flags 0, and the back end is not asked for a
  // format first.
  Raster* r = raster_create(image->width, image->height, 0, 0);
  if (r && !raster_set_from_image(r, image)) {
    raster_destroy(r);
    r = nullptr;
  }
  image_destroy(image);
  return r;
}

Raster* raster_show(Raster* r, void* window, std::int32_t flags) {
  // The cache is aged on every show, including ones the back end refuses.
  resource_age();
  return slot(kStdRasterShowRaster, r, window, flags) ? r : nullptr;
}

std::uint32_t raster_rgb_to_pixel(const std::uint8_t rgba[4], std::int32_t format) {
  std::uint32_t pixel = 0;
  // Returns 0 when the back end fails, which cannot be told apart from a pixel that really is 0.
  if (!slot(kStdRgbToPixel, &pixel, const_cast<std::uint8_t*>(rgba), format)) return 0;
  return pixel;
}

}  // namespace rw
