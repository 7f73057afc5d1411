// Cameras: projection constants, the view matrix and frustum rebuilt at each
// synchronisation, sphere culling and pixel rays; begin/end update, clear and
// show go to the back end's camera slots.
#include "scene/camera.h"

#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"

namespace rw {
namespace {

// Filled in when the module is registered; module_data uses it to find this module's CameraModule.
ModuleSlot g_slot;

struct CameraModule {
  FreeList* cameras;
};

// Null whenever the module is not open; camera_create and camera_destroy check this.
FreeList* module_freelist() {
  const CameraModule* m = module_data<CameraModule>(g_slot);
  return m ? m->cameras : nullptr;
}
bool module_open() { return module_freelist() != nullptr; }

// Calls the back end's standard function at index s with the given arguments; nonzero is success.
int slot(StandardSlot s, void* a, void* b, std::int32_t n) { return g_engine->standards[s](a, b, n); }

// A camera with no frame just stores its new settings. With a frame, marking it dirty makes the
// next sync rebuild the view matrix and frustum through camera_sync.
void mark_dirty(Camera* c) {
  if (c->object.frame) frame_mark_dirty(c->object.frame);
}

// Maps near and far into the device z range, shrunk at each end by 0.01% of its span. Perspective
// maps 1/z, parallel maps z. For device range 0 to 1 with near 0.05 and far 10: x = 0.1 and y =
// 20, zScale ≈ -0.05024 and zShift ≈ 1.00492. Near then maps to 0.0001 and far to 0.9999.
void update_z_constants(Camera* c) {
  const float n = g_engine->device.zBufferNear;
  const float f = g_engine->device.zBufferFar;
  const float e = (f - n) * 0.0001f;
  const float n2 = n + e;
  const float f2 = f - e;
  const bool perspective = c->projection == kPerspective;
  // A zero plane would divide by zero; the old constants are kept.
  if (perspective && (c->nearPlane == 0.0f || c->farPlane == 0.0f)) return;  // no finite mapping
  const float x = perspective ? 1.0f / c->farPlane : c->farPlane;
  const float y = perspective ? 1.0f / c->nearPlane : c->nearPlane;
  // Equal ends would divide by zero in zScale; the old constants are kept.
  if (x == y) return;
  c->zScale = (f2 - n2) / (x - y);
  c->zShift = (n2 + f2 - c->zScale * (x + y)) * 0.5f;
}

// Normalises the normal, stores the plane's distance through point, and records a 1 for each axis
// whose normal component is non-negative.
void set_plane(FrustumPlane* p, V3d normal, const V3d& point) {
  normal = scale(normal, table_rsqrt(dot(normal, normal)));
  p->normal = normal;
  p->distance = dot(normal, point);
  p->sign[0] = normal.x >= 0 ? 1 : 0;
  p->sign[1] = normal.y >= 0 ? 1 : 0;
  p->sign[2] = normal.z >= 0 ? 1 : 0;
}

// Rebuilds the camera's view matrix, eight frustum corners, six planes and bounding box from its
// frame's LTM. Corners 0 to 3 are on the near face and 4 to 7 on the far face, each face ordered
// +right+up, -right+up, -right-up, +right-up. Plane normals point out of the frustum.
FrameObject* camera_sync(FrameObject* object) {
  auto* c = reinterpret_cast<Camera*>(object);
  if (!c->object.frame) return object;
  const Matrix& ltm = *frame_get_ltm(c->object.frame);
  const V3d& right = ltm.right;
  const V3d& up = ltm.up;
  const V3d& at = ltm.at;
  const V3d& pos = ltm.pos;
  const bool perspective = c->projection == kPerspective;
  const float wx = c->viewWindow.x, wy = c->viewWindow.y;
  const float ox = c->viewOffset.x, oy = c->viewOffset.y;

  const float gx = -0.5f * c->recipViewWindow.x;
  const float gy = -0.5f * c->recipViewWindow.y;
  // With window 1 and no offset, gx = -0.5 and hx = 0.5. A point d along at then gives x = 0.5d
  // against z = d, so x/z = 0.5, the centre of the view.
  const float hx = perspective ? 0.5f - gx * ox : -gx * ox;
  const float hy = perspective ? 0.5f - gy * oy : -gy * oy;
  const V3d c1 = add(scale(right, gx), scale(at, hx));
  const V3d c2 = add(scale(up, gy), scale(at, hy));
  Matrix& v = c->viewMatrix;
  v.right = {c1.x, c2.x, at.x};
  v.up = {c1.y, c2.y, at.y};
  v.at = {c1.z, c2.z, at.z};
  v.pos = {0.5f - hx - dot(c1, pos), 0.5f - hy - dot(c2, pos), -dot(at, pos)};
  v.flags = 0;
  matrix_optimize(&v, nullptr);

  V3d* corners = c->frustumCorners;
  if (perspective) {
    // The four corner directions are at ± right*wx ± up*wy. The offset moves the eye sideways, and
    // the near and far corners lie at the near and far distances along each direction from that
    // eye.
    const V3d d[4] = {add(add(at, scale(right, wx)), scale(up, wy)), add(sub(at, scale(right, wx)), scale(up, wy)),
                      sub(sub(at, scale(right, wx)), scale(up, wy)), sub(add(at, scale(right, wx)), scale(up, wy))};
    const V3d eye = add(scale(right, -ox), scale(up, oy));
    const V3d base = add(pos, eye);
    for (int k = 0; k < 4; ++k) {
      corners[k] = add(base, scale(sub(d[k], eye), c->nearPlane));
      corners[4 + k] = add(base, scale(sub(d[k], eye), c->farPlane));
    }
  } else {
    // For parallel projection the local box corners are sheared by the offset in proportion to 1 -
    // z, then taken to world space by the LTM.
    const float sx[4] = {1, -1, -1, 1};
    const float sy[4] = {1, 1, -1, -1};
    for (int k = 0; k < 8; ++k) {
      const float z = k < 4 ? c->nearPlane : c->farPlane;
      const V3d local{sx[k % 4] * wx - (1 - z) * ox, sy[k % 4] * wy + (1 - z) * oy, z};
      g_transformPoints(&corners[k], &local, 1, &ltm);
    }
  }
  const V3d *n = corners, *f = corners + 4;
  // Plane 0 is the far plane, facing along at; plane 1 is the near plane, facing back.
  set_plane(&c->frustumPlanes[0], at, f[0]);
  set_plane(&c->frustumPlanes[1], scale(at, -1), n[0]);
  const V3d p2 = cross(sub(n[1], f[1]), sub(f[2], f[1]));
  const V3d p3 = cross(sub(f[0], f[1]), sub(n[1], f[1]));
  set_plane(&c->frustumPlanes[2], p2, n[1]);
  set_plane(&c->frustumPlanes[3], p3, n[1]);
  if (perspective) {
    set_plane(&c->frustumPlanes[4], cross(sub(n[3], f[3]), sub(f[0], f[3])), n[3]);
    set_plane(&c->frustumPlanes[5], cross(sub(f[2], f[3]), sub(n[3], f[3])), n[3]);
  } else {
    // In parallel projection opposite sides are parallel, so the last two planes reuse the side
    // normals negated, passing through corner 3.
    set_plane(&c->frustumPlanes[4], scale(p2, -1), n[3]);
    set_plane(&c->frustumPlanes[5], scale(p3, -1), n[3]);
  }
  // An axis-aligned box over all eight corners: frustumBox[0] holds the maxima and frustumBox[1]
  // the minima.
  V3d hi = corners[0], lo = corners[0];
  for (int k = 1; k < 8; ++k) {
    hi = {hi.x > corners[k].x ? hi.x : corners[k].x, hi.y > corners[k].y ? hi.y : corners[k].y,
          hi.z > corners[k].z ? hi.z : corners[k].z};
    lo = {lo.x < corners[k].x ? lo.x : corners[k].x, lo.y < corners[k].y ? lo.y : corners[k].y,
          lo.z < corners[k].z ? lo.z : corners[k].z};
  }
  c->frustumBox[0] = hi;
  c->frustumBox[1] = lo;
  return object;
}

}  // namespace

PluginRegistry g_cameraRegistry{};

// The same values camera_terminated puts back when the engine terminates.
CameraLibraryState g_cameras = {nullptr, nullptr, -1};

namespace {

void* camera_module_open(void* instance, std::int32_t offset, std::int32_t) {
  CameraModule* m = module_data<CameraModule>(instance, offset);
  // Blocks are sized by the registry's current size; camera_create clears that same size. A null
  // list makes the open fail.
  m->cameras = freelist_create(g_cameraRegistry.currentSize, 4, alignof(Camera));
  return m->cameras ? instance : nullptr;
}

void* camera_module_close(void* instance, std::int32_t offset, std::int32_t) {
  CameraModule* m = module_data<CameraModule>(instance, offset);
  freelist_destroy(m->cameras);
  m->cameras = nullptr;
  return instance;
}

bool camera_register() {
  // Starts the registry at the bare Camera size.
  registry_init(&g_cameraRegistry, static_cast<std::int32_t>(sizeof(Camera)));
  return true;
}

void camera_terminated() { g_cameras = {nullptr, nullptr, -1}; }

}  // namespace

const ModuleDescriptor kCameraModule = {
    .id = kModuleCamera,
    .dataSize = sizeof(CameraModule),
    .slot = &g_slot,
    .open = camera_module_open,
    .close = camera_module_close,
    .registerExtensions = camera_register,
    .terminated = camera_terminated,
};

Camera* camera_create() {
  if (!module_open()) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  // Memory comes only from the module's free list; it is returned on constructor failure and in
  // camera_destroy.
  auto* c = static_cast<Camera*>(freelist_alloc(module_freelist()));
  if (!c) return nullptr;
  std::memset(c, 0, static_cast<std::size_t>(g_cameraRegistry.currentSize));
  c->object.type = kObjectTypeCamera;
  // A self-linked node, meaning the camera is not yet in any frame's object list.
  c->object.link.next = c->object.link.prev = &c->object.link;
  c->object.sync = camera_sync;
  c->projection = kPerspective;
  c->beginUpdate = camera_begin_update;
  c->endUpdate = camera_end_update;
  matrix_set_identity(&c->viewMatrix);
  c->viewWindow = {1, 1};
  c->recipViewWindow = {1, 1};
  c->nearPlane = 0.05f;
  c->farPlane = 10.0f;
  c->fogPlane = 5.0f;
  // Z constants are computed at once for the 0.05 to 10 defaults, before any setter runs.
  update_z_constants(c);
  if (!registry_construct(&g_cameraRegistry, c)) {
    freelist_free(module_freelist(), c);
    return nullptr;
  }
  return c;
}

void camera_destroy(Camera* c) {
  registry_destruct(&g_cameraRegistry, c);
  object_set_frame(&c->object, nullptr);
  // Clears the engine's current camera so it is not left pointing at freed memory.
  if (g_engine->currentCamera == c) g_engine->currentCamera = nullptr;
  if (module_open()) freelist_free(module_freelist(), c);
}

Camera* camera_set_frame(Camera* c, Frame* f) {
  object_set_frame(&c->object, f);
  return c;
}

Camera* camera_begin_update(Camera* c) {
  g_engine->currentCamera = c;
  // Dirty frames are synchronised before the back end begins, so the camera's view matrix and
  // frustum are current.
  frames_sync_dirty();
  return slot(kStdCameraBeginUpdate, nullptr, c, 0) ? c : nullptr;
}

Camera* camera_end_update(Camera* c) {
  // The engine's current camera is cleared only when the back end's end call succeeds.
  if (!slot(kStdCameraEndUpdate, nullptr, c, 0)) return nullptr;
  g_engine->currentCamera = nullptr;
  return c;
}

Camera* camera_clear(Camera* c, const std::uint8_t* colour, std::int32_t flags) {
  static const std::uint8_t kBlack[4] = {0, 0, 0, 0};
  // A null colour clears with four zero bytes.
  return slot(kStdCameraClear, c, const_cast<std::uint8_t*>(colour ? colour : kBlack), flags) ? c : nullptr;
}

Camera* camera_show_raster(Camera* c, void* window, std::int32_t flags) {
  // Fails with null when the camera has no raster or showing it fails.
  return c->raster && raster_show(c->raster, window, flags) ? c : nullptr;
}

Camera* camera_set_projection(Camera* c, std::int32_t projection) {
  // Only perspective and parallel are accepted. The z constants are recomputed because the two
  // projections map z differently.
  if (projection != kPerspective && projection != kParallel) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  c->projection = projection;
  mark_dirty(c);
  update_z_constants(c);
  return c;
}

Camera* camera_set_view_window(Camera* c, const V2d* w) {
  // The view matrix divides by the window: without a finite, nonzero extent
  // it would be NaN.
  if (w->x == 0.0f || w->y == 0.0f || !std::isfinite(w->x) || !std::isfinite(w->y)) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  c->viewWindow = *w;
  c->recipViewWindow = {1.0f / w->x, 1.0f / w->y};
  mark_dirty(c);
  return c;
}

Camera* camera_set_view_offset(Camera* c, const V2d* o) {
  c->viewOffset = *o;
  mark_dirty(c);
  return c;
}

// The value is not checked. With perspective, zero leaves the previous z constants in place.
Camera* camera_set_near_clip(Camera* c, float nearPlane) {
  c->nearPlane = nearPlane;
  update_z_constants(c);
  mark_dirty(c);
  return c;
}

Camera* camera_set_far_clip(Camera* c, float farPlane) {
  c->farPlane = farPlane;
  update_z_constants(c);
  mark_dirty(c);
  return c;
}

// e is the centre's signed distance beyond a plane. Past the radius on any plane, the sphere is
// outside; within the radius on a plane, it is on the boundary. For radius 1, e = 0.5 gives
// boundary and e = -2 leaves that plane inside.
std::int32_t camera_frustum_test_sphere(const Camera* c, const Sphere* s) {
  std::int32_t result = kFrustumInside;
  for (const FrustumPlane& p : c->frustumPlanes) {
    const float e = dot(p.normal, s->center) - p.distance;
    if (e > s->radius) return kFrustumOutside;
    if (e > -s->radius) result = kFrustumBoundary;
  }
  return result;
}

// x and y become fractions of the raster size and are interpolated over each face's corners: along
// 0→1 and 3→2, then between those two points. line[0] is the near point and line[1] the far point;
// pixel (0, 0) gives corners 0 and 4.
Camera* camera_pixel_ray(const Camera* c, V3d line[2], float x, float y) {
  if (!c->raster || c->raster->width <= 0 || c->raster->height <= 0) {
    error_set(0, kErrNullArgument);
    return nullptr;
  }
  const float u = x / static_cast<float>(c->raster->width);
  const float v = y / static_cast<float>(c->raster->height);
  for (int face = 0; face < 2; ++face) {
    const V3d* k = c->frustumCorners + 4 * face;
    const V3d top = add(k[0], scale(sub(k[1], k[0]), u));
    const V3d bottom = add(k[3], scale(sub(k[2], k[3]), u));
    line[face] = add(top, scale(sub(bottom, top), v));
  }
  return const_cast<Camera*>(c);
}

}  // namespace rw
