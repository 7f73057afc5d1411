// The rw_world_, rw_clump_ and rw_atomic_ exports: the library's one World,
// the export-level rules (argument checks, the pending-error results) over
// the World, Clump and Atomic modules.
#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/rw.h"
#include "scene/world.h"

using namespace rw;

namespace {

// The library's one sphere record, overwritten by every call.
Intersection g_sphereRecord;

// Takes the pending error record, which clears it, and returns its code, with kErrNone mapped to
// 0. An export that ends with this call therefore reports and consumes the error in one step,
// which is why rw_error reads kErrNone right after a refused create.
int pending_error() {
  const std::int32_t code = error_take().code;
  return code == kErrNone ? 0 : code;
}

// Copies size bytes that start at offset in src to the same offset in dst and returns dst. The
// rest of dst is left as it was.
void* copy_bytes(void* dst, const void* src, std::int32_t offset, std::int32_t size) {
  std::memcpy(static_cast<std::uint8_t*>(dst) + offset, static_cast<const std::uint8_t*>(src) + offset,
              static_cast<std::size_t>(size));
  return dst;
}

}  // namespace

// A second World would leave the first one's objects pointing at memory
// nobody owns; the library keeps the World it has.
RW_EXPORT int rw_world_create(float halfSize) {
  // The refusal is recorded under kWorldErrorPlugin with kErrInvalidValue, so the caller gets
  // kErrInvalidValue back from pending_error, and the current World is not replaced.
  if (world_current()) {
    error_set(kWorldErrorPlugin, kErrInvalidValue);
  } else {
    world_create(halfSize);
  }
  return pending_error();
}

RW_EXPORT int rw_world_render(void) {
  World* w = world_current();
  // Without a current World a null-argument error with plugin id 0 is recorded, and pending_error
  // returns it straight away.
  if (!w) error_set(0, kErrNullArgument);
  else world_render(w);
  return pending_error();
}

RW_EXPORT World* rw_world_add_camera(Camera* c) {
  World* w = world_current();
  // The Camera, the current World and the add must all succeed. Only after that is
  // free_scratch_buffers called, and only when the added Camera is g_cameras.main.
  if (!present(c) || !present(w) || !world_add_camera(w, c)) return nullptr;
  if (c == g_cameras.main) free_scratch_buffers();
  return w;
}

RW_EXPORT World* rw_world_remove_camera(Camera* c) {
  World* w = world_current();
  return present(c) && present(w) ? world_remove_camera(w, c) : nullptr;
}

RW_EXPORT World* rw_world_add_clump(Clump* c) {
  World* w = world_current();
  if (!present(c) || !present(w)) return nullptr;
  // A Clump already held by some World is taken out of that World first, so adding it again to the
  // current World does not leave it in the old one.
  if (World* old = world_of_clump(c)) world_remove_clump(old, c);
  return world_add_clump(w, c);
}

RW_EXPORT World* rw_world_remove_clump(Clump* c) {
  World* w = world_current();
  return present(c) && present(w) ? world_remove_clump(w, c) : nullptr;
}

RW_EXPORT World* rw_world_add_light(Light* l) {
  World* w = world_current();
  return present(l) && present(w) ? world_add_light(w, l) : nullptr;
}

RW_EXPORT World* rw_world_remove_light(Light* l) {
  World* w = world_current();
  return present(l) && present(w) ? world_remove_light(w, l) : nullptr;
}

RW_EXPORT World* rw_world_for_all_atomic_intersections(Intersection* record, RwWorldIntersectionCallback callback,
                                                        void* data) {
  World* w = world_current();
  // The callback is cast to void* only so that present can test it. The record, the callback and
  // the current World are all required.
  if (!present(record) || !present(reinterpret_cast<void*>(callback)) || !present(w)) return nullptr;
  return world_for_all_intersections(w, record, callback, data);
}

RW_EXPORT World* rw_world_for_all_atomic_line_intersections(V3d* line, RwWorldIntersectionCallback callback,
                                                             void* data) {
  if (!present(line)) return nullptr;
  // The record lives on the stack for this call only. line must point at two V3d, read as start
  // and end. The checks on the callback and the World are left to
  // rw_world_for_all_atomic_intersections.
  Intersection record{};
  record.type = kIntersectLine;
  record.t.line.start = line[0];
  record.t.line.end = line[1];
  return rw_world_for_all_atomic_intersections(&record, callback, data);
}

RW_EXPORT Intersection* rw_intersection_sphere(V3d* centre, float radius) {
  if (!present(centre)) return nullptr;
  // The whole record is reset before it is filled. The returned pointer always points at the same
  // static record, so the next call overwrites what an earlier caller still holds.
  g_sphereRecord = {};
  g_sphereRecord.type = kIntersectSphere;
  g_sphereRecord.t.sphere = {*centre, radius};
  return &g_sphereRecord;
}

RW_EXPORT Camera* rw_camera_for_all_clumps_in_frustum(Camera* c, void* data) {
  return present(c) ? camera_for_all_clumps_in_frustum(c, data) : nullptr;
}

RW_EXPORT Clump* rw_clump_create(void) { return clump_create(); }
RW_EXPORT Clump* rw_clump_clone(Clump* c) { return present(c) ? clump_clone(c) : nullptr; }

RW_EXPORT int rw_clump_destroy(Clump* c) {
  if (!present(c)) return 0;
  clump_destroy(c);
  return 1;
}

