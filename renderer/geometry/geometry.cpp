// Geometries: one block for the record, its extensions and its vertex and
// triangle arrays, a second for the morph targets; reference counts, the
// lock protocol that drops and rebuilds the material-split mesh, bounding
// spheres and transforms.
#include <algorithm>
#include <cstring>

#include "engine/arena.h"
#include "engine/error.h"
#include "engine/memory.h"
#include "geometry/geometry.h"
#include "geometry/geometry_module.h"
#include "scene/math.h"

namespace rw {
namespace {

// Only the caller's flag bits inside these two masks are kept. The bits that describe texture sets
// are rebuilt from the set count.
constexpr std::uint32_t kKeptFlags = 0x7B;
constexpr std::uint32_t kKeptHighFlags = 0x0F000000;
// 0xFFFF vertices are accepted and 0x10000 are refused. This check runs before the sign check, so
// a negative count reports an invalid value instead.
constexpr std::int32_t kMaxVertices = 0xFFFF;
constexpr std::int32_t kMaxTexCoordSets = 8;

// A zero size asks for one byte, so a null result only means no memory, for example when
// geometry_build_mesh has zero triangles.
void* alloc(std::size_t size) {
  void* p = mem_alloc(size ? size : 1);
  if (!p) error_set(kGeometryErrorPlugin, kErrNoMemory);
  return p;
}

// Rounds up to a multiple of 8: 13 gives 16, 16 stays 16.
std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A non-zero count in bits 16 to 23 wins, so 0x00030000 gives 3 sets. Otherwise the two flag bits
// give 2, 1 or 0 sets. A count above 8 is left for geometry_create to refuse.
std::int32_t tex_coord_sets(std::uint32_t flags) {
  if (const std::int32_t c = static_cast<std::int32_t>((flags >> 16) & 0xFF)) return c;
  if (flags & kGeometryTextured2) return 2;
  return (flags & kGeometryTextured) ? 1 : 0;
}

bool is_native(const Geometry* g) { return g->flags & kGeometryNative; }

std::size_t vertex_bytes(const Geometry* g) { return sizeof(V3d) * static_cast<std::size_t>(g->numVertices); }

// Plain values move with a copy byte for byte.
void* copy_bytes(void* dst, const void* src, std::int32_t offset, std::int32_t size) {
  std::memcpy(static_cast<std::uint8_t*>(dst) + offset, static_cast<const std::uint8_t*>(src) + offset,
              static_cast<std::size_t>(size));
  return dst;
}

// The base size is the Geometry record, so every extension's offset lands after the record's own
// fields.
bool geometry_register() {
  registry_init(&g_geometryRegistry, static_cast<std::int32_t>(sizeof(Geometry)));
  return true;
}

}  // namespace

PluginRegistry g_geometryRegistry{};

// The mesh extensions (stream callbacks) register with the registry itself,
// so that they come first on it whatever other families add.
bool geometry_register_mesh_extensions();

// The registry must be initialised before the mesh extensions register on it; && keeps that order
// and stops at the first failure.
const ModuleDescriptor kGeometryModule = {
    .id = kModuleGeometry,
    .registerExtensions = [] { return geometry_register() && geometry_register_mesh_extensions(); },
    .freeScratch = geometry_free_scratch,
};

// One block holds the record and its extensions, with the registry size rounded up to 8. After it
// come the prelit colours, then one tex-coord array per set, then the triangles. Native geometries
// get the record only.
Geometry* geometry_create(std::int32_t numVertices, std::int32_t numTriangles, std::uint32_t flags) {
  if (numVertices > kMaxVertices) {
    error_set(kGeometryErrorPlugin, kErrGeometryTooManyVertices);
    return nullptr;
  }
  const std::int32_t sets = tex_coord_sets(flags);
  if (numVertices < 0 || numTriangles < 0 || sets > kMaxTexCoordSets) {
    error_set(kGeometryErrorPlugin, kErrInvalidValue);
    return nullptr;
  }
  const bool native = flags & kGeometryNative;
  const auto v = static_cast<std::size_t>(numVertices);
  const std::size_t recordSize = align8(static_cast<std::size_t>(g_geometryRegistry.currentSize));
  std::size_t size = recordSize;
  if (!native) {
    if (flags & kGeometryPrelit) size += sizeof(RwRGBA) * v;
    size += sizeof(RwTexCoords) * v * static_cast<std::size_t>(sets);
    size += sizeof(Triangle) * static_cast<std::size_t>(numTriangles);
  }
  auto* block = static_cast<std::uint8_t*>(alloc(size));
  if (!block) return nullptr;
  std::memset(block, 0, size);
  auto* g = reinterpret_cast<Geometry*>(block);
  g->type = kObjectTypeGeometry;
  // Bits 16 to 23 are not in either mask, so the set count survives only in numTexCoordSets. One
  // set sets kGeometryTextured, and two or more set kGeometryTextured2, whichever bit the caller
  // passed.
  g->flags = (flags & (kKeptFlags | kKeptHighFlags)) |
             (sets == 1 ? std::uint32_t{kGeometryTextured} : sets >= 2 ? std::uint32_t{kGeometryTextured2} : 0u);
  g->refCount = 1;
  g->numTriangles = numTriangles;
  g->numVertices = numVertices;
  g->numTexCoordSets = sets;
  g->surface = {1.0f, 1.0f, 1.0f};
  if (!native) {
    std::uint8_t* next = block + recordSize;
    if (flags & kGeometryPrelit) {
      g->preLitLum = reinterpret_cast<RwRGBA*>(next);
      next += sizeof(RwRGBA) * v;
    }
    for (std::int32_t k = 0; k < sets; ++k) {
      g->texCoords[k] = reinterpret_cast<RwTexCoords*>(next);
      next += sizeof(RwTexCoords) * v;
    }
    g->triangles = reinterpret_cast<Triangle*>(next);
    // matIndex -1 makes geometry_material_at return null, so a triangle has no material until one
    // is set.
    for (std::int32_t t = 0; t < numTriangles; ++t) g->triangles[t].matIndex = -1;
  }
  // Starts with one morph target. If that fails, only the main block exists to free. If an
  // extension constructor fails, registry_construct has already undone the ones before it, so both
  // blocks are freed.
  if (!geometry_add_morph_targets(g, 1)) {
    mem_free(block);
    return nullptr;
  }
  if (!registry_construct(&g_geometryRegistry, g)) {
    mem_free(g->morphTargets);
    mem_free(block);
    return nullptr;
  }
  return g;
}

// Rebuilds every morph target in one new block: the MorphTarget array first, then each target's
// vertex and normal arrays. Old arrays are copied and new ones zeroed. If allocation fails, g is
// left as it was; on success, pointers into the old arrays become invalid.
bool geometry_add_morph_targets(Geometry* g, std::int32_t count) {
  const std::int32_t n = g->numMorphTargets;
  const bool arrays = !is_native(g);
  const bool normals = arrays && (g->flags & kGeometryNormals);
  const auto total = static_cast<std::size_t>(n) + static_cast<std::size_t>(count);
  std::size_t size = sizeof(MorphTarget) * total;
  for (std::int32_t i = 0; i < n; ++i) {
    // Existing targets keep exactly the arrays they had, even if the flags have changed since they
    // were made.
    size += (g->morphTargets[i].vertices ? vertex_bytes(g) : 0) + (g->morphTargets[i].normals ? vertex_bytes(g) : 0);
  }
  size += static_cast<std::size_t>(count) * ((arrays ? vertex_bytes(g) : 0) + (normals ? vertex_bytes(g) : 0));
  auto* block = static_cast<std::uint8_t*>(alloc(size));
  if (!block) return false;
  std::memset(block, 0, size);
  auto* targets = reinterpret_cast<MorphTarget*>(block);
  std::uint8_t* next = block + sizeof(MorphTarget) * total;
  auto place = [&](const V3d* from, bool present) -> V3d* {
    if (!present) return nullptr;
    auto* to = reinterpret_cast<V3d*>(next);
    if (from) std::memcpy(to, from, vertex_bytes(g));
    next += vertex_bytes(g);
    return to;
  };
  for (std::int32_t i = 0; i < n; ++i) {
    const MorphTarget& old = g->morphTargets[i];
    targets[i] = {g, old.boundingSphere, nullptr, nullptr};
    targets[i].vertices = place(old.vertices, old.vertices != nullptr);
    targets[i].normals = place(old.normals, old.normals != nullptr);
  }
  // New targets get zero bounding spheres from the memset; arrays only when the geometry is not
  // native, and normals only when it has kGeometryNormals.
  for (std::size_t i = static_cast<std::size_t>(n); i < total; ++i) {
    targets[i].parent = g;
    targets[i].vertices = place(nullptr, arrays);
    targets[i].normals = place(nullptr, normals);
  }
  mem_free(g->morphTargets);
  g->morphTargets = targets;
  g->numMorphTargets = static_cast<std::int32_t>(total);
  return true;
}

void geometry_add_ref(Geometry* g) { ++g->refCount; }

// The last reference frees the resource, then runs the extension destructors while the material
// list and mesh still exist, then frees both blocks.
void geometry_destroy(Geometry* g) {
  if (--g->refCount > 0) return;
  if (g->resource) resource_free(static_cast<ResourceEntry*>(g->resource));
  registry_destruct(&g_geometryRegistry, g);
  material_list_destroy(&g->matList);
  if (g->mesh) mesh_destroy(g->mesh);
  mem_free(g->morphTargets);
  mem_free(g);
}

// Lock modes add up. Locking polygons drops the mesh, so the next unlock rebuilds it from the
// triangles.
Geometry* geometry_lock(Geometry* g, std::uint32_t mode) {
  g->lockFlags = static_cast<std::uint16_t>(g->lockFlags | mode);
  if ((mode & kLockPolygons) && g->mesh) {
    mesh_destroy(g->mesh);
    g->mesh = nullptr;
  }
  return g;
}

// The mesh is rebuilt only if absent. A failed rebuild returns null and leaves g without a mesh.
Geometry* geometry_unlock(Geometry* g) { return g->mesh || geometry_build_mesh(g) ? g : nullptr; }

Geometry* geometry_set_flags(Geometry* g, std::uint32_t flags) {
  geometry_lock(g, kLockAll);
  g->flags = flags;
  // mesh_build reads g->flags, so a mesh rebuilt at unlock follows the new flags.
  return geometry_unlock(g);
}

Material* geometry_material_at(const Geometry* g, std::int32_t index) {
  return index >= 0 && index < g->matList.count ? g->matList.items[index] : nullptr;
}

bool geometry_build_mesh(Geometry* g) {
  // A native geometry has no triangle array and builds from an empty list. Each matIndex becomes a
  // Material pointer, or null when out of range.
  const std::int32_t count = g->triangles ? g->numTriangles : 0;
  auto* list = static_cast<MeshTriangle*>(alloc(sizeof(MeshTriangle) * static_cast<std::size_t>(count)));
  if (!list) return false;
  for (std::int32_t t = 0; t < count; ++t) {
    const Triangle& tri = g->triangles[t];
    list[t] = {{tri.vertIndex[0], tri.vertIndex[1], tri.vertIndex[2]}, geometry_material_at(g, tri.matIndex)};
  }
  g->mesh = mesh_build(list, count, g->flags);
  mem_free(list);
  return g->mesh != nullptr;
}

// Returns -1 for no material, the existing index if already listed, the new index after appending,
// or -2 if appending fails.
std::int32_t geometry_material_index(Geometry* g, Material* m) {
  if (!m) return -1;
  const std::int32_t found = material_list_find(&g->matList, m);
  if (found >= 0) return found;
  const std::int32_t added = material_list_append(&g->matList, m);
  return added >= 0 ? added : -2;
}

// The centre is the middle of the bounding box, and the radius is the farthest vertex from it,
// enlarged by 0.1%. For vertices (0,0,0) and (2,0,0): centre (1,0,0), r2 = 1, radius about 1.001.
// No vertices give a zero sphere.
RwSphere morph_target_bounding_sphere(const MorphTarget* t) {
  const Geometry* g = t->parent;
  if (!t->vertices || g->numVertices <= 0) return RwSphere{};
  V3d lo = t->vertices[0], hi = t->vertices[0];
  for (std::int32_t i = 1; i < g->numVertices; ++i) {
    const V3d& p = t->vertices[i];
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const V3d centre = scale(add(lo, hi), 0.5f);
  float r2 = 0.0f;
  for (std::int32_t i = 0; i < g->numVertices; ++i) {
    const V3d d = sub(t->vertices[i], centre);
    r2 = std::max(r2, dot(d, d));
  }
  return RwSphere{centre, table_sqrt(r2) * 1.001f};
}

Geometry* geometry_transform(Geometry* g, const RwMatrix* m) {
  // Polygons are not locked, so the mesh is kept. Normals are transformed as vectors, then
  // rescaled to unit length, and each target's sphere is recomputed.
  geometry_lock(g, kLockVertices | kLockNormals);
  for (std::int32_t i = 0; i < g->numMorphTargets; ++i) {
    MorphTarget& t = g->morphTargets[i];
    if (t.vertices) g_transformPoints(t.vertices, t.vertices, g->numVertices, m);
    if (t.normals) {
      g_transformVectors(t.normals, t.normals, g->numVertices, m);
      for (std::int32_t v = 0; v < g->numVertices; ++v) {
        t.normals[v] = scale(t.normals[v], table_rsqrt(dot(t.normals[v], t.normals[v])));
      }
    }
    t.boundingSphere = morph_target_bounding_sphere(&t);
  }
  return geometry_unlock(g);
}

std::int32_t geometry_register_plugin(std::int32_t size, PluginConstructor constructor, PluginDestructor destructor,
                                      PluginCopy copy) {
  // With neither a destructor nor a copy callback, the bytes are copied as they are. Every call
  // uses the same id, so a repeat returns the first offset.
  if (!destructor && !copy) copy = copy_bytes;
  return registry_register(&g_geometryRegistry, size, kGeometryHostExtension, constructor, destructor, copy);
}

}  // namespace rw
