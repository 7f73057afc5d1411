// Geometries with their morph targets and material-split meshes, and the
// Materials their triangles name: the records the geometry family shares with
// the pipelines and the back ends, and the operations on them.
#pragma once

#include <cstdint>

#include "engine/plugin.h"
#include "engine/rw_base.h"

struct RwTexture;

extern "C" {

typedef struct RwRGBA {
  std::uint8_t red, green, blue, alpha;
} RwRGBA;

typedef struct RwTexCoords {
  float u, v;
} RwTexCoords;

typedef struct RwSurfaceProperties {
  float ambient, specular, diffuse;
} RwSurfaceProperties;

// The host walks and writes the triangle array itself: 8 bytes each.
typedef struct RwTriangle {
  std::uint16_t vertIndex[3];
  std::int16_t matIndex;  // -1: no Material
} RwTriangle;

}  // extern "C"

static_assert(sizeof(RwRGBA) == 4 && sizeof(RwTexCoords) == 8 && sizeof(RwSurfaceProperties) == 12);
static_assert(sizeof(RwTriangle) == 8 && offsetof(RwTriangle, matIndex) == 6);

struct RwMaterial {
  RwTexture* texture;  // one reference held
  RwRGBA color;
  void* pipeline;  // reserved pointer: null at create, copied by clone
  RwSurfaceProperties surface;
  std::int16_t refCount;
  // extensions follow
};

struct RwMaterialList {
  RwMaterial** items;  // each listed Material holds one reference
  std::int32_t count;
  std::int32_t capacity;
};

struct RwMesh {
  void* indices;  // 32-bit or 16-bit entries: mesh_index_size()
  std::int32_t indexCount;
  RwMaterial* material;
};

// One block: this header, meshCount RwMesh records, then every index array.
struct RwMeshHeader {
  std::uint32_t flags;  // 0x1: each mesh is a triangle strip
  std::uint16_t meshCount;
  std::uint16_t serial;
  std::int32_t totalIndexCount;
  std::int32_t reserved;
};

struct RwGeometry;

struct RwMorphTarget {
  RwGeometry* parent;
  RwSphere boundingSphere;
  RwV3d* vertices;
  RwV3d* normals;  // null without normals (flag 0x10)
};

struct RwGeometry {
  std::uint8_t type;  // 8
  std::uint8_t pad[3];
  void* reserved;
  std::uint32_t flags;
  std::uint16_t lockFlags;
  std::int16_t refCount;
  std::int32_t numTriangles;
  std::int32_t numVertices;
  std::int32_t numMorphTargets;
  std::int32_t numTexCoordSets;
  RwMaterialList matList;
  RwTriangle* triangles;
  RwRGBA* preLitLum;
  RwTexCoords* texCoords[8];
  RwSurfaceProperties surface;
  RwMeshHeader* mesh;
  void* resource;  // the instanced data in the resource arena, or null
  RwMorphTarget* morphTargets;
  // extensions follow
};

