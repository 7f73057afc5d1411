// The rw_camera_ exports: the main-Camera rules, the default render states
// after a begin-update, the raster-show latch and the arena sizing around a
// show of the main Camera.
#include <initializer_list>

#include "engine/arena.h"
#include "engine/engine.h"
#include "engine/error.h"
#include "engine/rw.h"
#include "platform/fpu.h"
#include "scene/camera.h"

using namespace rw;

namespace {

Camera* main_camera() { return g_cameras.main; }

// Render states go straight to the device's set slot, and when that slot is empty the call does
// nothing and reports nothing. The value rides in the pointer argument, so 1 arrives as the
// pointer value 1.
void set_state(std::int32_t state, std::intptr_t value) {
  if (g_engine->device.renderStateSet) g_engine->device.renderStateSet(state, reinterpret_cast<void*>(value));
}

// The library's one pixel-ray buffer, overwritten by every call.
V3d g_pixelRay[2];

}  // namespace

// A second main Camera is refused before anything is created, and without a message. A non-main
// Camera never touches the main slot, and the main slot is filled only after creation succeeds.
RW_EXPORT Camera* rw_camera_create(int isMain) {
  if (isMain && g_cameras.main) return nullptr;
  Camera* c = camera_create();
  if (c && isMain) {
    g_cameras.main = c;
    message("Main Camera (%p) created.", static_cast<void*>(c));
  }
  return c;
}

RW_EXPORT int rw_camera_destroy(Camera* c) {
  if (!present(c)) return 0;
  // Only the main Camera clears the main slot, drops lastBegun if it points here and frees the
  // scratch buffers, all before the Camera itself is destroyed.
  if (c == g_cameras.main) {
    if (g_cameras.lastBegun == c) g_cameras.lastBegun = nullptr;
    message("Main camera (%p) destroyed.", static_cast<void*>(c));
    g_cameras.main = nullptr;
    free_scratch_buffers();
  }
  camera_destroy(c);
  return 1;
}

RW_EXPORT Camera* rw_camera_get_main(void) { return main_camera(); }
RW_EXPORT Camera* rw_camera_get_current(void) { return static_cast<Camera*>(g_engine->currentCamera); }

// Once the back end accepts the update, the same seven defaults are pushed in this order on every
// begin. States a caller set in an earlier bracket therefore do not carry over, and the back end's
// hook runs last.
RW_EXPORT Camera* rw_camera_begin_update(Camera* c) {
  if (!c || !c->beginUpdate(c)) return nullptr;
  g_cameras.lastBegun = c;
  set_state(19, 1);  // AlphaPrimitiveBuffer
  set_state(5, 1);   // TexturePerspective
  set_state(6, 1);   // ZTestEnable
  set_state(8, 1);   // ZWriteEnable
  set_state(7, 2);   // ShadeMode smooth
  set_state(12, 1);  // VertexAlphaEnable
  set_state(1, 0);   // TextureRaster none
  if (backend().afterCameraBeginUpdate) backend().afterCameraBeginUpdate();
  return c;
}

RW_EXPORT int rw_camera_end_update(Camera* c) {
  // Only the Camera the engine holds as current can end; a null or different Camera returns 0
  // without calling any slot.
  if (!c || c != g_engine->currentCamera) return 0;
  const bool ended = c->endUpdate(c) != nullptr;
  // Undo whatever lower precision a back end selected for drawing.
  platform::fpu_set_precision(platform::kFpuPrecisionExtended);
  // The precision reset happens even when the back end's end fails.
  return ended ? 1 : 0;
}

RW_EXPORT Camera* rw_camera_clear(Camera* c, std::uint8_t* colour, int flags) {
  // Clearing is refused while any Camera is in update. A null Camera falls back to the main one,
  // and a Camera without a colour raster is refused.
  if (g_engine->currentCamera) return nullptr;
  if (!c) c = main_camera();
  if (!c || !c->raster) return nullptr;
  if (!c->zRaster) flags &= ~kClearZ;
  return camera_clear(c, colour, flags);
}

