// The World (one sector tree around a cube), Clumps and Atomics: the records,
// the ties that bind Atomics and local Lights to the sectors they overlap,
// rendering for a Camera, visible-Clump iteration and intersection queries.
#pragma once

#include <cstdint>

#include "engine/module.h"
#include "engine/plugin.h"
#include "geometry/geometry.h"
#include "scene/camera.h"
#include "scene/frame.h"
#include "scene/light.h"
#include "scene/scene_exports.h"

namespace rw {
using WorldSector = ::RwWorldSector;

struct Interpolator {
  std::int32_t flags;  // kInterpolatorDirty | kInterpolatorSphereStale
  std::int16_t startMorph;
  std::int16_t endMorph;
  float time;
  float recipTime;  // the position's multiplier
  float position;
};

enum InterpolatorFlag : std::int32_t { kInterpolatorDirty = 0x1, kInterpolatorSphereStale = 0x2 };
enum AtomicFlag : std::uint8_t { kAtomicCollisionTest = 0x1, kAtomicRender = 0x4 };
inline constexpr std::uint8_t kAtomicWorldSphereStale = 0x1;  // private flag
inline constexpr std::uint8_t kObjectTypeAtomic = 1;
inline constexpr std::uint8_t kObjectTypeClump = 2;
inline constexpr std::uint8_t kObjectTypeWorld = 7;

// A sector-tree node starts with its axis (0, 1, 2) or, for a sector, -1.
struct PlaneNode {
  std::int32_t axis;
  float leftLimit;   // upper limit of the left subtree
  float rightLimit;  // lower limit of the right subtree
  void* left;
  void* right;
};

// One Atomic (or Light) in one sector.
struct Tie {
  ObjectLink sectorLink;
  ObjectLink objectLink;
  void* object;
  WorldSector* sector;
};

}  // namespace rw

struct RwWorldSector {
  std::int32_t type;  // -1
  void* triangles;
  void* vertices;
  void* resource;
  rw::ObjectLink collisionAtomics;  // ties of Atomics with flag 0x1
  rw::ObjectLink atomics;           // ties of the others
  rw::ObjectLink lights;
  rw::V3d box[2];       // maximum, minimum
  rw::V3d tightBox[2];
  void* mesh;
  std::int32_t numTriangles;
  std::int32_t numVertices;
  // extensions follow
};


struct RwAtomic {
  rw::FrameObject object;  // type 1
  void* resource;
  rw::Geometry* geometry;
  rw::Sphere boundingSphere;       // in the Geometry's space
  rw::Sphere worldBoundingSphere;
  RwClump* clump;
  rw::ObjectLink clumpLink;
  RwAtomicRenderCallback renderCallback;
  rw::Interpolator interpolator;
  std::uint16_t renderFrame;
  rw::ObjectLink ties;
  void* pipeline;
  // extensions follow
};

struct RwClump {
  std::uint8_t type;  // 2
  std::uint8_t pad[3];
  rw::Frame* frame;
  rw::ObjectLink atomics;
  rw::ObjectLink worldLink;
  RwClumpCallback callback;
  std::uint16_t visitFrame;
  // extensions follow
};

struct RwWorld {
  std::uint8_t type;  // 7
  std::uint8_t flags;
  std::uint8_t pad[2];
  rw::MaterialList materials;
  void* root;
  std::int32_t numClumps;
  rw::ObjectLink clumps;
  rw::ObjectLink localLights;
  rw::ObjectLink globalLights;
  rw::V3d box[2];  // maximum, minimum
  void* pipelines[3];
  rw::WorldSector* (*renderSector)(rw::WorldSector* sector);
  // the sector tree's nodes and sectors follow in the same block
};

