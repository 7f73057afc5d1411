// The rw_raster_ exports and rw_image_set_from_raster.
#include "engine/engine.h"
#include "engine/error.h"
#include "engine/rw.h"
#include "imaging/raster.h"

using namespace rw;

// A zero size is refused here without an error code; negative or too-large sizes reach
// raster_create, which sets kErrInvalidValue. flags are masked by the back end's
// rasterCreateFlagsKept, so 0x0504 reaches the back end as 0x0004 in the test.
RW_EXPORT Raster* rw_raster_create(int width, int height, int depth, int flags) {
  if (width == 0 || height == 0) return nullptr;
  return raster_create(width, height, depth, flags & backend().rasterCreateFlagsKept);
}

// Reports 1 once the raster is destroyed, and 0 only when present() rejects it.
RW_EXPORT int rw_raster_destroy(Raster* r) {
  if (!present(r)) return 0;
  raster_destroy(r);
  return 1;
}

RW_EXPORT Raster* rw_raster_create_from_image(Image* image, int flags) {
  return present(image) ? raster_create_from_image(image, flags) : nullptr;
}

RW_EXPORT Raster* rw_raster_create_from_image_explicit(Image* image, int flags) {
  return present(image) ? raster_create_from_image_explicit(image, flags) : nullptr;
}

// Uses flags 0, so the type and the format come entirely from the back end's answer.
RW_EXPORT Raster* rw_raster_read(const char* name) { return present(name) ? raster_read(name, 0) : nullptr; }

RW_EXPORT Raster* rw_raster_read_explicit(const char* name, int flags) {
  return present(name) ? raster_read(name, flags) : nullptr;
}

RW_EXPORT Raster* rw_raster_read_masked_raster(const char* name, const char* maskName) {
  return present(name) ? raster_read_masked(name, maskName) : nullptr;
}

RW_EXPORT Raster* rw_raster_set_from_image(Raster* r, Image* image) {
  return present(r) && present(image) ? raster_set_from_image(r, image) : nullptr;
}

RW_EXPORT Image* rw_image_set_from_raster(Image* image, Raster* r) {
  return present(image) && present(r) ? image_set_from_raster(image, r) : nullptr;
}

RW_EXPORT std::uint8_t* rw_raster_lock(Raster* r, int level, int mode) {
  return present(r) ? raster_lock(r, level, mode) : nullptr;
}

RW_EXPORT Raster* rw_raster_unlock(Raster* r) { return present(r) ? raster_unlock(r) : nullptr; }

// These getters test only for null, not present(), and answer 0 for a missing raster.
RW_EXPORT int rw_raster_get_width(Raster* r) { return r ? r->width : 0; }
RW_EXPORT int rw_raster_get_height(Raster* r) { return r ? r->height : 0; }
RW_EXPORT int rw_raster_get_depth(Raster* r) { return r ? r->depth : 0; }
RW_EXPORT int rw_raster_get_stride(Raster* r) { return r ? r->stride : 0; }
RW_EXPORT Raster* rw_raster_get_parent(Raster* r) { return r ? r->parent : nullptr; }
RW_EXPORT int rw_raster_get_format(Raster* r) { return r ? raster_format(r) : 0; }
RW_EXPORT int rw_raster_get_type(Raster* r) { return r ? raster_type(r) : 0; }
// -1 for a raster that is not present, the same value the back end's failure gives.
RW_EXPORT int rw_raster_get_num_levels(Raster* r) { return present(r) ? raster_num_levels(r) : -1; }

// Either out pointer may be null to skip that coordinate.
RW_EXPORT Raster* rw_raster_get_offset(Raster* r, std::int16_t* x, std::int16_t* y) {
  if (!present(r)) return nullptr;
  if (x) *x = r->xOffset;
  if (y) *y = r->yOffset;
  return r;
}

// Only null is filtered here; the context functions do their own module checks.
RW_EXPORT Raster* rw_raster_push_context(Raster* r) { return r ? raster_push_context(r) : nullptr; }
RW_EXPORT Raster* rw_raster_pop_context(void) { return raster_pop_context(); }
RW_EXPORT Raster* rw_raster_get_current_context(void) { return raster_current_context(); }

// Borrows the context stack: pushes r, clears it, then pops. The result comes only from the pop,
// and the clear's own result is ignored.
RW_EXPORT int rw_raster_clear(Raster* r, int pixel) {
  if (!present(r)) return 0;
  if (!raster_push_context(r)) {
    // The context was refused: nothing pushed, nothing to pop.
    return 0;
  }
  raster_clear(pixel);
  return raster_pop_context() ? 1 : 0;
}

RW_EXPORT Raster* rw_raster_render(Raster* r, int x, int y) { return present(r) ? raster_render(r, x, y) : nullptr; }

RW_EXPORT Raster* rw_raster_render_fast(Raster* r, int x, int y) {
  return present(r) ? raster_render_fast(r, x, y) : nullptr;
}

RW_EXPORT Raster* rw_raster_render_scaled(Raster* r, int x, int y, int width, int height) {
  return present(r) ? raster_render_scaled(r, x, y, width, height) : nullptr;
}

// Both rasters must pass present(); the remaining checks happen in raster_sub_raster.
RW_EXPORT Raster* rw_raster_sub_raster(Raster* sub, Raster* parent, int x, int y, int width, int height) {
  return present(sub) && present(parent) ? raster_sub_raster(sub, parent, x, y, width, height) : nullptr;
}
