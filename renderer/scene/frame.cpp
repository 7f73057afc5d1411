// Frames, the dirty list and the synchronisation pass.
#include "scene/frame.h"

#include <cstddef>
#include <cstring>

#include "engine/error.h"
#include "engine/freelist.h"
#include "geometry/stream.h"

namespace rw {
namespace {

ModuleSlot g_slot;
// Byte offset of the tag extension inside a Frame record, set by frame_register_tag; it stays -1
// until then, and a failed registration stores registry_register's negative result, so the tag
// accessors then read 0 and ignore writes.
std::int32_t g_tagOffset = -1;

struct FrameModule {
  FreeList* frames;
};

// Yields null when the module has no data or its freelist is gone, which module_open and
// frame_destroy take to mean the module is closed.
FreeList* module_freelist() {
  const FrameModule* m = module_data<FrameModule>(g_slot);
  return m ? m->frames : nullptr;
}
bool module_open() { return module_freelist() != nullptr; }

// The head lives in the engine instance and is a circular list only while the module is open:
// frame_module_open links it to itself and frame_module_close nulls it.
LinkList* dirty_head() { return &g_engine->dirtyFrames; }

// Recovers the Frame from its embedded dirtyLink by subtracting the member offset; object_of_link
// does the same for a FrameObject's link.
Frame* frame_of_dirty_link(void* link) {
  return reinterpret_cast<Frame*>(static_cast<std::uint8_t*>(link) - offsetof(Frame, dirtyLink));
}
FrameObject* object_of_link(ObjectLink* link) {
  return reinterpret_cast<FrameObject*>(reinterpret_cast<std::uint8_t*>(link) - offsetof(FrameObject, link));
}

// Pushes the root at the front of the circular list, so the root dirtied last is the first one
// frames_sync_dirty handles.
void dirty_insert(Frame* f) {
  LinkList* head = dirty_head();
  f->dirtyLink.next = head->next;
  f->dirtyLink.prev = head;
  static_cast<LinkList*>(head->next)->prev = &f->dirtyLink;
  head->next = &f->dirtyLink;
}

// The links are nulled after splicing the node out; membership is tracked by the flags checked in
// on_dirty_list, not by these pointers.
void dirty_remove(Frame* f) {
  static_cast<LinkList*>(f->dirtyLink.prev)->next = f->dirtyLink.next;
  static_cast<LinkList*>(f->dirtyLink.next)->prev = f->dirtyLink.prev;
  f->dirtyLink.next = f->dirtyLink.prev = nullptr;
}

// Only roots carry the two hierarchy bits, and the callers here set or clear them together with
// linking or unlinking the root.
bool on_dirty_list(const Frame* f) { return f->privateFlags & (kFrameHierarchySyncLtm | kFrameHierarchySyncObjects); }

// Recursive over the whole subtree; each Frame caches the top of its hierarchy so frame_mark_dirty
// reaches the root in one step.
void set_root(Frame* f, Frame* root) {
  f->root = root;
  for (Frame* c = f->child; c; c = c->next) set_root(c, root);
}

// Unlinks f from its parent's children and makes it the root of its subtree.
void detach(Frame* f) {
  Frame* p = f->parent;
  if (!p) return;
  // Walks the address of each sibling link so the match is unlinked in place, including when f is
  // the first child; if f is not found nothing is unlinked.
  for (Frame** link = &p->child; *link; link = &(*link)->next) {
    if (*link == f) {
      *link = f->next;
      break;
    }
  }
  f->parent = nullptr;
  f->next = nullptr;
  // f now heads its own hierarchy and is queued dirty so its LTM is rebuilt from its modelling
  // matrix alone; frame_add_child and frame_destroy take it off the list again.
  set_root(f, f);
  frame_mark_dirty(f);
}

// Runs every attached object's sync callback, newest attached first since object_set_frame pushes
// at the front; objects without a callback are skipped.
void sync_objects(Frame* f) {
  for (ObjectLink* l = f->objects.next; l != &f->objects;) {
    ObjectLink* next = l->next;  // a callback may re-attach its object
    FrameObject* o = object_of_link(l);
    if (o->sync) o->sync(o);
    l = next;
  }
}

// inherited carries kFrameSyncLtm down, because once a Frame's LTM is recomputed every
// descendant's must be too. Example: a root flagged SyncLtm passes 4, so every child multiplies;
// with only a grandchild flagged, just it and its subtree do. Objects of every child are
// synchronised, flagged or not.
void sync_children_ltm(Frame* parent, std::uint8_t inherited) {
  for (Frame* c = parent->child; c; c = c->next) {
    const std::uint8_t flags = inherited | c->privateFlags;
    if (flags & kFrameSyncLtm) matrix_multiply(&c->ltm, &c->modelling, &parent->ltm);
    sync_objects(c);
    // Both per-Frame bits are cleared before descending; the root's own bits are cleared by
    // frames_sync_dirty.
    c->privateFlags &= static_cast<std::uint8_t>(~(kFrameSyncLtm | kFrameSyncObjects));
    sync_children_ltm(c, flags);
  }
}

// Used when only objects need work: no matrix is touched, but the objects of every descendant are
// still called.
void sync_children_objects(Frame* parent) {
  for (Frame* c = parent->child; c; c = c->next) {
    sync_objects(c);
    c->privateFlags &= static_cast<std::uint8_t>(~kFrameSyncObjects);
    sync_children_objects(c);
  }
}

// LTMs only, no object callbacks.
void update_ltms(Frame* parent, std::uint8_t inherited) {
  for (Frame* c = parent->child; c; c = c->next) {
    // Only the SyncLtm bit is taken from each child, so kFrameSyncObjects survives for the later
    // frames_sync_dirty pass.
    const std::uint8_t flags = inherited | (c->privateFlags & kFrameSyncLtm);
    if (flags & kFrameSyncLtm) matrix_multiply(&c->ltm, &c->modelling, &parent->ltm);
    c->privateFlags &= static_cast<std::uint8_t>(~kFrameSyncLtm);
    update_ltms(c, flags);
  }
}

// Sets up a bare Frame with identity matrices, an empty circular object list and itself as root;
// memory past sizeof(Frame) is not cleared here.
void init_frame(Frame* f) {
  std::memset(f, 0, sizeof(Frame));
  matrix_set_identity(&f->modelling);
  matrix_set_identity(&f->ltm);
  f->objects.next = f->objects.prev = &f->objects;
  f->root = f;
}

// Recursively clones src and its subtree; the clone's children end up in reverse order because
// each is pushed at the front. Every clone is its own root on return, and frame_clone_hierarchy
// then points them all at the top clone.
Frame* clone_one(Frame* src) {
  auto* f = static_cast<Frame*>(freelist_alloc(module_freelist()));
  if (!f) return nullptr;
  // Clears the whole record, extension space included, since the freelist hands out elements of
  // the registry's full size.
  std::memset(f, 0, static_cast<std::size_t>(g_frameRegistry.currentSize));
  f->type = src->type;
  f->subtype = src->subtype;
  f->flags = src->flags;
  // The clone is not on the dirty list, so the membership bits must not be copied; the per-Frame
  // sync bits are kept.
  f->privateFlags = src->privateFlags & static_cast<std::uint8_t>(~(kFrameHierarchySyncLtm | kFrameHierarchySyncObjects));
  f->modelling = src->modelling;
  matrix_set_identity(&f->ltm);
  f->objects.next = f->objects.prev = &f->objects;
  f->root = f;
  src->root = f;  // lets the caller find the clone of a source Frame
  for (Frame* c = src->child; c; c = c->next) {
    Frame* cc = clone_one(c);
    if (!cc) {
      frame_destroy_hierarchy(f);
      return nullptr;
    }
    cc->next = f->child;
    f->child = cc;
    cc->parent = f;
  }
  // If extension construction fails, the children already built are torn down with parent cleared
  // so frame_destroy skips the detach, and f itself goes straight back to the freelist.
  if (!registry_construct(&g_frameRegistry, f)) {
    for (Frame* c = f->child; c;) {
      Frame* n = c->next;
      c->parent = nullptr;
      frame_destroy_hierarchy(c);
      c = n;
    }
    freelist_free(module_freelist(), f);
    return nullptr;
  }
  // Extension data such as the tag is copied from src only after construction succeeded.
  registry_copy(&g_frameRegistry, f, src);
  return f;
}

// Returns s only when all four tag bytes were read, null otherwise.
Stream* tag_read(Stream* s, std::int32_t, void* object, std::int32_t offset, std::int32_t) {
  // Always four bytes; the chunk bound keeps a shorter chunk from lending bytes it does not hold.
  return stream_read(s, static_cast<std::uint8_t*>(object) + offset, 4) == 4 ? s : nullptr;
}
Stream* tag_write(Stream* s, std::int32_t, const void* object, std::int32_t offset, std::int32_t) {
  return stream_write(s, static_cast<const std::uint8_t*>(object) + offset, 4);
}
// Always 4, matching what tag_write emits.
std::int32_t tag_size(const void*, std::int32_t, std::int32_t) { return 4; }
// Zeroes a fresh tag, so a new Frame reads 0 until it is set.
void* tag_construct(void* object, std::int32_t offset, std::int32_t) {
  std::memset(static_cast<std::uint8_t*>(object) + offset, 0, 4);
  return object;
}
void* tag_copy(void* dst, const void* src, std::int32_t offset, std::int32_t) {
  std::memcpy(static_cast<std::uint8_t*>(dst) + offset, static_cast<const std::uint8_t*>(src) + offset, 4);
  return dst;
}

}  // namespace

// Describes the Frame record: base size from frame_register plus every extension registered after
// it; currentSize is the full size used for allocation.
PluginRegistry g_frameRegistry{};

bool frame_register_tag() {
  // Reserves four bytes under ID 0xFF03 with no destructor; the stream hooks are attached only
  // when the returned offset is not negative.
  g_tagOffset = registry_register(&g_frameRegistry, 4, 0xFF03, tag_construct, nullptr, tag_copy);
  return g_tagOffset >= 0 && registry_set_stream(&g_frameRegistry, 0xFF03, tag_read, tag_write, tag_size) >= 0;
}

std::int32_t frame_get_tag(const Frame* f) {
  if (g_tagOffset < 0) return 0;
  std::int32_t v;
  // Copies bytes instead of dereferencing, so the extension offset need not be aligned for an
  // int32.
  std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(f) + g_tagOffset, 4);
  return v;
}