namespace rw {

using Atomic = ::RwAtomic;
using Clump = ::RwClump;
using World = ::RwWorld;
using Intersection = ::RwIntersection;

enum IntersectionType : std::int32_t {
  kIntersectLine = 1,
  kIntersectPoint = 2,
  kIntersectSphere = 3,
  kIntersectBox = 4,
  kIntersectAtomic = 5,
};

inline constexpr std::int32_t kModuleWorld = 0x509;
inline constexpr std::uint32_t kAtomicHostExtension = 0xFF01;
inline constexpr std::int32_t kWorldErrorPlugin = 2;
inline constexpr std::int32_t kCollisionErrorPlugin = 285;
enum WorldError : std::int32_t { kErrClumpInWorld = 3, kErrClumpNotInWorld = 4, kErrAtomicWithoutFrame = 5 };

extern PluginRegistry g_atomicRegistry;
extern PluginRegistry g_clumpRegistry;
extern PluginRegistry g_worldRegistry;
extern PluginRegistry g_sectorRegistry;
extern const ModuleDescriptor kWorldModule;

// The default render callback hands the Atomic to this when it is set (the
// pipeline family fills it); until then rendering an Atomic draws nothing.
extern Atomic* (*g_atomicPipelineRender)(Atomic* atomic);
Atomic* atomic_default_render(Atomic* a);

// The library's World, or null.
World* world_current();
// Builds the World with one sector. With axis 0..2 the box is split at the
// given coordinate into two sectors (the tree of a World read from a file).
World* world_create(float halfSize, std::int32_t splitAxis = -1, float splitAt = 0.0f);
// Takes everything out of the World, frees it and forgets it.
void world_destroy(World* w);

World* world_add_camera(World* w, Camera* c);
World* world_remove_camera(World* w, Camera* c);
World* world_add_clump(World* w, Clump* c);
World* world_remove_clump(World* w, Clump* c);
World* world_add_light(World* w, Light* l);
World* world_remove_light(World* w, Light* l);
World* world_of_camera(const Camera* c);
World* world_of_clump(const Clump* c);
World* world_of_atomic(const Atomic* a);
World* world_of_light(const Light* l);
// The sectors a Camera sees, as of its last synchronisation.
std::int32_t camera_visible_sectors(const Camera* c, WorldSector* const** sectors);

bool world_render(World* w);

// The Lights of the World that light the Atomic (global ones, then the local
// ones of its sectors, each once) or the sector, in that order.
using LightVisitor = void (*)(Light* light, void* data);
void world_atomic_lights(World* w, Atomic* a, LightVisitor visit, void* data);
void world_sector_lights(World* w, WorldSector* s, LightVisitor visit, void* data);
Camera* camera_for_all_clumps_in_frustum(Camera* c, void* data);
World* world_for_all_intersections(World* w, Intersection* record, RwWorldIntersectionCallback callback, void* data);

// The sector-tree walk: every sector whose box the given box reaches.
template <class F>
void for_sectors_in_box(void* node, const V3d& max, const V3d& min, F&& f) {
  auto* n = static_cast<PlaneNode*>(node);
  if (n->axis < 0) {
    f(static_cast<WorldSector*>(node));
    return;
  }
  const float lo = n->axis == 0 ? min.x : n->axis == 1 ? min.y : min.z;
  const float hi = n->axis == 0 ? max.x : n->axis == 1 ? max.y : max.z;
  if (lo < n->leftLimit) for_sectors_in_box(n->left, max, min, f);
  if (hi > n->rightLimit) for_sectors_in_box(n->right, max, min, f);
}

// Atomics.
Atomic* atomic_create();
void atomic_destroy(Atomic* a);
Atomic* atomic_clone(const Atomic* a);
Atomic* atomic_set_frame(Atomic* a, Frame* f);
Atomic* atomic_set_geometry(Atomic* a, Geometry* g, bool keep);
const Sphere* atomic_world_bounding_sphere(Atomic* a);
float atomic_distance(Atomic* a, Camera* c);
// Unties the Atomic and frees its instanced data (it leaves its World).
void atomic_leave_world(Atomic* a);

// Clumps.
Clump* clump_create();
void clump_destroy(Clump* c);
Clump* clump_clone(Clump* c);
Clump* clump_add_atomic(Clump* c, Atomic* a);
Clump* clump_remove_atomic(Clump* c, Atomic* a);
Clump* clump_for_all_atomics(Clump* c, RwAtomicCallback callback, void* data);
Clump* clump_render(Clump* c);
Clump* clump_default_callback(Clump* c, void* data);

inline Atomic* atomic_of_clump_link(ObjectLink* l) {
  return reinterpret_cast<Atomic*>(reinterpret_cast<std::uint8_t*>(l) - offsetof(Atomic, clumpLink));
}
inline void link_init(ObjectLink* head) { head->next = head->prev = head; }
inline void link_insert_head(ObjectLink* head, ObjectLink* l) {
  l->next = head->next;
  l->prev = head;
  head->next->prev = l;
  head->next = l;
}
inline void link_remove(ObjectLink* l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
  l->next = l->prev = l;
}

// Collision (extension 0x11D): the engine's intersection stamp and the
// Atomic's; a null or unregistered extension answers null.
std::int32_t* collision_engine_stamp();
std::int32_t* collision_atomic_stamp(Atomic* a);
extern const ModuleDescriptor kCollisionModule;
// Every triangle of the Atomic's Geometry the record hits; the smallest
// distance goes to *distance (0 without a hit). -1 on error.
std::int32_t atomic_check_intersection(Atomic* a, const Intersection* record, float* distance);

}  // namespace rw

namespace rw {
// The clump chunk (0x10): its content's size, write, and read after its header.
std::int32_t clump_stream_size(Clump* c);
Clump* clump_stream_write(Clump* c, Stream* s);
Clump* clump_stream_read_content(Stream* s);
}  // namespace rw
