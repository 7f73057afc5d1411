// The World module (0x509): the FreeLists of Atomics, Clumps and ties, the
// World data each scene object carries, the sector tree, the re-tying sync
// callbacks, rendering for a Camera and the visible-Clump iteration.
#include "scene/world.h"

#include <cstring>
#include <initializer_list>

#include "engine/arena.h"
#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "engine/memory.h"

namespace rw {

// Each registry's currentSize is the record's own size plus every extension registered on it.
// world_register starts these four at the bare record size, and freelist and block sizes are read
// from currentSize afterwards.
PluginRegistry g_atomicRegistry{};
PluginRegistry g_clumpRegistry{};
PluginRegistry g_worldRegistry{};
PluginRegistry g_sectorRegistry{};
Atomic* (*g_atomicPipelineRender)(Atomic* atomic) = nullptr;

namespace {

// The number of slots a Camera's visible-sector array gains each time it fills. For example, an
// array of 50 grows to 100 when the 51st sector arrives.
constexpr std::int32_t kVisibleGrowth = 50;

// The per-instance data filled by world_module_open. The Atomic and Clump lists are sized from
// their registries at open time, so the extensions registered before then fit in each block. The
// two Tie lists hold the records that bind objects to sectors.
struct WorldModule {
  FreeList* atomics;
  FreeList* clumps;
  FreeList* atomicTies;
  FreeList* lightTies;
};

// What the World keeps on each kind of object (extension 0x509).
struct ObjectWorldData {
  // The World the object is in, or null while outside one.
  World* world;
  // The object's sync callback from before the World replaced it. The World's sync calls it first,
  // so the object's own work still runs.
  FrameObject* (*sync)(FrameObject* object);
  ObjectLink worldLink;  // Lights: in the World's local or global list
};
struct CameraWorldData {
  // A mem_realloc'ed array with room for capacity entries. Its first used entries are the sectors
  // found visible at the last sync. It is freed and zeroed when the Camera leaves its World.
  WorldSector** sectors;
  std::int32_t capacity;
  std::int32_t used;
  World* world;
  // The Camera's callbacks saved at construction. The World's wrappers call them after doing their
  // own work.
  Camera* (*beginUpdate)(Camera* c);
  Camera* (*endUpdate)(Camera* c);
  FrameObject* (*sync)(FrameObject* object);
  ObjectLink worldLink;  // among the Cameras in the World
};

ModuleSlot g_slot;
// The most recently created World. It is cleared when that World is destroyed or the module
// terminates.
World* g_world = nullptr;
// The Cameras in the World, so that no Camera outlives its World's memory naming it.
ObjectLink g_worldCameras = {&g_worldCameras, &g_worldCameras};
// The byte offsets of each extension block inside its object. They stay -1 until world_register
// succeeds, and because ext answers null for a negative offset, the accessors below return null
// before registration.
std::int32_t g_cameraOffset = -1, g_atomicOffset = -1, g_clumpOffset = -1, g_lightOffset = -1;

// This is null when the module is not open, so callers test it before use.
WorldModule* module() { return module_data<WorldModule>(g_slot); }

template <class T>
T* ext(const void* object, std::int32_t offset) {
  // A null object or an unregistered offset yields null instead of a pointer into the object.
  if (!object || offset < 0) return nullptr;
  return reinterpret_cast<T*>(const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(object)) + offset);
}
CameraWorldData* camera_data(const Camera* c) { return ext<CameraWorldData>(c, g_cameraOffset); }
ObjectWorldData* atomic_data(const Atomic* a) { return ext<ObjectWorldData>(a, g_atomicOffset); }
ObjectWorldData* light_data(const Light* l) { return ext<ObjectWorldData>(l, g_lightOffset); }
World** clump_world(const Clump* c) { return ext<World*>(c, g_clumpOffset); }

// Steps back from an embedded objectLink to the Tie that holds it. The link must belong to a Tie.
Tie* tie_of_object_link(ObjectLink* l) {
  return reinterpret_cast<Tie*>(reinterpret_cast<std::uint8_t*>(l) - offsetof(Tie, objectLink));
}
Tie* tie_of_sector_link(ObjectLink* l) {
  return reinterpret_cast<Tie*>(reinterpret_cast<std::uint8_t*>(l) - offsetof(Tie, sectorLink));
}
// Uses the Light's worldLinks as the head of its list of Ties.
ObjectLink* light_ties(Light* l) { return reinterpret_cast<ObjectLink*>(&l->worldLinks); }

// Repeatedly takes the first Tie on the object's list and unlinks it from its sector as well, so
// the sector and object lists stay in step. The loop ends because each removal shortens the list.
// With a null list the Ties are unlinked but not returned to any free list.
void untie_all(ObjectLink* head, FreeList* list) {
  while (head->next != head) {
    Tie* t = tie_of_object_link(head->next);
    link_remove(&t->sectorLink);
    link_remove(&t->objectLink);
    if (list) freelist_free(list, t);
  }
}

// Ties the Atomic to every sector reached by the cube around its world bounding sphere. For
// example, centre (0,0,0) and radius 2 give max (2,2,2) and min (-2,-2,-2). If a Tie cannot be
// allocated, only that sector is skipped. Atomics flagged for collision testing go on the sector's
// collisionAtomics list, and all others go on atomics.
void tie_atomic(Atomic* a, World* w) {
  const Sphere* s = atomic_world_bounding_sphere(a);
  const V3d r{s->radius, s->radius, s->radius};
  const V3d max = add(s->center, r), min = sub(s->center, r);
  for_sectors_in_box(w->root, max, min, [&](WorldSector* sector) {
    auto* t = static_cast<Tie*>(freelist_alloc(module()->atomicTies));
    if (!t) return;
    t->object = a;
    t->sector = sector;
    link_insert_head(a->object.flags & kAtomicCollisionTest ? &sector->collisionAtomics : &sector->atomics,
                     &t->sectorLink);
    link_insert_head(&a->ties, &t->objectLink);
  });
}

// Ties the Light the same way, using the cube around its frame's world position with the Light's
// radius as the half-width.
void tie_light(Light* l, World* w) {
  const Matrix* ltm = frame_get_ltm(l->object.frame);
  const V3d r{l->radius, l->radius, l->radius};
  const V3d max = add(ltm->pos, r), min = sub(ltm->pos, r);
  for_sectors_in_box(w->root, max, min, [&](WorldSector* sector) {
    auto* t = static_cast<Tie*>(freelist_alloc(module()->lightTies));
    if (!t) return;
    t->object = l;
    t->sector = sector;
    link_insert_head(&sector->lights, &t->sectorLink);
    link_insert_head(light_ties(l), &t->objectLink);
  });
}

// Runs the saved sync, then, if the Atomic is in a World, drops all of its Ties and builds them
// again. This lets the Ties follow the bounding sphere after a move.
FrameObject* atomic_world_sync(FrameObject* object) {
  auto* a = reinterpret_cast<Atomic*>(object);
  ObjectWorldData* d = atomic_data(a);
  if (d->sync) d->sync(object);
  if (d->world && module()) {
    untie_all(&a->ties, module()->atomicTies);
    tie_atomic(a, d->world);
  }
  return object;
}

// Re-ties the Light only when it has a frame and its subtype is kLightPoint or above. Lower
// subtypes sit on the World's global list and never hold Ties.
FrameObject* light_world_sync(FrameObject* object) {
  auto* l = reinterpret_cast<Light*>(object);
  ObjectWorldData* d = light_data(l);
  if (d->sync) d->sync(object);
  if (d->world && l->object.frame && l->object.subtype >= kLightPoint && module()) {
    untie_all(light_ties(l), module()->lightTies);
    tie_light(l, d->world);
  }
  return object;
}

bool box_outside_plane(const FrustumPlane& p, const V3d box[2]) {
  // The corner that lies furthest against the outward normal.
  const V3d nearest{box[p.sign[0]].x, box[p.sign[1]].y, box[p.sign[2]].z};
  // If even this corner lies on the positive side of the plane, the whole box is outside.
  return dot(p.normal, nearest) - p.distance > 0.0f;
}

// Walks the sector tree using the Camera's frustumBox (box[0] is the maximum, box[1] the minimum).
// At a node, the left subtree is visited when the box's low edge lies below leftLimit, and the
// right when its high edge lies above rightLimit, so a box spanning the split visits both. A
// sector not outside any frustum plane is appended to the visible list.
void list_visible(Camera* c, CameraWorldData* d, void* node) {
  auto* n = static_cast<PlaneNode*>(node);
  if (n->axis < 0) {
    auto* s = static_cast<WorldSector*>(node);
    for (const FrustumPlane& p : c->frustumPlanes)
      if (box_outside_plane(p, s->box)) return;
    // For example, with capacity 50 and used 50, the array is reallocated to 100 slots before the
    // sector is stored.
    if (d->used == d->capacity) {
      const std::int32_t grown = d->capacity + kVisibleGrowth;
      auto* bigger = static_cast<WorldSector**>(mem_realloc(d->sectors, sizeof(WorldSector*) * grown));
      // Only this sector is dropped. The rest of the walk continues and may try to grow the array
      // again.
      if (!bigger) {
        error_set(0, kErrNoMemory);
        return;  // keeps the list built so far
      }
      d->sectors = bigger;
      d->capacity = grown;
    }
    d->sectors[d->used++] = s;
    return;
  }
  const V3d& max = c->frustumBox[0];
  const V3d& min = c->frustumBox[1];
  const float lo = n->axis == 0 ? min.x : n->axis == 1 ? min.y : min.z;
  const float hi = n->axis == 0 ? max.x : n->axis == 1 ? max.y : max.z;
  if (lo < n->leftLimit) list_visible(c, d, n->left);
  if (hi > n->rightLimit) list_visible(c, d, n->right);
}

// Rebuilds the visible list on every sync. Setting used to 0 keeps the array and its capacity for
// reuse.
FrameObject* camera_world_sync(FrameObject* object) {
  auto* c = reinterpret_cast<Camera*>(object);
  CameraWorldData* d = camera_data(c);
  if (d->sync) d->sync(object);
  if (d->world && c->object.frame) {
    // Resets the count so the walk refills the list from the start.
    d->used = 0;
    list_visible(c, d, d->world->root);
  }
  return object;
}

// While the Camera is in a World, makes that World current and advances renderFrame. This gives
// world_render a stamp that no Atomic carries yet during this update.
Camera* camera_world_begin_update(Camera* c) {
  CameraWorldData* d = camera_data(c);
  if (d->world) {
    g_engine->currentWorld = d->world;
    ++g_engine->renderFrame;
  }
  return d->beginUpdate(c);
}

// Clears the current World whether or not the Camera was in one.
Camera* camera_world_end_update(Camera* c) {
  CameraWorldData* d = camera_data(c);
  g_engine->currentWorld = nullptr;
  return d->endUpdate(c);
}

// Saves the Camera's callbacks into the extension before installing the wrappers. If the order
// were reversed, the wrappers would be saved and would call themselves.
void* camera_construct(void* object, std::int32_t offset, std::int32_t) {
  auto* c = static_cast<Camera*>(object);
  auto* d = ext<CameraWorldData>(c, offset);
  *d = {nullptr, 0, 0, nullptr, c->beginUpdate, c->endUpdate, c->object.sync, {}};
  link_init(&d->worldLink);
  c->beginUpdate = camera_world_begin_update;
  c->endUpdate = camera_world_end_update;
  c->object.sync = camera_world_sync;
  return object;
}
// Takes a Camera that is still in a World out of it, which frees its visible-sector array and
// unlinks it.
void* camera_destruct(void* object, std::int32_t offset, std::int32_t) {
  auto* d = ext<CameraWorldData>(object, offset);
  if (d->world) world_remove_camera(d->world, static_cast<Camera*>(object));
  return object;
}
// Writes nothing into the destination's extension.
void* camera_copy(void* dst, const void*, std::int32_t, std::int32_t) { return dst; }

// Starts the Atomic's renderFrame one behind the engine's counter, so it does not match the
// current stamp and is drawn at its first world_render.
void* atomic_construct(void* object, std::int32_t offset, std::int32_t) {
  auto* a = static_cast<Atomic*>(object);
  *ext<ObjectWorldData>(a, offset) = {nullptr, a->object.sync, {}};
  a->object.sync = atomic_world_sync;
  a->renderFrame = static_cast<std::uint16_t>(g_engine->renderFrame - 1);
  return object;
}
// Unlinks every Tie. When the module is closed, the Ties are unlinked but not returned to a free
// list.
void* atomic_destruct(void* object, std::int32_t offset, std::int32_t) {
  auto* a = static_cast<Atomic*>(object);
  untie_all(&a->ties, module() ? module()->atomicTies : nullptr);
  ext<ObjectWorldData>(a, offset)->world = nullptr;
  return object;
}
void* atomic_copy(void* dst, const void*, std::int32_t, std::int32_t) { return dst; }

// Saves the previous sync callback and gives the Light an empty world link, so unlinking it later
// has no effect.
void* light_construct(void* object, std::int32_t offset, std::int32_t) {
  auto* l = static_cast<Light*>(object);
  auto* d = ext<ObjectWorldData>(l, offset);
  *d = {nullptr, l->object.sync, {}};
  link_init(&d->worldLink);
  l->object.sync = light_world_sync;
  return object;
}
void* light_destruct(void* object, std::int32_t offset, std::int32_t) {
  auto* l = static_cast<Light*>(object);
  auto* d = ext<ObjectWorldData>(l, offset);
  if (d->world) world_remove_light(d->world, l);
  return object;
}
void* light_copy(void* dst, const void*, std::int32_t, std::int32_t) { return dst; }

// A Clump starts outside any World. No destructor is registered for this extension.
void* clump_construct(void* object, std::int32_t offset, std::int32_t) {
  *ext<World*>(object, offset) = nullptr;
  return object;
}
void* clump_copy(void* dst, const void*, std::int32_t, std::int32_t) { return dst; }

// Sets the base sizes of the four registries this module owns, then adds extension blocks to
// Cameras, Atomics, Clumps and Lights. It succeeds only if all four offsets were granted.
bool world_register() {
  registry_init(&g_atomicRegistry, static_cast<std::int32_t>(sizeof(Atomic)));
  registry_init(&g_clumpRegistry, static_cast<std::int32_t>(sizeof(Clump)));
  registry_init(&g_worldRegistry, static_cast<std::int32_t>(sizeof(World)));
  registry_init(&g_sectorRegistry, static_cast<std::int32_t>(sizeof(WorldSector)));
  g_cameraOffset = registry_register(&g_cameraRegistry, sizeof(CameraWorldData), kModuleWorld, camera_construct,
                                     camera_destruct, camera_copy);
  g_atomicOffset = registry_register(&g_atomicRegistry, sizeof(ObjectWorldData), kModuleWorld, atomic_construct,
                                     atomic_destruct, atomic_copy);
  g_clumpOffset =
      registry_register(&g_clumpRegistry, sizeof(World*), kModuleWorld, clump_construct, nullptr, clump_copy);
  g_lightOffset = registry_register(&g_lightRegistry, sizeof(ObjectWorldData), kModuleWorld, light_construct,
                                    light_destruct, light_copy);
  return g_cameraOffset >= 0 && g_atomicOffset >= 0 && g_clumpOffset >= 0 && g_lightOffset >= 0;
}

// Creates the four free lists with initial counts of 20, 10, 100 and 20. If any creation fails,
// the open fails by returning null.
void* world_module_open(void* instance, std::int32_t offset, std::int32_t) {
  WorldModule* m = module_data<WorldModule>(instance, offset);
  m->atomics = freelist_create(g_atomicRegistry.currentSize, 20, alignof(Atomic));
  m->clumps = freelist_create(g_clumpRegistry.currentSize, 10, alignof(Clump));
  m->atomicTies = freelist_create(sizeof(Tie), 100, alignof(Tie));
  m->lightTies = freelist_create(sizeof(Tie), 20, alignof(Tie));
  return m->atomics && m->clumps && m->atomicTies && m->lightTies ? instance : nullptr;
}

// Destroys each list that exists and zeroes the data, so world_atomic_freelist and
// world_clump_freelist read null afterwards.
void* world_module_close(void* instance, std::int32_t offset, std::int32_t) {
  WorldModule* m = module_data<WorldModule>(instance, offset);
  for (FreeList* l : {m->atomics, m->clumps, m->atomicTies, m->lightTies})
    if (l) freelist_destroy(l);
  *m = {};
  return instance;
}

void world_destroy_content() {
  if (g_world) world_destroy(g_world);
}
void world_terminated() {
  g_world = nullptr;
  // Resets the list head only; any Camera links still pointing at it are left untouched.
  link_init(&g_worldCameras);
}

// Rounds the sector size up to a multiple of 16. For example, 100 becomes 112.
std::size_t sector_size() { return (static_cast<std::size_t>(g_sectorRegistry.currentSize) + 15) & ~std::size_t{15}; }

// Zeroes the whole padded size so the extension bytes start cleared. A type of -1 marks the node
// as a sector for tree walks, and box and tightBox both start at the given bounds.
WorldSector* init_sector(void* memory, const V3d& max, const V3d& min) {
  std::memset(memory, 0, sector_size());
  auto* s = static_cast<WorldSector*>(memory);
  s->type = -1;
  link_init(&s->collisionAtomics);
  link_init(&s->atomics);
  link_init(&s->lights);
  s->box[0] = s->tightBox[0] = max;
  s->box[1] = s->tightBox[1] = min;
  return s;
}

WorldSector* default_render_sector(WorldSector* s) { return s; }  // the World's own sectors carry no geometry

}  // namespace