void frame_set_tag(Frame* f, std::int32_t tag) {
  if (g_tagOffset >= 0) std::memcpy(reinterpret_cast<std::uint8_t*>(f) + g_tagOffset, &tag, 4);
}

namespace {

// Empties the dirty list and creates the Frame freelist with the registry's currentSize, so every
// extension must be registered before this runs; a null freelist fails the open.
void* frame_module_open(void* instance, std::int32_t offset, std::int32_t) {
  auto* engine = static_cast<EngineInstance*>(instance);
  engine->dirtyFrames.next = engine->dirtyFrames.prev = &engine->dirtyFrames;
  FrameModule* m = module_data<FrameModule>(instance, offset);
  m->frames = freelist_create(g_frameRegistry.currentSize, 50, alignof(Frame));
  return m->frames ? instance : nullptr;
}

void* frame_module_close(void* instance, std::int32_t offset, std::int32_t) {
  FrameModule* m = module_data<FrameModule>(instance, offset);
  freelist_destroy(m->frames);
  m->frames = nullptr;
  auto* engine = static_cast<EngineInstance*>(instance);
  // Nulling the head makes frames_sync_dirty return early after close.
  engine->dirtyFrames.next = engine->dirtyFrames.prev = nullptr;
  return instance;
}

bool frame_register() {
  // Starts the registry with the bare Frame as base size; extensions registered later are appended
  // after it.
  registry_init(&g_frameRegistry, static_cast<std::int32_t>(sizeof(Frame)));
  return true;
}

}  // namespace