RW_EXPORT Clump* rw_clump_add_atomic(Clump* c, Atomic* a) {
  return present(c) && present(a) ? clump_add_atomic(c, a) : nullptr;
}
RW_EXPORT Clump* rw_clump_remove_atomic(Clump* c, Atomic* a) {
  return present(c) && present(a) ? clump_remove_atomic(c, a) : nullptr;
}
RW_EXPORT Clump* rw_clump_for_all_atomics(Clump* c, RwAtomicCallback callback, void* data) {
  return present(c) && present(reinterpret_cast<void*>(callback)) ? clump_for_all_atomics(c, callback, data) : nullptr;
}
RW_EXPORT Clump* rw_clump_render(Clump* c) { return present(c) ? clump_render(c) : nullptr; }

RW_EXPORT Clump* rw_clump_set_frame(Clump* c, Frame* f) {
  if (!present(c)) return nullptr;
  c->frame = f;
  return c;
}
RW_EXPORT Frame* rw_clump_get_frame(Clump* c) { return present(c) ? c->frame : nullptr; }

RW_EXPORT Clump* rw_clump_set_callback(Clump* c, RwClumpCallback callback) {
  if (!present(c)) return nullptr;
  // A null callback is stored as clump_default_callback. rw_clump_get_callback maps that back to
  // null, so setting null and then getting it returns null.
  c->callback = callback ? callback : clump_default_callback;
  return c;
}
RW_EXPORT RwClumpCallback rw_clump_get_callback(Clump* c) {
  if (!present(c)) return nullptr;
  return c->callback == clump_default_callback ? nullptr : c->callback;
}

RW_EXPORT Atomic* rw_atomic_create(void) { return atomic_create(); }
RW_EXPORT Atomic* rw_atomic_clone(Atomic* a) { return present(a) ? atomic_clone(a) : nullptr; }

RW_EXPORT int rw_atomic_destroy(Atomic* a) {
  if (!present(a)) return 0;
  atomic_destroy(a);
  return 1;
}

RW_EXPORT Atomic* rw_atomic_set_frame(Atomic* a, Frame* f) { return present(a) ? atomic_set_frame(a, f) : nullptr; }
RW_EXPORT Frame* rw_atomic_get_frame(Atomic* a) { return present(a) ? a->object.frame : nullptr; }
RW_EXPORT Clump* rw_atomic_get_clump(Atomic* a) { return present(a) ? a->clump : nullptr; }
RW_EXPORT Geometry* rw_atomic_get_geometry(Atomic* a) { return present(a) ? a->geometry : nullptr; }
RW_EXPORT RwAtomicRenderCallback rw_atomic_get_render_callback(Atomic* a) {
  return present(a) ? a->renderCallback : nullptr;
}

RW_EXPORT Atomic* rw_atomic_set_geometry(Atomic* a, Geometry* g) {
  return present(a) ? atomic_set_geometry(a, g, true) : nullptr;
}

RW_EXPORT Atomic* rw_atomic_set_flags(Atomic* a, int flags) {
  if (!present(a)) return nullptr;
  // Only the low 8 bits are kept: 0x105 is stored as 0x05.
  a->object.flags = static_cast<std::uint8_t>(flags);
  return a;
}
RW_EXPORT int rw_atomic_get_flags(Atomic* a) { return present(a) ? a->object.flags : 0; }

RW_EXPORT RwAtomicRenderCallback rw_atomic_set_render_callback(Atomic* a, RwAtomicRenderCallback callback) {
  if (!present(a)) return nullptr;
  // Null installs atomic_default_render. This setter returns the stored callback, so it returns
  // atomic_default_render rather than null when given null.
  a->renderCallback = callback ? callback : atomic_default_render;
  return a->renderCallback;
}

// Rendering goes only through the stored callback. A callback set with
// rw_atomic_set_render_callback replaces the default render for direct calls like this one.
RW_EXPORT Atomic* rw_atomic_render(Atomic* a) { return present(a) ? a->renderCallback(a) : nullptr; }

// A missing Atomic gives 10000.0f, the same value returned for a Camera that is not in update.
RW_EXPORT float rw_atomic_distance(Atomic* a, Camera* c) { return present(a) ? atomic_distance(a, c) : 10000.0f; }

RW_EXPORT int rw_atomic_check_intersection(Atomic* a, Intersection* record, float* distance) {
  if (!present(a) || !present(record) || !present(distance)) return 0;
  // Only a result of exactly 1 is a hit. Any other value from atomic_check_intersection comes back
  // as 0.
  return atomic_check_intersection(a, record, distance) == 1 ? 1 : 0;
}

RW_EXPORT int rw_atomic_register_plugin(int size, RwPluginConstructor constructor, RwPluginDestructor destructor,
                                        RwPluginCopy copy) {
  // copy_bytes becomes the copy only when neither a destructor nor a copy is given. A destructor
  // given without a copy leaves copy null.
  if (!destructor && !copy) copy = copy_bytes;
  // The plugin is registered on g_atomicRegistry under kAtomicHostExtension, and the registry's
  // result is returned as it is.
  return registry_register(&g_atomicRegistry, size, kAtomicHostExtension, constructor, destructor, copy);
}

RW_EXPORT int rw_atomic_register_plugin_stream(RwPluginStreamRead read, RwPluginStreamWrite write,
                                               RwPluginStreamSize size) {
  // Sets the stream read, write and size callbacks for the same kAtomicHostExtension entry in
  // g_atomicRegistry.
  return registry_set_stream(&g_atomicRegistry, kAtomicHostExtension, read, write, size);
}