const ModuleDescriptor kWorldModule = {
    .id = kModuleWorld,
    .dataSize = sizeof(WorldModule),
    .slot = &g_slot,
    .open = world_module_open,
    .close = world_module_close,
    .registerExtensions = world_register,
    .destroyContent = world_destroy_content,
    .terminated = world_terminated,
};

FreeList* world_atomic_freelist() { return module() ? module()->atomics : nullptr; }
FreeList* world_clump_freelist() { return module() ? module()->clumps : nullptr; }

World* world_current() { return g_world; }
// Each of these answers null for a null object or before the extensions are registered.
World* world_of_camera(const Camera* c) { return c && camera_data(c) ? camera_data(c)->world : nullptr; }
World* world_of_clump(const Clump* c) { return c && clump_world(c) ? *clump_world(c) : nullptr; }
World* world_of_atomic(const Atomic* a) { return a && atomic_data(a) ? atomic_data(a)->world : nullptr; }
World* world_of_light(const Light* l) { return l && light_data(l) ? light_data(l)->world : nullptr; }

// The array returned stays valid only until the next sync reallocates it or the Camera leaves its
// World, which frees it.
std::int32_t camera_visible_sectors(const Camera* c, WorldSector* const** sectors) {
  CameraWorldData* d = camera_data(c);
  *sectors = d ? d->sectors : nullptr;
  return d ? d->used : 0;
}

