// The collision extension (0x11D) wired into the engine: the intersection
// stamp on the engine and on Atomics, the collision data of Geometries and
// world sectors, and the exact test of an Atomic's triangles.
#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/memory.h"
#include "scene/collision.h"
#include "scene/world.h"

namespace rw {
namespace {

// g_slot holds the engine-level stamp; the offsets stay at -1 until registration succeeds.
ModuleSlot g_slot;
std::int32_t g_atomicOffset = -1, g_geometryOffset = -1, g_sectorOffset = -1;

// Zeroes the int32 stamp at offset; it also serves as the module's open, clearing the engine's
// stamp.
void* stamp_construct(void* object, std::int32_t offset, std::int32_t) {
  *reinterpret_cast<std::int32_t*>(static_cast<std::uint8_t*>(object) + offset) = 0;
  return object;
}
// A clone has not been tested by any query yet.
void* stamp_copy(void* dst, const void*, std::int32_t offset, std::int32_t size) {
  return stamp_construct(dst, offset, size);
}

// Matches collision_geometry_extension_read, but map entries are checked against the sector's
// triangle count.
Stream* sector_read(Stream* s, std::int32_t length, void* object, std::int32_t offset, std::int32_t) {
  CollisionData* d = nullptr;
  if (!collision_data_read(s, length, static_cast<const WorldSector*>(object)->numTriangles, &d)) return nullptr;
  if (!d) return s;
  collision_data_release(collision_extension_data(object, offset));
  std::memcpy(static_cast<std::uint8_t*>(object) + offset, &d, sizeof d);
  return s;
}

// Atomics and Geometries get the extension only when the engine and the
// sectors have theirs, so that a stamp always has its counterpart.
bool collision_register() {
  // Sectors come first; if they or the engine slot fail, Atomics and Geometries are never
  // registered.
  g_sectorOffset = registry_register(&g_sectorRegistry, sizeof(CollisionData*), kCollisionExtensionId,
                                     collision_extension_construct, collision_extension_destruct,
                                     collision_extension_copy);
  if (g_slot.offset < 0 || g_sectorOffset < 0) return false;
  registry_set_stream(&g_sectorRegistry, kCollisionExtensionId, sector_read, collision_extension_write,
                      collision_extension_size);
  // The stamp is a plain int32, so no destructor is given.
  g_atomicOffset = registry_register(&g_atomicRegistry, sizeof(std::int32_t), kCollisionExtensionId, stamp_construct,
                                     nullptr, stamp_copy);
  g_geometryOffset = registry_register(&g_geometryRegistry, sizeof(CollisionData*), kCollisionExtensionId,
                                       collision_extension_construct, collision_extension_destruct,
                                       collision_extension_copy);
  registry_set_stream(&g_geometryRegistry, kCollisionExtensionId, collision_geometry_extension_read,
                      collision_extension_write, collision_extension_size);
  // True only when the Atomic and Geometry registrations also succeeded.
  return g_atomicOffset >= 0 && g_geometryOffset >= 0;
}

// After termination collision_atomic_stamp returns null again.
void collision_terminated() { g_atomicOffset = g_geometryOffset = g_sectorOffset = -1; }

struct Nearest {
  bool hit;
  float distance;
};

// Keeps the smallest distance seen and always returns true, so the query visits every hit.
bool keep_nearest(const CollisionTriangle*, float distance, void* data) {
  auto* n = static_cast<Nearest*>(data);
  if (!n->hit || distance < n->distance) n->distance = distance;
  n->hit = true;
  return true;
}

}  // namespace

const ModuleDescriptor kCollisionModule = {
    .id = static_cast<std::int32_t>(kCollisionExtensionId),
    .dataSize = sizeof(std::int32_t),
    .slot = &g_slot,
    .open = stamp_construct,
    .registerExtensions = collision_register,
    .terminated = collision_terminated,
};

std::int32_t* collision_engine_stamp() { return module_data<std::int32_t>(g_slot); }
std::int32_t* collision_atomic_stamp(Atomic* a) {
  // Null while the Atomic extension is not registered.
  return g_atomicOffset < 0 ? nullptr : reinterpret_cast<std::int32_t*>(reinterpret_cast<std::uint8_t*>(a) + g_atomicOffset);
}

// Returns -1 after recording an error, 0 for no hit and 1 for a hit, with the nearest distance
// that the queries report.
std::int32_t atomic_check_intersection(Atomic* a, const Intersection* record, float* distance) {
  *distance = 0.0f;
  Sphere sphere{};
  // A line needs no sphere; an Atomic record uses the other Atomic's world bounding sphere.
  switch (record->type) {
    case kIntersectLine:
      break;
    case kIntersectSphere:
      sphere = record->t.sphere;
      break;
    case kIntersectAtomic:
      if (!record->t.atomic) {
        error_set(kCollisionErrorPlugin, kErrNullArgument);
        return -1;
      }
      sphere = *atomic_world_bounding_sphere(record->t.atomic);
      break;
    default:
      error_set(kCollisionErrorPlugin, 0);
      return -1;
  }
  const Geometry* g = a->geometry;
  // A Geometry with no morph target or no triangles is a plain miss, with no error recorded.
  if (!g || g->numMorphTargets < 1 || g->numTriangles < 1) return 0;

  Matrix inverse;
  if (a->object.frame) {
    // The inverse of the frame's world matrix carries the query into the Geometry's space; without
    // a frame the query is used as given.
    matrix_invert(&inverse, frame_get_ltm(a->object.frame));
  } else {
    matrix_set_identity(&inverse);
  }

  // Positions: the one target, or the interpolator's morph between two.
  const std::int32_t n = g->numMorphTargets;
  const V3d* positions = g->morphTargets[0].vertices;
  V3d* scratch = nullptr;
  if (n > 1) {
    const Interpolator& ip = a->interpolator;
    const bool valid = ip.startMorph >= 0 && ip.startMorph < n && ip.endMorph >= 0 && ip.endMorph < n;
    // Two valid, distinct targets are blended into scratch using position * recipTime as the
    // factor.
    if (valid && ip.startMorph != ip.endMorph) {
      scratch = static_cast<V3d*>(mem_alloc(sizeof(V3d) * static_cast<std::size_t>(g->numVertices)));
      if (!scratch) {
        error_set(0, kErrNoMemory);
        return -1;
      }
      collision_interpolate_positions(scratch, g->morphTargets[ip.startMorph].vertices,
                                      g->morphTargets[ip.endMorph].vertices, g->numVertices,
                                      ip.position * ip.recipTime);
      positions = scratch;
    } else {
      // Equal targets use the start target; invalid indices fall back to target 0.
      positions = g->morphTargets[valid ? ip.startMorph : 0].vertices;
    }
  }
  // The tree indexes the triangles of the stored positions only.
  const CollisionData* data = n == 1 && g_geometryOffset >= 0 ? collision_extension_data(g, g_geometryOffset) : nullptr;
  const CollisionMesh mesh{g->triangles, g->numTriangles, positions, g->numVertices};

  Nearest nearest{false, 0.0f};
  // A target without vertices runs no query and ends as a miss.
  if (positions) {
    if (record->type == kIntersectLine) {
      V3d ends[2];
      g_transformPoints(ends, &record->t.line.start, 2, &inverse);
      collision_query_line(mesh, ends[0], ends[1], data, keep_nearest, &nearest);
    } else {
      Sphere local;
      g_transformPoints(&local.center, &sphere.center, 1, &inverse);
      // The radius is scaled by the length of the inverse's at axis: for a frame scaled by 2 that
      // length is 0.5, so a radius of 4 becomes 2.
      local.radius = sphere.radius * table_sqrt(dot(inverse.at, inverse.at));
      collision_query_sphere(mesh, local, data, keep_nearest, &nearest);
    }
  }
  // Freed only after the query that reads it has finished.
  if (scratch) mem_free(scratch);
  *distance = nearest.hit ? nearest.distance : 0.0f;
  return nearest.hit ? 1 : 0;
}

}  // namespace rw
