// The rw_geometry_ and rw_morph_target_ exports: null and index checks, then
// the geometry module.
#include "engine/error.h"
#include "engine/rw.h"
#include "geometry/geometry.h"
#include "geometry/geometry_module.h"

using namespace rw;

namespace {

// A triangle of the array the host holds: the Geometry's own, index in range.
bool triangle_ok(const Geometry* g, const Triangle* triangles, int index) {
  // Both the Geometry and the host's triangle array must be present. The bound comes from
  // g->numTriangles, so the array passed must hold at least that many triangles.
  if (!present(g) || !present(triangles)) return false;
  // Valid indices run from 0 to numTriangles-1. With 10 triangles, both 10 and -1 set
  // kErrInvalidValue under the geometry plugin id and fail.
  if (index < 0 || index >= g->numTriangles) {
    error_set(kGeometryErrorPlugin, kErrInvalidValue);
    return false;
  }
  return true;
}

}  // namespace

RW_EXPORT Geometry* rw_geometry_create(int numVertices, int numTriangles, int flags) {
  return geometry_create(numVertices, numTriangles, static_cast<std::uint32_t>(flags));
}

// Returns 1 whenever the Geometry is present, even though geometry_destroy only drops one
// reference and may leave the Geometry alive.
RW_EXPORT int rw_geometry_destroy(Geometry* g) {
  if (!present(g)) return 0;
  geometry_destroy(g);
  return 1;
}

// These getters answer 0 for an absent Geometry, so the result alone does not tell a null handle
// from an empty Geometry.
RW_EXPORT int rw_geometry_get_flags(Geometry* g) { return present(g) ? static_cast<int>(g->flags) : 0; }
RW_EXPORT int rw_geometry_get_num_triangles(Geometry* g) { return present(g) ? g->numTriangles : 0; }
RW_EXPORT int rw_geometry_get_num_vertices(Geometry* g) { return present(g) ? g->numVertices : 0; }
RW_EXPORT int rw_geometry_get_num_materials(Geometry* g) { return present(g) ? g->matList.count : 0; }

RW_EXPORT Geometry* rw_geometry_set_flags(Geometry* g, int flags) {
  return present(g) ? geometry_set_flags(g, static_cast<std::uint32_t>(flags)) : nullptr;
}

// Each getter hands back the Geometry's own array pointer, not a copy, and the host reads and
// writes through it. texCoords[0] and [1] are the first two of its eight sets.
RW_EXPORT Triangle* rw_geometry_get_triangles(Geometry* g) { return present(g) ? g->triangles : nullptr; }
RW_EXPORT RwRGBA* rw_geometry_get_prelight_colors(Geometry* g) { return present(g) ? g->preLitLum : nullptr; }
RW_EXPORT RwTexCoords* rw_geometry_get_vertex_tex_coords(Geometry* g) { return present(g) ? g->texCoords[0] : nullptr; }
RW_EXPORT RwTexCoords* rw_geometry_get_vertex_tex_coords2(Geometry* g) { return present(g) ? g->texCoords[1] : nullptr; }

RW_EXPORT MorphTarget* rw_geometry_get_morph_target(Geometry* g, int index) {
  if (!present(g)) return nullptr;
  // The bound is the same as for triangles: 0 to numMorphTargets-1. The result points at a record
  // inside the Geometry's morphTargets block.
  if (index < 0 || index >= g->numMorphTargets) {
    error_set(kGeometryErrorPlugin, kErrInvalidValue);
    return nullptr;
  }
  return &g->morphTargets[index];
}

RW_EXPORT Material* rw_geometry_get_material(Geometry* g, int index) {
  if (!present(g)) return nullptr;
  if (index < 0 || index >= g->matList.count) {
    error_set(kGeometryErrorPlugin, kErrInvalidValue);
    return nullptr;
  }
  // Returned without taking a new reference; the list keeps its own.
  return g->matList.items[index];
}

RW_EXPORT Geometry* rw_geometry_for_all_materials(Geometry* g, RwMaterialCallback callback, void* data) {
  if (!present(g) || !present(reinterpret_cast<void*>(callback))) return nullptr;
  // The walk stops at the first callback that returns null. The Geometry is returned either way,
  // so the result does not show whether every Material was visited.
  for (std::int32_t i = 0; i < g->matList.count; ++i) {
    if (!callback(g->matList.items[i], data)) break;
  }
  return g;
}

// Plain lock uses kLockAllButPolygons (0xFFE): everything except the triangle array.
RW_EXPORT Geometry* rw_geometry_lock(Geometry* g) { return present(g) ? geometry_lock(g, kLockAllButPolygons) : nullptr; }

RW_EXPORT Geometry* rw_geometry_lock_with_mode(Geometry* g, int mode) {
  return present(g) ? geometry_lock(g, static_cast<std::uint32_t>(mode)) : nullptr;
}

RW_EXPORT Geometry* rw_geometry_unlock(Geometry* g) { return present(g) ? geometry_unlock(g) : nullptr; }