// Allocates a single block: the World with its extensions, rounded up to 16 bytes, followed by
// either a PlaneNode and two sectors or just one sector. For example, halfSize 10 with axis 1
// split at 2 gives a left sector spanning y -10..2 and a right sector spanning y 2..10. Both
// limits are 2, so a query box crossing y=2 reaches both sectors.
World* world_create(float halfSize, std::int32_t splitAxis, float splitAt) {
  if (!module()) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  // A splitAxis outside 0..2, such as the default -1, produces a single sector.
  const bool split = splitAxis >= 0 && splitAxis <= 2;
  const std::size_t head = (static_cast<std::size_t>(g_worldRegistry.currentSize) + 15) & ~std::size_t{15};
  const std::size_t size = head + (split ? sizeof(PlaneNode) + 2 * sector_size() : sector_size());
  auto* block = static_cast<std::uint8_t*>(mem_alloc(size));
  if (!block) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  // Only the World's part is zeroed here; init_sector clears each sector and the PlaneNode is
  // fully assigned.
  std::memset(block, 0, head);
  auto* w = reinterpret_cast<World*>(block);
  w->type = kObjectTypeWorld;
  link_init(&w->clumps);
  link_init(&w->localLights);
  link_init(&w->globalLights);
  w->box[0] = {halfSize, halfSize, halfSize};
  w->box[1] = {-halfSize, -halfSize, -halfSize};
  w->renderSector = default_render_sector;
  if (split) {
    auto* node = reinterpret_cast<PlaneNode*>(block + head);
    V3d leftMax = w->box[0], rightMin = w->box[1];
    (splitAxis == 0 ? leftMax.x : splitAxis == 1 ? leftMax.y : leftMax.z) = splitAt;
    (splitAxis == 0 ? rightMin.x : splitAxis == 1 ? rightMin.y : rightMin.z) = splitAt;
    std::uint8_t* sectors = block + head + sizeof(PlaneNode);
    *node = {splitAxis, splitAt, splitAt, init_sector(sectors, leftMax, w->box[1]),
             init_sector(sectors + sector_size(), w->box[0], rightMin)};
    w->root = node;
  } else {
    w->root = init_sector(block + head, w->box[0], w->box[1]);
  }
  // The World's and sectors' extensions have no constructor that can fail.
  registry_construct(&g_worldRegistry, w);
  // The World's own box reaches every sector, so this walk constructs the extensions of each
  // sector exactly once.
  for_sectors_in_box(w->root, w->box[0], w->box[1], [](WorldSector* s) { registry_construct(&g_sectorRegistry, s); });
  // Replaces any earlier World in g_world without destroying it.
  g_world = w;
  return w;
}