const ModuleDescriptor kFrameModule = {
    .id = kModuleFrame,
    .dataSize = sizeof(FrameModule),
    .slot = &g_slot,
    .open = frame_module_open,
    .close = frame_module_close,
    .registerExtensions = frame_register,
};

// Registered last, after every family's Frame extensions.
const ModuleDescriptor kFrameTagExtension = {
    .id = 0xFF03,
    .registerExtensions = frame_register_tag,
};

Frame* frame_create() {
  // Before the module is open this fails with kErrBadEngineState; a freelist failure returns null
  // without setting an error here.
  if (!module_open()) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  auto* f = static_cast<Frame*>(freelist_alloc(module_freelist()));
  if (!f) return nullptr;
  init_frame(f);
  if (!registry_construct(&g_frameRegistry, f)) {
    freelist_free(module_freelist(), f);
    return nullptr;
  }
  return f;
}

// The root is inserted only if neither hierarchy bit was set, so repeated marks queue it once; f
// gets both per-Frame bits, which decide where LTM recomputation starts.
void frame_mark_dirty(Frame* f) {
  Frame* r = f->root;
  if (!on_dirty_list(r)) dirty_insert(r);
  r->privateFlags |= kFrameHierarchySyncLtm | kFrameHierarchySyncObjects;
  f->privateFlags |= kFrameSyncLtm | kFrameSyncObjects;
}

