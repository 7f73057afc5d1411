// Collision data of Geometries and world sectors (a stored tree of triangle
// ranges over a triangle map, read from and written to extension 0x11D) and
// the exact segment and sphere tests of triangles that use it.
#pragma once

#include <cstdint>

#include "engine/plugin.h"
#include "geometry/geometry.h"
#include "scene/math.h"

namespace rw {

inline constexpr std::uint32_t kCollisionExtensionId = 0x11D;
inline constexpr std::int32_t kCollisionPendingMax = 32;  // pending children a walk keeps

enum CollisionNodeType : std::uint8_t { kCollisionLeaf = 1, kCollisionBranch = 2 };

struct CollisionBranch {
  std::uint16_t axis;  // byte offset of the coordinate in a V3d: 0, 4 or 8
  std::uint8_t leftType;
  std::uint8_t rightType;
  std::uint16_t leftIndex;
  std::uint16_t rightIndex;
  float leftLimit;   // the left region lies at or below
  float rightLimit;  // the right region lies at or above
};

struct CollisionLeaf {
  std::uint16_t count;
  std::uint16_t first;  // into the triangle map
};

static_assert(sizeof(CollisionBranch) == 16 && sizeof(CollisionLeaf) == 4);

struct CollisionTree {
  std::int32_t numLeaves;
  CollisionBranch* branches;  // numLeaves - 1; null below 2 leaves
  CollisionLeaf* leaves;
};

// One block: this record, the tree, its branches and leaves, then the map.
struct CollisionData {
  std::int32_t flags;  // kCollisionTreeInBlock
  CollisionTree* tree;
  std::int32_t numTriangles;  // map entries
  std::uint16_t* triangleMap;
};

inline constexpr std::int32_t kCollisionTreeInBlock = 1;

// One block for n leaves and m map entries, laid out and zeroed; null
// (0x80000013) when memory runs out or the counts cannot be honoured.
CollisionData* collision_data_allocate(std::int32_t numLeaves, std::int32_t numMapEntries);
void collision_data_release(CollisionData* data);

// A tree the walks can trust: every child index and type in range, every leaf
// range inside the map, every branch and leaf reached exactly once from the
// root, no more than kCollisionPendingMax branches on a path, and (when
// triangleCount >= 0) every map entry naming a triangle below it.
bool collision_data_valid(const CollisionData* data, std::int32_t triangleCount);

// The 0x11D chunk content: 0 without data, else 20 N - 8 + 4 M.
std::int32_t collision_data_size(const CollisionData* data);
Stream* collision_data_write(Stream* stream, const CollisionData* data);
// Decodes length bytes of chunk content without judging the tree; *out is
// null for length 0. False (and nothing allocated) on a short or
// inconsistent chunk.
bool collision_data_decode(Stream* stream, std::int32_t length, CollisionData** out);
// Decode, then refuse (0x80000003) a tree that collision_data_valid rejects.
bool collision_data_read(Stream* stream, std::int32_t length, std::int32_t triangleCount, CollisionData** out);

// Extension callbacks over the CollisionData* word at offset in an object.
void* collision_extension_construct(void* object, std::int32_t offset, std::int32_t size);
void* collision_extension_destruct(void* object, std::int32_t offset, std::int32_t size);
// The copy keeps no collision data: the block has one owner.
void* collision_extension_copy(void* dst, const void* src, std::int32_t offset, std::int32_t size);
std::int32_t collision_extension_size(const void* object, std::int32_t offset, std::int32_t size);
Stream* collision_extension_write(Stream* stream, std::int32_t length, const void* object, std::int32_t offset,
                                  std::int32_t size);
// For Geometries: map entries are checked against the Geometry's triangle
// count, which its struct chunk set before the extensions are read.
Stream* collision_geometry_extension_read(Stream* stream, std::int32_t length, void* object, std::int32_t offset,
                                          std::int32_t size);
CollisionData* collision_extension_data(const void* object, std::int32_t offset);

// What a hit hands to the query's callback.
struct CollisionTriangle {
  V3d normal;  // unit
  V3d point;   // the first vertex
  std::int32_t index;
  const V3d* vertices[3];
  float distance;
};

// False ends the query.
using CollisionCallback = bool (*)(const CollisionTriangle* triangle, float distance, void* data);

// The triangles a query runs over, in the Geometry's space.
struct CollisionMesh {
  const Triangle* triangles;
  std::int32_t numTriangles;
  const V3d* positions;
  std::int32_t numVertices;
};

// Segment S to E against one triangle: one-sided; distance t/det along the
// segment. The normal is written only on a hit.
bool collision_line_triangle(const V3d& start, const V3d& delta, const V3d& v0, const V3d& v1, const V3d& v2,
                             float* distance, V3d* normal);
// Sphere against one triangle: distance -D/r, the centre's signed distance
// from the plane over the radius.
bool collision_sphere_triangle(const V3d& centre, float radius, const V3d& v0, const V3d& v1, const V3d& v2,
                               float* distance, V3d* normal);

// Every triangle hit, through the tree when data is given, else in index
// order. False when the callback ended the query or the tree was found
// unusable mid-walk (0x80000003 recorded); triangles naming vertices outside
// the positions array are passed over.
bool collision_query_line(const CollisionMesh& mesh, const V3d& start, const V3d& end, const CollisionData* data,
                          CollisionCallback callback, void* callbackData);
bool collision_query_sphere(const CollisionMesh& mesh, const Sphere& sphere, const CollisionData* data,
                            CollisionCallback callback, void* callbackData);

// The positions of a morph between two targets: start + (end - start) * f.
void collision_interpolate_positions(V3d* out, const V3d* start, const V3d* end, std::int32_t count, float f);

}  // namespace rw