// Empties the World in this order: Clumps, then Lights from both lists, then Cameras. It then
// destructs the sectors and the World's extensions and frees the block, which also holds the tree.
// Each loop removes its first entry, and because removal unlinks that entry, the loop advances.
void world_destroy(World* w) {
  while (w->clumps.next != &w->clumps) {
    auto* c = reinterpret_cast<Clump*>(reinterpret_cast<std::uint8_t*>(w->clumps.next) - offsetof(Clump, worldLink));
    world_remove_clump(w, c);
  }
  for (ObjectLink* list : {&w->localLights, &w->globalLights}) {
    while (list->next != list) {
      auto* d = reinterpret_cast<ObjectWorldData*>(reinterpret_cast<std::uint8_t*>(list->next) -
                                                   offsetof(ObjectWorldData, worldLink));
      // Steps back from the world link to the extension, then back by the extension's offset to
      // reach the Light.
      world_remove_light(w, reinterpret_cast<Light*>(reinterpret_cast<std::uint8_t*>(d) - g_lightOffset));
    }
  }
  // This list is the module-wide g_worldCameras, and it is emptied in full here.
  while (g_worldCameras.next != &g_worldCameras) {
    auto* d = reinterpret_cast<CameraWorldData*>(reinterpret_cast<std::uint8_t*>(g_worldCameras.next) -
                                                 offsetof(CameraWorldData, worldLink));
    world_remove_camera(w, reinterpret_cast<Camera*>(reinterpret_cast<std::uint8_t*>(d) - g_cameraOffset));
  }
  for_sectors_in_box(w->root, w->box[0], w->box[1], [](WorldSector* s) { registry_destruct(&g_sectorRegistry, s); });
  registry_destruct(&g_worldRegistry, w);
  if (g_engine->currentWorld == w) g_engine->currentWorld = nullptr;
  if (g_world == w) g_world = nullptr;
  mem_free(w);
}