Frame* frame_add_child(Frame* parent, Frame* child) {
  // A Frame cannot become a child of itself or of one of its descendants.
  for (Frame* p = parent; p; p = p->parent) {
    // Example: with f the parent of c, frame_add_child(c, f) walks c, then f, finds f equal to
    // child and fails.
    if (p == child) {
      error_set(0, kErrInvalidValue);
      return nullptr;
    }
  }
  // Detaching unlinks the child from its old sibling list and queues it as a root, which the block
  // below undoes.
  if (child->parent) detach(child);
  child->next = parent->child;
  parent->child = child;
  child->parent = parent;
  set_root(child, parent->root);
  // The child is no longer a root, so its dirty-list entry and bits are dropped; frame_mark_dirty
  // then queues the new root instead.
  if (on_dirty_list(child)) {
    dirty_remove(child);
    child->privateFlags &= static_cast<std::uint8_t>(~(kFrameHierarchySyncLtm | kFrameHierarchySyncObjects));
  }
  frame_mark_dirty(child);
  return parent;
}

void frame_destroy(Frame* f) {
  registry_destruct(&g_frameRegistry, f);
  if (f->parent) detach(f);
  // Also drops the entry that detach has just queued for f.
  if (on_dirty_list(f)) dirty_remove(f);
  // Objects still attached would later unlink themselves through this
  // memory, whichever Frame holds it by then.
  for (ObjectLink* l = f->objects.next; l != &f->objects;) {
    ObjectLink* next = l->next;
    FrameObject* o = object_of_link(l);
    o->frame = nullptr;
    o->link.next = o->link.prev = &o->link;
    l = next;
  }
  f->objects.next = f->objects.prev = &f->objects;
  // Children survive as independent roots that keep their current LTM; they are not queued dirty.
  for (Frame* c = f->child; c;) {
    Frame* next = c->next;
    c->parent = nullptr;
    c->next = nullptr;
    set_root(c, c);
    c = next;
  }
  // Freeing is skipped once the module is closed, since its freelist is gone by then.
  if (module_open()) freelist_free(module_freelist(), f);
}

// Post-order: children go before f, each with parent cleared so frame_destroy skips the sibling
// walk, and f->child is cleared so frame_destroy does not re-root freed children.
void frame_destroy_hierarchy(Frame* f) {
  for (Frame* c = f->child; c;) {
    Frame* next = c->next;
    c->parent = nullptr;  // no need to unlink from a parent that goes too
    frame_destroy_hierarchy(c);
    c = next;
  }
  f->child = nullptr;
  frame_destroy(f);
}

