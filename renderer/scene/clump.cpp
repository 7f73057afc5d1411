// Clumps: groups of Atomics sharing one Frame hierarchy; the unit the host
// creates, clones, renders and destroys.
#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "scene/world.h"

namespace rw {

FreeList* world_clump_freelist();

Clump* clump_default_callback(Clump* c, void*) { return c; }

Clump* clump_create() {
  FreeList* list = world_clump_freelist();
  // Without the world's Clump free list the engine cannot make Clumps, which is reported as
  // kErrBadEngineState.
  if (!list) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  auto* c = static_cast<Clump*>(freelist_alloc(list));
  if (!c) return nullptr;
  // The whole registry size is zeroed, so plugin extension space starts at zero before the
  // constructors run.
  std::memset(c, 0, static_cast<std::size_t>(g_clumpRegistry.currentSize));
  c->type = kObjectTypeClump;
  link_init(&c->atomics);
  link_init(&c->worldLink);
  c->callback = clump_default_callback;
  // One less than the current render frame marks the Clump as not yet visited this frame. The
  // 16-bit cast wraps, so frame 0 gives 65535.
  c->visitFrame = static_cast<std::uint16_t>(g_engine->renderFrame - 1);
  if (!registry_construct(&g_clumpRegistry, c)) {
    freelist_free(list, c);
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  return c;
}

void clump_destroy(Clump* c) {
  // The Clump leaves its World first, and its extensions are destructed before its Atomics and
  // Frames go.
  if (World* w = world_of_clump(c)) world_remove_clump(w, c);
  registry_destruct(&g_clumpRegistry, c);
  // Each pass takes the head, which the removal unlinks, until the ring is empty.
  while (c->atomics.next != &c->atomics) {
    Atomic* a = atomic_of_clump_link(c->atomics.next);
    clump_remove_atomic(c, a);
    atomic_destroy(a);
  }
  if (c->frame) frame_destroy_hierarchy(c->frame);
  if (FreeList* list = world_clump_freelist()) freelist_free(list, c);
}

Clump* clump_add_atomic(Clump* c, Atomic* a) {
  // Head insertion makes iteration visit the most recently added Atomic first.
  link_insert_head(&c->atomics, &a->clumpLink);
  a->clump = c;
  return c;
}

Clump* clump_remove_atomic(Clump* c, Atomic* a) {
  link_remove(&a->clumpLink);
  a->clump = nullptr;
  return c;
}

Clump* clump_for_all_atomics(Clump* c, RwAtomicCallback callback, void* data) {
  for (ObjectLink* l = c->atomics.next; l != &c->atomics;) {
    // The next link is taken before the callback, so the callback may remove or destroy the Atomic
    // it is given; a null return stops the walk.
    ObjectLink* next = l->next;
    if (!callback(atomic_of_clump_link(l), data)) break;
    l = next;
  }
  return c;
}

Clump* clump_render(Clump* c) {
  for (ObjectLink* l = c->atomics.next; l != &c->atomics; l = l->next) {
    Atomic* a = atomic_of_clump_link(l);
    if (!(a->object.flags & kAtomicRender)) continue;
    // Only Atomics with kAtomicRender set are drawn, and each Frame's matrix is brought up to date
    // before the render callback runs.
    if (a->object.frame) frame_get_ltm(a->object.frame);
    a->renderCallback(a);
  }
  return c;
}

Clump* clump_clone(Clump* src) {
  Clump* c = clump_create();
  if (!c) return nullptr;
  if (src->frame) {
    // Each source Frame's root names its clone until the roots are restored.
    c->frame = frame_clone_hierarchy(src->frame);
    if (!c->frame) {
      clump_destroy(c);
      return nullptr;
    }
  }
  bool ok = true;
  for (ObjectLink* l = src->atomics.next; l != &src->atomics && ok; l = l->next) {
    Atomic* s = atomic_of_clump_link(l);
    if (!s->object.frame) {
      error_set(kWorldErrorPlugin, kErrAtomicWithoutFrame);
      ok = false;
      break;
    }
    Atomic* a = atomic_clone(s);
    if (!a) {
      ok = false;
      break;
    }
    // Outside the Clump's hierarchy the Atomic shares its source's Frame.
    atomic_set_frame(a, src->frame ? s->object.frame->root : s->object.frame);
    clump_add_atomic(c, a);
  }
  // Roots are restored on success and failure alike, before any return that follows the hierarchy
  // clone.
  if (src->frame) frame_restore_roots(src->frame);
  if (!ok) {
    clump_destroy(c);
    return nullptr;
  }
  c->callback = src->callback;
  registry_copy(&g_clumpRegistry, c, src);
  return c;
}

}  // namespace rw