// A Camera already in a World leaves it first, which frees its visible list. Marking its frame
// dirty makes the next sync build the list for this World.
World* world_add_camera(World* w, Camera* c) {
  CameraWorldData* d = camera_data(c);
  if (!d) return nullptr;
  if (d->world) world_remove_camera(d->world, c);
  d->world = w;
  link_insert_head(&g_worldCameras, &d->worldLink);
  if (c->object.frame) frame_mark_dirty(c->object.frame);
  return w;
}

// Returns null when the Camera is in no World. The freed array and zeroed counts mean
// camera_visible_sectors then reports nothing.
World* world_remove_camera(World* w, Camera* c) {
  CameraWorldData* d = camera_data(c);
  if (!d || !d->world) return nullptr;
  if (d->sectors) mem_free(d->sectors);
  d->sectors = nullptr;
  d->capacity = d->used = 0;
  d->world = nullptr;
  link_remove(&d->worldLink);
  return w;
}

// Fails with kErrClumpInWorld instead of moving a Clump that is already in a World. Its Atomics
// receive the World and have their frames marked dirty, so their syncs tie them. The Clump's
// modelling matrix is optimised before its frame is marked dirty.
World* world_add_clump(World* w, Clump* c) {
  World** cw = clump_world(c);
  if (!cw) return nullptr;
  if (*cw) {
    error_set(kWorldErrorPlugin, kErrClumpInWorld);
    return nullptr;
  }
  link_insert_head(&w->clumps, &c->worldLink);
  ++w->numClumps;
  *cw = w;
  for (ObjectLink* l = c->atomics.next; l != &c->atomics; l = l->next) {
    Atomic* a = atomic_of_clump_link(l);
    atomic_data(a)->world = w;
    if (a->object.frame) frame_mark_dirty(a->object.frame);
  }
  if (c->frame) {
    matrix_optimize(&c->frame->modelling, nullptr);
    frame_mark_dirty(c->frame);
  }
  return w;
}