RW_EXPORT Geometry* rw_geometry_triangle_get_vertex_indices(Geometry* g, int triangle, std::uint16_t* first,
                                                            std::uint16_t* second, std::uint16_t* third) {
  // present(g) is checked before g->triangles is read. Null output pointers are skipped, so a
  // caller may ask for only some of the three indices.
  if (!present(g) || !triangle_ok(g, g->triangles, triangle)) return nullptr;
  const Triangle& t = g->triangles[triangle];
  if (first) *first = t.vertIndex[0];
  if (second) *second = t.vertIndex[1];
  if (third) *third = t.vertIndex[2];
  return g;
}

RW_EXPORT Geometry* rw_geometry_triangle_set_vertex_indices(Geometry* g, Triangle* triangles, int triangle, int first,
                                                            int second, int third) {
  if (!triangle_ok(g, triangles, triangle)) return nullptr;
  Triangle& t = triangles[triangle];
  // Values are truncated to 16 bits, so 70000 is stored as 4464. They are not checked against
  // numVertices here.
  t.vertIndex[0] = static_cast<std::uint16_t>(first);
  t.vertIndex[1] = static_cast<std::uint16_t>(second);
  t.vertIndex[2] = static_cast<std::uint16_t>(third);
  return g;
}

RW_EXPORT Geometry* rw_geometry_triangle_set_material(Geometry* g, Triangle* triangles, int triangle, Material* m) {
  if (!triangle_ok(g, triangles, triangle)) return nullptr;
  // geometry_material_index appends a Material that is not yet listed and gives -1 for null. Only
  // -2 (the list cannot grow) fails, and it leaves the triangle unchanged.
  const std::int32_t index = geometry_material_index(g, m);
  if (index < -1) return nullptr;
  // Narrowed to the triangle's int16 field; -1 stays -1.
  triangles[triangle].matIndex = static_cast<std::int16_t>(index);
  return g;
}

RW_EXPORT Material* rw_geometry_triangle_get_material(Geometry* g, Triangle* triangles, int triangle) {
  if (!triangle_ok(g, triangles, triangle)) return nullptr;
  // matIndex is passed on as stored, -1 included; geometry_material_at decides what that yields.
  return geometry_material_at(g, triangles[triangle].matIndex);
}

RW_EXPORT Geometry* rw_geometry_calc_normals(Geometry* g) { return present(g) ? geometry_calc_normals(g) : nullptr; }

RW_EXPORT Geometry* rw_geometry_calc_normals_seamless(Geometry* g) {
  return present(g) ? geometry_calc_normals_seamless(g) : nullptr;
}

RW_EXPORT Geometry* rw_geometry_sort_by_material(Geometry* g, RwGeometrySortCallback callback) {
  return present(g) ? geometry_sort_by_material(g, callback) : nullptr;
}

RW_EXPORT int rw_geometry_is_correctly_sorted(Geometry* g) {
  // An absent Geometry counts as not sorted.
  return present(g) && geometry_is_correctly_sorted(g) ? 1 : 0;
}

RW_EXPORT Geometry* rw_geometry_transform(Geometry* g, RwMatrix* m) {
  return present(g) && present(m) ? geometry_transform(g, m) : nullptr;
}

RW_EXPORT int rw_geometry_register_plugin(int size, RwPluginConstructor constructor, RwPluginDestructor destructor,
                                          RwPluginCopy copy) {
  return geometry_register_plugin(size, constructor, destructor, copy);
}

RW_EXPORT int rw_geometry_register_plugin_stream(RwPluginStreamRead read, RwPluginStreamWrite write,
                                                 RwPluginStreamSize size) {
  // The stream callbacks attach to the host's extension id, not to the offset that
  // rw_geometry_register_plugin returned.
  return registry_set_stream(&g_geometryRegistry, kGeometryHostExtension, read, write, size);
}

RW_EXPORT RwV3d* rw_morph_target_get_vertices(MorphTarget* t) { return present(t) ? t->vertices : nullptr; }
RW_EXPORT RwV3d* rw_morph_target_get_vertex_normals(MorphTarget* t) { return present(t) ? t->normals : nullptr; }
// The result is the address inside the morph target, so writes through it change the stored
// sphere.
RW_EXPORT RwSphere* rw_morph_target_get_bounding_sphere(MorphTarget* t) {
  return present(t) ? &t->boundingSphere : nullptr;
}

RW_EXPORT MorphTarget* rw_morph_target_set_bounding_sphere(MorphTarget* t, RwSphere* sphere) {
  if (!present(t) || !present(sphere)) return nullptr;
  // Copied by value, so the caller's sphere need not outlive this call.
  t->boundingSphere = *sphere;
  return t;
}

RW_EXPORT MorphTarget* rw_morph_target_calc_bounding_sphere(MorphTarget* t) {
  if (!present(t)) return nullptr;
  // Overwrites any sphere set earlier with the computed one.
  t->boundingSphere = morph_target_bounding_sphere(t);
  return t;
}