namespace rw {

using Material = ::RwMaterial;
using MaterialList = ::RwMaterialList;
using Mesh = ::RwMesh;
using MeshHeader = ::RwMeshHeader;
using MorphTarget = ::RwMorphTarget;
using Geometry = ::RwGeometry;
using Triangle = ::RwTriangle;

inline constexpr std::uint8_t kObjectTypeGeometry = 8;

enum GeometryFlag : std::uint32_t {
  kGeometryTristrip = 0x1,
  kGeometryPositions = 0x2,
  kGeometryTextured = 0x4,
  kGeometryPrelit = 0x8,
  kGeometryNormals = 0x10,
  kGeometryLight = 0x20,
  kGeometryModulateMaterialColor = 0x40,
  kGeometryTextured2 = 0x80,
  kGeometryNative = 0x1000000,
};

enum GeometryLock : std::uint16_t {
  kLockPolygons = 0x1,
  kLockVertices = 0x2,
  kLockNormals = 0x4,
  kLockAll = 0xFFF,
  kLockAllButPolygons = 0xFFE,
};

inline constexpr std::uint32_t kMeshStrips = 0x1;

// Materials (one registry, a FreeList while the engine runs).
extern PluginRegistry g_materialRegistry;
Material* material_create();
Material* material_clone(const Material* m);
// Drops one reference; the last one releases the texture and the Material.
void material_destroy(Material* m);
Material* material_set_texture(Material* m, RwTexture* texture);

// Material chunks (0x07). Readers start behind their chunk's header, which
// the caller found; sizes are content bytes, without that header. defaults
// are the surface properties of the Geometry being read (null: 1, 1, 1), for
// material records too short to carry their own.
Material* material_stream_read(Stream* stream, const RwSurfaceProperties* defaults);
bool material_stream_write(const Material* m, Stream* stream);
std::int32_t material_stream_size(const Material* m);

// Material lists: each listed Material holds one more reference.
void material_list_init(MaterialList* list);
// Index of the new entry, or -1 (0x80000013) when the list cannot grow.
std::int32_t material_list_append(MaterialList* list, Material* m);
// Index of the Material's last occurrence, or -1.
std::int32_t material_list_find(const MaterialList* list, const Material* m);
// Into an empty list: the same items, each with one more reference.
MaterialList* material_list_copy(MaterialList* dst, const MaterialList* src);
void material_list_destroy(MaterialList* list);
// Material list chunks (0x08), framed like Material chunks. A Material listed
// again is written once and named by its earlier entry. Reading replaces the
// list's content; on failure the list is left empty and null returned.
MaterialList* material_list_stream_read(Stream* stream, MaterialList* list, const RwSurfaceProperties* defaults);
bool material_list_stream_write(const MaterialList* list, Stream* stream);
std::int32_t material_list_stream_size(const MaterialList* list);

// Meshes. Index entries are 32 bits in ombra and 16 in lucet (the back end says).
std::int32_t mesh_index_size();
inline Mesh* mesh_records(MeshHeader* h) { return reinterpret_cast<Mesh*>(h + 1); }
inline const Mesh* mesh_records(const MeshHeader* h) { return reinterpret_cast<const Mesh*>(h + 1); }
std::uint32_t mesh_index(const Mesh& mesh, std::int32_t i);
void mesh_set_index(Mesh& mesh, std::int32_t i, std::uint32_t value);
// One block for meshCount records and totalIndices entries; the records'
// index pointers are laid out by their counts once the caller has set them
// (mesh_layout_indices). Takes no serial number. Null with 0x80000013.
MeshHeader* mesh_allocate(std::int32_t meshCount, std::int32_t totalIndices, std::uint32_t flags);
// Points every record's indices behind the previous record's, in order.
void mesh_layout_indices(MeshHeader* h);
// The next serial number of the mesh module (1 after every start).
std::uint16_t mesh_take_serial();
// The shared header of a Geometry without triangles; never freed.
MeshHeader* mesh_empty();
void mesh_destroy(MeshHeader* h);

// A triangle as the mesh builders see it.
struct MeshTriangle {
  std::uint32_t vertices[3];
  Material* material;  // null for material index -1
};
// Lists, or joined strips with flag 0x1 in geometryFlags. Null (0x80000013,
// plugin id 2) when memory runs out.
MeshHeader* mesh_build(const MeshTriangle* triangles, std::int32_t count, std::uint32_t geometryFlags);

// Geometries.
extern PluginRegistry g_geometryRegistry;
Geometry* geometry_create(std::int32_t numVertices, std::int32_t numTriangles, std::uint32_t flags);
// Drops one reference; the last one frees everything the Geometry owns.
void geometry_destroy(Geometry* g);
void geometry_add_ref(Geometry* g);
Geometry* geometry_lock(Geometry* g, std::uint32_t mode);
Geometry* geometry_unlock(Geometry* g);
// Builds the mesh from the triangles and material list; false when that fails.
bool geometry_build_mesh(Geometry* g);
Geometry* geometry_set_flags(Geometry* g, std::uint32_t flags);
// Appends morph targets with zeroed arrays in one new block; false
// (0x80000013) when out of memory.
bool geometry_add_morph_targets(Geometry* g, std::int32_t count);
inline bool geometry_add_morph_target(Geometry* g) { return geometry_add_morph_targets(g, 1); }
RwSphere morph_target_bounding_sphere(const MorphTarget* t);
// Angle-weighted vertex normals of the first morph target; null without
// normals, vertices or triangles. Seamless: equal positions share one normal.
Geometry* geometry_calc_normals(Geometry* g);
Geometry* geometry_calc_normals_seamless(Geometry* g);
Geometry* geometry_transform(Geometry* g, const RwMatrix* m);
// Material index of a Material (appended when absent, -1 for null); -2 when
// the list cannot grow.
std::int32_t geometry_material_index(Geometry* g, Material* m);
Material* geometry_material_at(const Geometry* g, std::int32_t index);
using GeometrySortCallback = void (*)(Geometry* source, Geometry* sorted, std::uint16_t* vertexMap,
                                      std::int32_t numVertices);
// A new Geometry whose Materials each use one range of vertices.
Geometry* geometry_sort_by_material(const Geometry* g, GeometrySortCallback callback);
bool geometry_is_correctly_sorted(const Geometry* g);
// The host's extension (id 0xFF00). One with neither destructor nor copy
// callback holds plain values, which copies carry byte for byte.
std::int32_t geometry_register_plugin(std::int32_t size, PluginConstructor constructor, PluginDestructor destructor,
                                      PluginCopy copy);

// The geometry chunk (0x0F) with its struct, material list and extensions,
// framed like material list chunks: writing writes the chunk's header, reading
// starts behind it (found by the caller), the size is the chunk's content
// length. Any read failure destroys what was built.
Geometry* geometry_stream_read(Stream* s);
const Geometry* geometry_stream_write(const Geometry* g, Stream* s);
std::int32_t geometry_stream_size(const Geometry* g);

}  // namespace rw