// Only the Atomics recorded as being in this World are untied and have their instanced data freed.
World* world_remove_clump(World* w, Clump* c) {
  World** cw = clump_world(c);
  if (!cw || !*cw) {
    error_set(kWorldErrorPlugin, kErrClumpNotInWorld);
    return nullptr;
  }
  --w->numClumps;
  link_remove(&c->worldLink);
  for (ObjectLink* l = c->atomics.next; l != &c->atomics; l = l->next) {
    Atomic* a = atomic_of_clump_link(l);
    if (atomic_data(a)->world == w) atomic_leave_world(a);
  }
  *cw = nullptr;
  return w;
}

// Frees the instanced resource first, then unlinks every Tie and clears the World.
void atomic_leave_world(Atomic* a) {
  if (a->resource) resource_free(static_cast<ResourceEntry*>(a->resource));
  untie_all(&a->ties, module() ? module()->atomicTies : nullptr);
  atomic_data(a)->world = nullptr;
}

// A subtype of kLightPoint or above is local: it goes on localLights and its frame is marked dirty
// so its sync ties it to sectors. Lower subtypes go on globalLights and are never tied.
World* world_add_light(World* w, Light* l) {
  ObjectWorldData* d = light_data(l);
  if (!d) return nullptr;
  if (d->world) world_remove_light(d->world, l);
  d->world = w;
  if (l->object.subtype >= kLightPoint) {
    link_insert_head(&w->localLights, &d->worldLink);
    if (l->object.frame) frame_mark_dirty(l->object.frame);
  } else {
    link_insert_head(&w->globalLights, &d->worldLink);
  }
  return w;
}

// Returns null when the Light is in no World. Otherwise it unties the Light and unlinks it from
// whichever list holds it.
World* world_remove_light(World* w, Light* l) {
  ObjectWorldData* d = light_data(l);
  if (!d || !d->world) return nullptr;
  d->world = nullptr;
  untie_all(light_ties(l), module() ? module()->lightTies : nullptr);
  link_remove(&d->worldLink);
  return w;
}

// Needs a current Camera, which is set during an update. Returns true without drawing anything if
// that Camera is in another World or in none. Each visible sector may be rejected by renderSector.
// An Atomic tied to several sectors is drawn once, because its renderFrame is set to this frame's
// stamp before the frustum test.
bool world_render(World* w) {
  auto* c = static_cast<Camera*>(g_engine->currentCamera);
  if (!c) {
    error_set(0, kErrNoCameraUpdate);
    return false;
  }
  CameraWorldData* d = camera_data(c);
  if (!d || d->world != w) return true;
  const std::uint16_t stamp = g_engine->renderFrame;
  for (std::int32_t i = 0; i < d->used; ++i) {
    WorldSector* s = d->sectors[i];
    if (!w->renderSector(s)) continue;
    for (ObjectLink* list : {&s->collisionAtomics, &s->atomics}) {
      for (ObjectLink* l = list->next; l != list;) {
        // Saving the next link before the callback keeps the walk valid even if this Tie moves.
        ObjectLink* next = l->next;  // a render callback may re-tie its Atomic
        auto* a = static_cast<Atomic*>(tie_of_sector_link(l)->object);
        if ((a->object.flags & kAtomicRender) && a->renderFrame != stamp) {
          a->renderFrame = stamp;
          if (camera_frustum_test_sphere(c, atomic_world_bounding_sphere(a)) != kFrustumOutside) a->renderCallback(a);
        }
        l = next;
      }
    }
  }
  return true;
}

