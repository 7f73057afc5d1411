// Sorting a Geometry by material: a copy in which every Material's triangles
// use one range of vertices of their own, and the test for that property.
#include <algorithm>
#include <cstring>

#include "engine/error.h"
#include "engine/memory.h"
#include "geometry/geometry.h"
#include "geometry/geometry_module.h"

namespace rw {
namespace {

// One triangle corner keyed by material and old vertex; triangle and corner say where the new
// index is written back. Sorting by (material, vertex) puts every use of a vertex by one material
// next to each other, so each run becomes one new vertex.
struct Corner {
  std::int16_t material;
  std::uint16_t vertex;
  std::int32_t triangle;
  std::int32_t corner;
};

// A zero count asks for one element, so a null result always means the allocation failed, and the
// error is then already set.
template <class T>
T* alloc_array(std::size_t count) {
  auto* p = static_cast<T*>(mem_alloc(sizeof(T) * (count ? count : 1)));
  if (!p) error_set(kGeometryErrorPlugin, kErrNoMemory);
  return p;
}

// Copies what the new vertex `to` stands for: the old vertex `from`.
void copy_vertex(Geometry* dst, const Geometry* src, std::int32_t to, std::int32_t from) {
  // Walks the source's morph targets in step with the destination's, so the destination must
  // already have at least as many; an array is copied only where both sides have it.
  for (std::int32_t i = 0; i < src->numMorphTargets; ++i) {
    const MorphTarget& s = src->morphTargets[i];
    MorphTarget& d = dst->morphTargets[i];
    if (s.vertices && d.vertices) d.vertices[to] = s.vertices[from];
    if (s.normals && d.normals) d.normals[to] = s.normals[from];
  }
  if (src->preLitLum && dst->preLitLum) dst->preLitLum[to] = src->preLitLum[from];
  // Only as many texture coordinate sets as both Geometries have are copied.
  for (std::int32_t k = 0; k < src->numTexCoordSets && k < dst->numTexCoordSets; ++k) {
    dst->texCoords[k][to] = src->texCoords[k][from];
  }
}

// Fills the sorted copy; false when it must be given up.
bool fill(Geometry* out, const Geometry* g, const Corner* corners, std::size_t numCorners, std::uint16_t* map,
          GeometrySortCallback callback) {
  // Locked before any array is written and unlocked as the very last step; the unlock's result
  // decides whether the fill succeeded.
  geometry_lock(out, kLockAll);
  // Starts at -1 so the first run's pre-increment gives new vertex 0.
  std::int32_t next = -1;
  for (std::size_t i = 0; i < numCorners; ++i) {
    const Corner& c = corners[i];
    // Same run test as the counting loop in geometry_sort_by_material, so next ends at numVertices
    // - 1 and map gets exactly numVertices entries. For example, (0,1,2) with material 0 and
    // (1,2,3) with material 1 make six new vertices, and old vertices 1 and 2 are each used twice.
    if (i == 0 || c.material != corners[i - 1].material || c.vertex != corners[i - 1].vertex) {
      map[++next] = c.vertex;
    }
    // Triangles keep their places; only their indices and material change, and matIndex is written
    // with the same value by each of the three corners.
    Triangle& t = out->triangles[c.triangle];
    t.vertIndex[c.corner] = static_cast<std::uint16_t>(next);
    t.matIndex = c.material;
  }
  // Must come before copy_vertex, which indexes out's morph targets up to g's count.
  if (g->numMorphTargets > 1 && !geometry_add_morph_targets(out, g->numMorphTargets - 1)) return false;
  // map[v] is the old vertex that new vertex v stands for.
  for (std::int32_t v = 0; v < out->numVertices; ++v) copy_vertex(out, g, v, map[v]);
  for (std::int32_t i = 0; i < out->numMorphTargets; ++i) {
    // The spheres are recomputed from the copied positions, not taken from g.
    out->morphTargets[i].boundingSphere = morph_target_bounding_sphere(&out->morphTargets[i]);
  }
  out->surface = g->surface;
  // The material list is copied so that the matIndex values copied above still name the same
  // Materials.
  if (!material_list_copy(&out->matList, &g->matList)) return false;
  // Through the copy callbacks: an extension owning memory through a pointer
  // must not end up shared by both Geometries (it would be freed twice).
  registry_copy(&g_geometryRegistry, out, g);
  // The callback receives map (new vertex to old) and its length, so the host can rebuild its own
  // per-vertex data in the new order.
  if (callback) callback(const_cast<Geometry*>(g), out, map, out->numVertices);
  return geometry_unlock(out) != nullptr;
}

}  // namespace

// Returns a new Geometry and leaves g as it is; a native Geometry or one without triangles is
// refused with kErrInvalidValue.
Geometry* geometry_sort_by_material(const Geometry* g, GeometrySortCallback callback) {
  if ((g->flags & kGeometryNative) || !g->triangles) {
    error_set(kGeometryErrorPlugin, kErrInvalidValue);
    return nullptr;
  }
  const std::size_t numCorners = 3 * static_cast<std::size_t>(g->numTriangles);
  Corner* corners = alloc_array<Corner>(numCorners);
  if (!corners) return nullptr;
  for (std::int32_t t = 0; t < g->numTriangles; ++t) {
    for (std::int32_t k = 0; k < 3; ++k) {
      const std::uint16_t v = g->triangles[t].vertIndex[k];
      if (v >= g->numVertices) {
        // The copy would read outside the vertex arrays.
        mem_free(corners);
        error_set(kGeometryErrorPlugin, kErrInvalidValue);
        return nullptr;
      }
      corners[3 * static_cast<std::size_t>(t) + static_cast<std::size_t>(k)] = {g->triangles[t].matIndex, v, t, k};
    }
  }
  // The comparator ignores triangle and corner, so corners with an equal key may end up in any
  // order; every corner of a run still gets the same new vertex.
  std::sort(corners, corners + numCorners, [](const Corner& a, const Corner& b) {
    return a.material != b.material ? a.material < b.material : a.vertex < b.vertex;
  });
  // The number of distinct (material, vertex) pairs is the new vertex count.
  std::int32_t numVertices = 0;
  for (std::size_t i = 0; i < numCorners; ++i) {
    if (i == 0 || corners[i].material != corners[i - 1].material || corners[i].vertex != corners[i - 1].vertex) {
      ++numVertices;
    }
  }
  // The set count is put into bits 16 and up of the flags, so out gets as many texture coordinate
  // sets as g.
  Geometry* out =
      geometry_create(numVertices, g->numTriangles, g->flags | (static_cast<std::uint32_t>(g->numTexCoordSets) << 16));
  std::uint16_t* map = out ? alloc_array<std::uint16_t>(static_cast<std::size_t>(numVertices)) : nullptr;
  // Short-circuits: fill runs only when both out and map exist.
  const bool ok = map && fill(out, g, corners, numCorners, map, callback);
  mem_free(map);
  mem_free(corners);
  // corners and map are freed on every path past this point; a partly filled out is destroyed.
  if (!ok) {
    if (out) geometry_destroy(out);
    return nullptr;
  }
  return out;
}

// Adds up, for each material, the span from its lowest to its highest vertex index and accepts
// when the total fits in numVertices. A native Geometry, an empty material list or a Geometry
// without triangles passes.
bool geometry_is_correctly_sorted(const Geometry* g) {
  if (g->flags & kGeometryNative) return true;
  const std::int32_t count = g->matList.count;
  if (count == 0 || !g->triangles) return true;
  struct Range {
    std::int32_t lo, hi;
  };
  Range* ranges = alloc_array<Range>(static_cast<std::size_t>(count));
  if (!ranges) return false;
  // lo starts above any 16-bit index and hi at -1, which marks a material no triangle uses.
  for (std::int32_t m = 0; m < count; ++m) ranges[m] = {0x10000, -1};
  for (std::int32_t t = 0; t < g->numTriangles; ++t) {
    const Triangle& tri = g->triangles[t];
    // A matIndex outside the list, such as -1, is not counted.
    if (tri.matIndex < 0 || tri.matIndex >= count) continue;
    Range& r = ranges[tri.matIndex];
    for (std::uint16_t v : tri.vertIndex) {
      r.lo = std::min<std::int32_t>(r.lo, v);
      r.hi = std::max<std::int32_t>(r.hi, v);
    }
  }
  // 64-bit so that many wide spans cannot overflow. Two materials each spanning 0..5 of 6 vertices
  // sum to 12 > 6 and fail; spans 0..2 and 3..5 sum to 6 and pass.
  std::int64_t span = 0;
  for (std::int32_t m = 0; m < count; ++m) {
    if (ranges[m].hi >= 0) span += ranges[m].hi - ranges[m].lo + 1;
  }
  mem_free(ranges);
  return span <= g->numVertices;
}

}  // namespace rw