// Updates only the LTMs of f's hierarchy, without object callbacks; kFrameHierarchySyncObjects
// stays set, so the root remains queued for frames_sync_dirty.
const Matrix* frame_get_ltm(Frame* f) {
  Frame* r = f->root;
  if (r->privateFlags & kFrameHierarchySyncLtm) {
    // The root's LTM is its modelling matrix, and its SyncLtm bit seeds inherited so that all
    // descendants recompute.
    if (r->privateFlags & kFrameSyncLtm) r->ltm = r->modelling;
    update_ltms(r, r->privateFlags & kFrameSyncLtm);
    r->privateFlags &= static_cast<std::uint8_t>(~(kFrameHierarchySyncLtm | kFrameSyncLtm));
  }
  return &f->ltm;
}

// Pops roots from the front until the list is empty; each root is unlinked before its callbacks
// run.
void frames_sync_dirty() {
  LinkList* head = dirty_head();
  if (!head->next) return;  // module not open
  while (head->next != head) {
    Frame* r = frame_of_dirty_link(head->next);
    dirty_remove(r);
    // With LTMs pending, matrices and objects are updated in one walk; if frame_get_ltm already
    // did the matrices, only objects remain.
    if (r->privateFlags & kFrameHierarchySyncLtm) {
      if (r->privateFlags & kFrameSyncLtm) r->ltm = r->modelling;
      sync_objects(r);
      sync_children_ltm(r, r->privateFlags & kFrameSyncLtm);
    } else {
      sync_objects(r);
      sync_children_objects(r);
    }
    r->privateFlags &= static_cast<std::uint8_t>(
        ~(kFrameHierarchySyncLtm | kFrameHierarchySyncObjects | kFrameSyncLtm | kFrameSyncObjects));
  }
}

Frame* frame_clone_hierarchy(Frame* root) {
  if (!module_open()) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  // Kept because clone_one overwrites root on every source Frame it reaches, including when it
  // fails part way.
  Frame* const sourceRoot = root->root;
  Frame* clone = clone_one(root);
  if (!clone) {
    // The sources point at clones that are gone again.
    set_root(root, sourceRoot);
    return nullptr;
  }
  // Each clone was its own root; this makes the top clone the root of all of them, and marking it
  // queues the new hierarchy so its LTMs get computed.
  set_root(clone, clone);
  frame_mark_dirty(clone);
  return clone;
}

void frame_restore_roots(Frame* root) { set_root(root, root); }

// Counts f and all its descendants; a root with two children and one grandchild gives 4.
std::int32_t frame_count_hierarchy(const Frame* f) {
  std::int32_t n = 1;
  for (const Frame* c = f->child; c; c = c->next) n += frame_count_hierarchy(c);
  return n;
}

// Visits direct children only and stops when the callback returns null; next is read first, so the
// callback may detach or destroy the Frame it gets.
Frame* frame_for_all_children(Frame* f, FrameCallback callback, void* data) {
  for (Frame* c = f->child; c;) {
    Frame* next = c->next;
    if (!callback(c, data)) break;
    c = next;
  }
  return f;
}

// Same stopping rule as for children; objects come newest attached first.
Frame* frame_for_all_objects(Frame* f, FrameObjectCallback callback, void* data) {
  for (ObjectLink* l = f->objects.next; l != &f->objects;) {
    ObjectLink* next = l->next;
    if (!callback(object_of_link(l), data)) break;
    l = next;
  }
  return f;
}

// Unlinks only when the object has a frame; the new Frame is marked dirty so the object gets its
// callback at the next frames_sync_dirty.
void object_set_frame(FrameObject* o, Frame* f) {
  if (o->frame) {
    o->link.prev->next = o->link.next;
    o->link.next->prev = o->link.prev;
  }
  o->frame = f;
  if (f) {
    o->link.next = f->objects.next;
    o->link.prev = &f->objects;
    f->objects.next->prev = &o->link;
    f->objects.next = &o->link;
    frame_mark_dirty(f);
  } else {
    o->link.next = o->link.prev = &o->link;
  }
}

}  // namespace rw