// Advances renderFrame to get its own stamp, then visits each Clump with an Atomic in a visible
// sector once. Atomics without a Clump are skipped, and a callback returning null ends the walk.
Camera* camera_for_all_clumps_in_frustum(Camera* c, void* data) {
  CameraWorldData* d = camera_data(c);
  if (!d || !d->world) return c;
  const std::uint16_t stamp = ++g_engine->renderFrame;
  for (std::int32_t i = 0; i < d->used; ++i) {
    WorldSector* s = d->sectors[i];
    for (ObjectLink* list : {&s->collisionAtomics, &s->atomics}) {
      for (ObjectLink* l = list->next; l != list; l = l->next) {
        Clump* clump = static_cast<Atomic*>(tie_of_sector_link(l)->object)->clump;
        if (!clump || clump->visitFrame == stamp) continue;
        clump->visitFrame = stamp;
        if (!clump->callback(clump, data)) return c;
      }
    }
  }
  return c;
}

namespace {

// Holds the state for one call of world_for_all_intersections. stamp marks the Atomics already
// tested, and stopped is set once the callback returns null.
struct Query {
  Intersection* record;
  RwWorldIntersectionCallback callback;
  void* data;
  std::int32_t stamp;
  Sphere sphere;   // types 2, 3, 5
  V3d start, unit;  // type 1
  float length;
  bool stopped;
};

// Bounding-sphere test of one Atomic; the distance the record type reports.
bool test_atomic(const Query& q, Atomic* a, float* distance) {
  const Sphere& w = *atomic_world_bounding_sphere(a);
  const float r2 = w.radius * w.radius;
  switch (q.record->type) {
    case kIntersectLine: {
      const V3d s = sub(w.center, q.start);
      const float sq = dot(s, s);
      const float t = dot(s, q.unit);
      if (r2 <= sq) {
        if (t <= 0.0f) return false;
        const float h = r2 - (sq - t * t);
        if (h < 0.0f) return false;
        if (t - q.length >= 0.0f && (t - q.length) * (t - q.length) >= h) return false;
      }
      *distance = t / q.length;
      return true;
    }
    case kIntersectBox: {
      const V3d& max = q.record->t.box.max;
      const V3d& min = q.record->t.box.min;
      float d2 = 0.0f;
      const float c[3] = {w.center.x, w.center.y, w.center.z};
      const float hi[3] = {max.x, max.y, max.z}, lo[3] = {min.x, min.y, min.z};
      for (int k = 0; k < 3; ++k) {
        // Each axis adds the centre's distance outside the box. For example, centre x 5 against a
        // box spanning x 0..3 adds 2.
        const float e = c[k] < lo[k] ? lo[k] - c[k] : c[k] > hi[k] ? c[k] - hi[k] : 0.0f;
        d2 += e * e;
      }
      if (!(d2 < r2)) return false;
      *distance = 0.0f;
      return true;
    }
    default: {
      const V3d s = sub(w.center, q.sphere.center);
      const float reach = w.radius + q.sphere.radius;
      const float d2 = dot(s, s);
      // Covers points (radius 0), spheres and Atomics: it is a hit when the centres are closer
      // than the two radii combined.
      if (!(d2 < reach * reach)) return false;
      *distance = table_sqrt(d2 / (reach * reach));
      return true;
    }
  }
}

// Skips Atomics that are not flagged for collision testing, Atomics already stamped in this query,
// and the query's own Atomic. The stamp is set before the test, so an Atomic tied to several
// sectors is tested once.
void query_sector(Query& q, WorldSector* s) {
  for (ObjectLink* list : {&s->collisionAtomics, &s->atomics}) {
    for (ObjectLink* l = list->next; l != list && !q.stopped;) {
      ObjectLink* next = l->next;
      auto* a = static_cast<Atomic*>(tie_of_sector_link(l)->object);
      // This is null when the collision extension is unregistered, in which case repeated tests
      // are not filtered.
      std::int32_t* stamp = collision_atomic_stamp(a);
      const bool skip = !(a->object.flags & kAtomicCollisionTest) || (stamp && *stamp == q.stamp) ||
                        (q.record->type == kIntersectAtomic && a == q.record->t.atomic);
      if (!skip) {
        if (stamp) *stamp = q.stamp;
        float distance = 0.0f;
        if (test_atomic(q, a, &distance) && !q.callback(q.record, s, a, distance, q.data)) q.stopped = true;
      }
      l = next;
    }
  }
}

}  // namespace