RW_EXPORT Camera* rw_camera_show_raster(Camera* c, void* window, int flags) {
  if (!present(c)) return nullptr;
  const bool isMain = c == g_cameras.main;
  // Until the first main show, the flag passed is flags folded to 0 or 1; afterwards every Camera
  // passes the latched value. A non-main show before then does not latch. Example: the main Camera
  // shown with 1 latches 1, and later shows with 0 still pass 1.
  std::int32_t passed = g_cameras.showLatch == -1 ? (flags ? 1 : 0) : g_cameras.showLatch;
  if (isMain && g_cameras.showLatch == -1) g_cameras.showLatch = passed;
  // Resource use is measured just before a main show so that the arena can be resized from it
  // afterwards.
  const std::int32_t use = isMain ? resource_measure_use() : 0;
  Camera* shown = camera_show_raster(c, window, passed);
  if (isMain) arena_resize_after_show(use);
  return shown;
}

RW_EXPORT Camera* rw_camera_resize(Camera* c, int width, int height) {
  if (!present(c)) return nullptr;
  // When the back end does not resize Cameras, the call succeeds and changes nothing.
  if (!backend().resizesCameras) return c;
  for (Raster* r : {c->raster, c->zRaster}) {
    if (r) {
      r->width = width;
      r->height = height;
    }
  }
  if (c == g_cameras.main) {
    free_scratch_buffers();
    message("Main camera (%p) was resized to %d by %d px.", static_cast<void*>(c), width, height);
  }
  return c;
}

RW_EXPORT Camera* rw_camera_set_frame(Camera* c, Frame* f) { return present(c) ? camera_set_frame(c, f) : nullptr; }
RW_EXPORT Frame* rw_camera_get_frame(Camera* c) { return c ? c->object.frame : nullptr; }

RW_EXPORT Camera* rw_camera_set_raster(Camera* c, Raster* r) {
  if (!present(c)) return nullptr;
  c->raster = r;
  return c;
}
RW_EXPORT Camera* rw_camera_set_z_raster(Camera* c, Raster* r) {
  if (!present(c)) return nullptr;
  c->zRaster = r;
  return c;
}
RW_EXPORT Raster* rw_camera_get_raster(Camera* c) { return c ? c->raster : nullptr; }
RW_EXPORT Raster* rw_camera_get_z_raster(Camera* c) { return c ? c->zRaster : nullptr; }

RW_EXPORT Camera* rw_camera_set_projection(Camera* c, int projection) {
  return present(c) ? camera_set_projection(c, projection) : nullptr;
}
RW_EXPORT int rw_camera_get_projection(Camera* c) { return c ? c->projection : 0; }

RW_EXPORT Camera* rw_camera_set_view_window(Camera* c, V2d* w) {
  return present(c) && present(w) ? camera_set_view_window(c, w) : nullptr;
}
RW_EXPORT Camera* rw_camera_set_view_offset(Camera* c, V2d* o) {
  return present(c) && present(o) ? camera_set_view_offset(c, o) : nullptr;
}
RW_EXPORT V2d* rw_camera_get_view_window(Camera* c) { return c ? &c->viewWindow : nullptr; }
RW_EXPORT V2d* rw_camera_get_view_offset(Camera* c) { return c ? &c->viewOffset : nullptr; }
RW_EXPORT Matrix* rw_camera_get_view_matrix(Camera* c) { return c ? &c->viewMatrix : nullptr; }

RW_EXPORT Camera* rw_camera_set_near_clip_plane(Camera* c, float n) {
  return present(c) ? camera_set_near_clip(c, n) : nullptr;
}
RW_EXPORT Camera* rw_camera_set_far_clip_plane(Camera* c, float f) {
  return present(c) ? camera_set_far_clip(c, f) : nullptr;
}
RW_EXPORT float rw_camera_get_near_clip_plane(Camera* c) { return c ? c->nearPlane : 0.0f; }
RW_EXPORT float rw_camera_get_far_clip_plane(Camera* c) { return c ? c->farPlane : 0.0f; }

RW_EXPORT Camera* rw_camera_set_fog_distance(Camera* c, float d) {
  if (!present(c)) return nullptr;
  c->fogPlane = d;
  return c;
}

RW_EXPORT int rw_camera_frustum_test_sphere(Camera* c, Sphere* s) {
  // A missing Camera or Sphere reads as kFrustumOutside, the same answer as a sphere wholly
  // outside.
  return present(c) && present(s) ? camera_frustum_test_sphere(c, s) : kFrustumOutside;
}

RW_EXPORT V3d* rw_camera_calc_pixel_ray(Camera* c, V2d* pixel) {
  if (!present(c) || !present(pixel)) return nullptr;
  // Every call returns the same static buffer, so a second call overwrites the first ray.
  return camera_pixel_ray(c, g_pixelRay, pixel->x, pixel->y) ? g_pixelRay : nullptr;
}
