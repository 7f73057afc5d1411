// Atomics: a Geometry placed by a Frame with a render callback; their
// bounding spheres under morphing and the Frame's transform, and their
// distance from a Camera.
#include <cstring>

#include "engine/arena.h"
#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "scene/world.h"

namespace rw {

// Atomics are allocated from this list. Null means it is unavailable, which atomic_create reports
// as kErrBadEngineState.
FreeList* world_atomic_freelist();

namespace {

// The Atomic's own reaction to its Frame moving; the World adds re-tying.
FrameObject* atomic_sync(FrameObject* object) {
  // Only marks the world sphere stale. The transform is applied later, when
  // atomic_world_bounding_sphere is next asked.
  object->privateFlags |= kAtomicWorldSphereStale;
  return object;
}

// Recomputes the local sphere only while the interpolator's sphere-stale flag is set. Between two
// distinct valid morph targets it blends centre and radius by f = position * recipTime; for
// example, radii 2 and 4 with f = 0.5 give 3. Otherwise it takes the start target's sphere, or
// target 0 when the start is out of range. With no morph targets the sphere is kept, but the flag
// still clears.
void refresh_bounding_sphere(Atomic* a) {
  Interpolator& ip = a->interpolator;
  if (!(ip.flags & kInterpolatorSphereStale)) return;
  const Geometry* g = a->geometry;
  if (g && g->numMorphTargets > 0) {
    const std::int32_t n = g->numMorphTargets;
    const bool startValid = ip.startMorph >= 0 && ip.startMorph < n;
    const bool endValid = ip.endMorph >= 0 && ip.endMorph < n;
    if (startValid && endValid && ip.startMorph != ip.endMorph) {
      const Sphere& s = g->morphTargets[ip.startMorph].boundingSphere;
      const Sphere& e = g->morphTargets[ip.endMorph].boundingSphere;
      const float f = ip.position * ip.recipTime;
      a->boundingSphere.center = add(s.center, scale(sub(e.center, s.center), f));
      a->boundingSphere.radius = s.radius + (e.radius - s.radius) * f;
    } else {
      a->boundingSphere = g->morphTargets[startValid ? ip.startMorph : 0].boundingSphere;
    }
  }
  ip.flags &= ~kInterpolatorSphereStale;
  // A new local sphere also invalidates the world sphere derived from it.
  a->object.privateFlags |= kAtomicWorldSphereStale;
}

}  // namespace

Atomic* atomic_default_render(Atomic* a) { return g_atomicPipelineRender ? g_atomicPipelineRender(a) : a; }

Atomic* atomic_create() {
  FreeList* list = world_atomic_freelist();
  if (!list) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  auto* a = static_cast<Atomic*>(freelist_alloc(list));
  if (!a) return nullptr;
  // Clears the registry's full current size, which covers any registered extension data as well as
  // the Atomic.
  std::memset(a, 0, static_cast<std::size_t>(g_atomicRegistry.currentSize));
  a->object.type = kObjectTypeAtomic;
  a->object.flags = kAtomicCollisionTest | kAtomicRender;
  a->object.privateFlags = kAtomicWorldSphereStale;
  link_init(&a->object.link);
  a->object.sync = atomic_sync;
  link_init(&a->clumpLink);
  link_init(&a->ties);
  a->renderCallback = atomic_default_render;
  // Both stale flags are set so the first sphere query computes the sphere.
  a->interpolator = {kInterpolatorDirty | kInterpolatorSphereStale, 0, 0, 1.0f, 1.0f, 0.0f};
  if (!registry_construct(&g_atomicRegistry, a)) {
    // If a registered constructor fails, the block goes back to the free list and the call reports
    // no memory.
    freelist_free(list, a);
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  return a;
}

void atomic_destroy(Atomic* a) {
  // Registered destructors run first, while the geometry and frame are still attached.
  registry_destruct(&g_atomicRegistry, a);
  // The entry names this Atomic as its owner; it must not outlive it.
  if (a->resource) resource_free(static_cast<ResourceEntry*>(a->resource));
  // Balances the geometry_add_ref taken when the geometry was set or cloned.
  if (a->geometry) geometry_destroy(a->geometry);
  object_set_frame(&a->object, nullptr);
  // If the list is unavailable, the block is not returned anywhere.
  if (FreeList* list = world_atomic_freelist()) freelist_free(list, a);
}

// The clone shares the source's geometry through an extra reference and copies its sphere,
// callback, pipeline and interpolator. It starts with no Frame, because atomic_create leaves the
// frame unset and none is copied here.
Atomic* atomic_clone(const Atomic* src) {
  Atomic* a = atomic_create();
  if (!a) return nullptr;
  a->object.type = src->object.type;
  a->object.subtype = src->object.subtype;
  a->object.flags = src->object.flags;
  a->object.privateFlags = src->object.privateFlags;
  if (src->geometry) {
    geometry_add_ref(src->geometry);
    a->geometry = src->geometry;
  }
  a->boundingSphere = src->boundingSphere;
  a->renderCallback = src->renderCallback;
  a->pipeline = src->pipeline;
  a->interpolator = src->interpolator;
  registry_copy(&g_atomicRegistry, a, src);
  return a;
}

Atomic* atomic_set_frame(Atomic* a, Frame* f) {
  object_set_frame(&a->object, f);
  a->object.privateFlags |= kAtomicWorldSphereStale;
  return a;
}

Atomic* atomic_set_geometry(Atomic* a, Geometry* g, bool keep) {
  // The new geometry's reference is taken before the old one is dropped. Setting the same geometry
  // again therefore never frees it in between.
  if (g) geometry_add_ref(g);
  if (a->geometry) geometry_destroy(a->geometry);
  a->geometry = g;
  // With keep set, the current sphere stays. Otherwise morph target 0's sphere is taken, and a
  // framed Atomic in a world marks its frame dirty.
  if (!keep && g && g->numMorphTargets > 0) {
    a->boundingSphere = g->morphTargets[0].boundingSphere;
    if (a->object.frame && world_of_atomic(a)) frame_mark_dirty(a->object.frame);
  }
  return a;
}

// Recomputes when the sphere is stale or the frame hierarchy's root has a local-to-world sync
// pending. When the matrix is not orthonormal, the radius is scaled by the square root of the
// largest squared axis length; axes of lengths 2, 1 and 3 give m = 9 and a radius times 3. Without
// a frame, the world sphere is simply the local one.
const Sphere* atomic_world_bounding_sphere(Atomic* a) {
  refresh_bounding_sphere(a);
  Frame* f = a->object.frame;
  const bool dirty = f && (f->root->privateFlags & kFrameHierarchySyncLtm);
  if ((a->object.privateFlags & kAtomicWorldSphereStale) || dirty) {
    if (f) {
      const Matrix* ltm = frame_get_ltm(f);
      g_transformPoints(&a->worldBoundingSphere.center, &a->boundingSphere.center, 1, ltm);
      float radius = a->boundingSphere.radius;
      if ((ltm->flags & kMatrixOrthonormal) != kMatrixOrthonormal) {
        float m = dot(ltm->right, ltm->right);
        const float u = dot(ltm->up, ltm->up), t = dot(ltm->at, ltm->at);
        m = u > m ? u : m;
        m = t > m ? t : m;
        radius *= table_sqrt(m);
      }
      a->worldBoundingSphere.radius = radius;
    } else {
      a->worldBoundingSphere = a->boundingSphere;
    }
    a->object.privateFlags &= static_cast<std::uint8_t>(~kAtomicWorldSphereStale);
  }
  return &a->worldBoundingSphere;
}

float atomic_distance(Atomic* a, Camera* c) {
  // Any camera other than the last one begun is replaced by the engine's current camera.
  if (c != g_cameras.lastBegun) c = static_cast<Camera*>(g_engine->currentCamera);
  // The 10000 result stands for "no distance" when either side has nothing to measure from.
  if (!c || !c->object.frame || !a->object.frame) return 10000.0f;
  refresh_bounding_sphere(a);
  const Matrix* ltm = frame_get_ltm(a->object.frame);
  V3d centre, s;
  // A unit-length diagonal: its transformed length measures how the frame's matrix scales the
  // radius. A uniform scale of 2 gives length 2 and doubles the radius.
  const V3d diagonal{0.57735f, 0.57735f, 0.57735f};
  g_transformPoints(&centre, &a->boundingSphere.center, 1, ltm);
  g_transformVectors(&s, &diagonal, 1, ltm);
  const V3d eye = frame_get_ltm(c->object.frame)->pos;
  // The distance from the eye to the sphere's surface: centre distance minus the scaled radius. It
  // can be negative when the eye is inside the sphere.
  return v3d_length(sub(centre, eye)) - v3d_length(s) * a->boundingSphere.radius;
}

}  // namespace rw