// Rejects types outside 1..5, and the Atomic type when given no Atomic. Dirty frames are synced
// first, so Ties and bounding spheres are current. It returns w whether or not the callback
// stopped the walk.
World* world_for_all_intersections(World* w, Intersection* record, RwWorldIntersectionCallback callback, void* data) {
  if (record->type < kIntersectLine || record->type > kIntersectAtomic) {
    error_set(kCollisionErrorPlugin, 0);
    return nullptr;
  }
  if (record->type == kIntersectAtomic && !record->t.atomic) {
    error_set(kCollisionErrorPlugin, kErrNullArgument);
    return nullptr;
  }
  frames_sync_dirty();
  std::int32_t* engineStamp = collision_engine_stamp();
  // The stamp is 0 when the collision extension is missing.
  Query q{record, callback, data, engineStamp ? ++*engineStamp : 0, {}, {}, {}, 0.0f, false};
  // Sectors are chosen by the box around what is tested: each Atomic is then tested exactly.
  V3d max{}, min{};
  switch (record->type) {
    case kIntersectLine: {
      const V3d& a = record->t.line.start;
      const V3d& b = record->t.line.end;
      const V3d d = sub(b, a);
      q.start = a;
      q.length = v3d_length(d);
      if (q.length == 0.0f) return w;  // a segment of no length crosses nothing
      q.unit = scale(d, 1.0f / q.length);
      // The line's box takes, on each axis, the larger and smaller of the two endpoints.
      max = {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
      min = {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
      break;
    }
    case kIntersectPoint:
      q.sphere = {record->t.point, 0.0f};
      max = min = record->t.point;
      break;
    case kIntersectBox:
      max = record->t.box.max;
      min = record->t.box.min;
      break;
    default: {
      // The query sphere is either the record's sphere or the Atomic's world bounding sphere, and
      // the query box is the cube around it.
      q.sphere = record->type == kIntersectSphere ? record->t.sphere : *atomic_world_bounding_sphere(record->t.atomic);
      const V3d r{q.sphere.radius, q.sphere.radius, q.sphere.radius};
      max = add(q.sphere.center, r);
      min = sub(q.sphere.center, r);
    }
  }
  if (record->type == kIntersectAtomic) {
    // Only the sectors the Atomic is tied to.
    Atomic* self = record->t.atomic;
    // Each Tie names one of the Atomic's sectors.
    for (ObjectLink* l = self->ties.next; l != &self->ties && !q.stopped; l = l->next)
      query_sector(q, tie_of_object_link(l)->sector);
    return w;
  }
  for_sectors_in_box(w->root, max, min, [&](WorldSector* s) {
    if (!q.stopped) query_sector(q, s);
  });
  return w;
}

}  // namespace rw

namespace rw {

namespace {
// Steps back from a world link to the extension, then to the Light.
Light* light_of_world_link(ObjectLink* l) {
  auto* d = reinterpret_cast<ObjectWorldData*>(reinterpret_cast<std::uint8_t*>(l) - offsetof(ObjectWorldData, worldLink));
  return reinterpret_cast<Light*>(reinterpret_cast<std::uint8_t*>(d) - g_lightOffset);
}
}  // namespace

// Visits the global Lights flagged kLightAtomics first. It then visits the local Lights of each
// sector the Atomic is tied to, using the new lightFrame stamp, compared as int16, so a Light seen
// in several sectors is visited once. The stamp is set even on Lights that lack the flag.
void world_atomic_lights(World* w, Atomic* a, LightVisitor visit, void* data) {
  const std::uint16_t stamp = ++g_engine->lightFrame;
  for (ObjectLink* l = w->globalLights.next; l != &w->globalLights; l = l->next) {
    Light* light = light_of_world_link(l);
    if (light->object.flags & kLightAtomics) visit(light, data);
  }
  // A local Light touching several of the Atomic's sectors is taken once.
  for (ObjectLink* t = a->ties.next; t != &a->ties; t = t->next) {
    WorldSector* s = tie_of_object_link(t)->sector;
    for (ObjectLink* l = s->lights.next; l != &s->lights; l = l->next) {
      auto* light = static_cast<Light*>(tie_of_sector_link(l)->object);
      if (light->lightingStamp == static_cast<std::int16_t>(stamp)) continue;
      light->lightingStamp = static_cast<std::int16_t>(stamp);
      if (light->object.flags & kLightAtomics) visit(light, data);
    }
  }
}

// Visits the global Lights flagged kLightWorld, then those tied to this sector, without any stamp.
void world_sector_lights(World* w, WorldSector* s, LightVisitor visit, void* data) {
  for (ObjectLink* l = w->globalLights.next; l != &w->globalLights; l = l->next) {
    Light* light = light_of_world_link(l);
    if (light->object.flags & kLightWorld) visit(light, data);
  }
  for (ObjectLink* l = s->lights.next; l != &s->lights; l = l->next) {
    auto* light = static_cast<Light*>(tie_of_sector_link(l)->object);
    if (light->object.flags & kLightWorld) visit(light, data);
  }
}

}  // namespace rw
