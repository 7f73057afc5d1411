// The ResourceArena and the instance cache kept in it.
#include "engine/arena.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/memory.h"
#include "engine/module.h"

namespace rw {
namespace {

// Payload sizes are rounded up to 32. Because the header is also 32 bytes, every payload stays
// 32-aligned once the first block is.
constexpr std::uint32_t kAlign = 32;
constexpr std::uint32_t kHeader = sizeof(ArenaBlock);
// A block is split only when more than 64 spare bytes would remain, so no tiny free fragments are
// made.
constexpr std::uint32_t kSplitSlack = 64;

std::uint8_t* payload_of(ArenaBlock* b) { return reinterpret_cast<std::uint8_t*>(b) + kHeader; }
ArenaBlock* block_of(void* payload) { return reinterpret_cast<ArenaBlock*>(static_cast<std::uint8_t*>(payload) - kHeader); }
bool in_use(const ArenaBlock* b) { return b->flags & 1u; }

// Walks forward from b to the first free block, or null when none is left.
ArenaBlock* next_free(ArenaBlock* b) {
  while (b && in_use(b)) b = b->next;
  return b;
}

// Folds b->next into b (both free, adjacent).
void absorb_next(ArenaBlock* b) {
  // b's payload grows by n's header and payload. For example, 128 + 32 + 64 gives 224, and n
  // disappears from the chain.
  ArenaBlock* n = b->next;
  b->payloadSize += kHeader + n->payloadSize;
  b->next = n->next;
  if (b->next) b->next->prev = b;
}

// Both lists are doubly linked through the entries' own next and prev fields.
struct CacheList {
  ResourceEntry* head;  // most recently used
  ResourceEntry* tail;
};

// Module data of 0x40B.
struct ArenaModule {
  // current holds the entries used since the last resource_age and older holds the rest.
  // evictedBytes sums current entries evicted since then, and currentBytes sums the payloads on
  // current.
  ResourceArena arena;
  CacheList current;
  CacheList older;
  std::uint32_t evictedBytes;
  std::uint32_t currentBytes;
};

// Holds the offset of this module's data inside the engine instance, set when the module is
// registered.
ModuleSlot g_slot;

ArenaModule* module() { return module_data<ArenaModule>(g_slot); }

// Works at either end, fixing head or tail, and clears the entry's links afterwards.
void list_remove(CacheList& l, ResourceEntry* e) {
  if (e->prev) {
    e->prev->next = e->next;
  } else {
    l.head = e->next;
  }
  if (e->next) {
    e->next->prev = e->prev;
  } else {
    l.tail = e->prev;
  }
  e->next = e->prev = nullptr;
}

void list_push_front(CacheList& l, ResourceEntry* e) {
  e->prev = nullptr;
  e->next = l.head;
  if (l.head) {
    l.head->prev = e;
  } else {
    l.tail = e;
  }
  l.head = e;
}

// Linear scan; resource_use and resource_free use it to learn which list holds the entry.
bool on_list(const CacheList& l, const ResourceEntry* e) {
  for (const ResourceEntry* p = l.head; p; p = p->next) {
    if (p == e) return true;
  }
  return false;
}

// Runs the destroy callback, clears the owner's slot and frees the block.
void release(ArenaModule* m, CacheList& l, ResourceEntry* e) {
  // Only entries on current count in currentBytes.
  if (&l == &m->current) m->currentBytes -= e->payloadSize;
  list_remove(l, e);
  // The destroy callback runs while the payload is still allocated. Clearing the owner's slot
  // tells the owner that its entry is gone.
  if (e->destroy) e->destroy(e);
  if (e->ownerSlot) *e->ownerSlot = nullptr;
  arena_free(&m->arena, e);
}

void release_all(ArenaModule* m) {
  while (m->older.head) release(m, m->older, m->older.head);
  while (m->current.head) release(m, m->current, m->current.head);
}

}  // namespace

bool arena_init(ResourceArena* arena, void* memory, std::uint32_t size) {
  arena->first = arena->lowestFree = nullptr;
  if (!memory) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  // Rounds the start up and the end down to 32. For example, start 0x1001 and size 70 give lo
  // 0x1020 and hi 0x1040, only 32 bytes, so the memory is refused.
  const std::uintptr_t lo = (start + kAlign - 1) & ~static_cast<std::uintptr_t>(kAlign - 1);
  const std::uintptr_t hi = (start + size) & ~static_cast<std::uintptr_t>(kAlign - 1);
  // At least a header plus one header's worth of payload is needed.
  if (hi <= lo || hi - lo < 2 * kHeader) {
    error_set(kModuleArena, kErrArenaTooSmall);
    return false;
  }
  auto* b = reinterpret_cast<ArenaBlock*>(lo);
  *b = ArenaBlock{nullptr, nullptr, nullptr, static_cast<std::uint32_t>(hi - lo - kHeader), 0};
  arena->first = arena->lowestFree = b;
  return true;
}

void* arena_alloc(ResourceArena* arena, std::uint32_t size, void* owner) {
  // Keeps the rounding below from wrapping around.
  if (size > 0xFFFFFFFFu - kAlign) return nullptr;
  const std::uint32_t want = (size + kAlign - 1) & ~(kAlign - 1);
  ArenaBlock* best = nullptr;
  // Best fit: the smallest free payload that fits, stopping early on an exact fit. The scan starts
  // at lowestFree because every block before it is in use.
  for (ArenaBlock* b = arena->lowestFree; b; b = b->next) {
    if (!in_use(b) && b->payloadSize >= want && (!best || b->payloadSize < best->payloadSize)) {
      best = b;
      if (b->payloadSize == want) break;
    }
  }
  if (!best) return nullptr;
  if (best->payloadSize > want + kSplitSlack) {
    // The remainder's header sits right after best's rounded payload.
    auto* rest = reinterpret_cast<ArenaBlock*>(payload_of(best) + want);
    *rest = ArenaBlock{nullptr, best->next, best, best->payloadSize - want - kHeader, 0};
    if (rest->next) rest->next->prev = rest;
    best->next = rest;
    best->payloadSize = want;
    // Joins the remainder with a following free block so that no two free blocks sit side by side.
    if (rest->next && !in_use(rest->next)) absorb_next(rest);
  }
  best->flags |= 1u;
  best->owner = owner;
  // Taking the lowest free block moves lowestFree to the next free block after it.
  if (best == arena->lowestFree) arena->lowestFree = next_free(best->next);
  return payload_of(best);
}

void arena_free(ResourceArena* arena, void* payload) {
  if (!payload) return;
  ArenaBlock* b = block_of(payload);
  b->flags &= ~1u;
  b->owner = nullptr;
  // Merges with a free neighbour on either side; b can become the previous block, so lowestFree is
  // compared against the merged block.
  if (b->prev && !in_use(b->prev)) {
    b = b->prev;
    absorb_next(b);
  }
  if (b->next && !in_use(b->next)) absorb_next(b);
  if (!arena->lowestFree || b < arena->lowestFree) arena->lowestFree = b;
}

static void* arena_module_open(void* instance, std::int32_t offset, std::int32_t) {
  // The module data starts zeroed, so there is no arena until resource_arena_resize runs.
  std::memset(module_data<ArenaModule>(instance, offset), 0, sizeof(ArenaModule));
  return instance;
}

static void* arena_module_close(void* instance, std::int32_t offset, std::int32_t) {
  ArenaModule* m = module_data<ArenaModule>(instance, offset);
  // Entries are destroyed before their memory is released.
  release_all(m);
  mem_free(m->arena.memory);
  std::memset(m, 0, sizeof *m);
  return instance;
}

ResourceEntry* resource_alloc(void* owner, ResourceEntry** ownerSlot, std::uint32_t payloadSize, ResourceDestroy destroy) {
  ArenaModule* m = module();
  if (!m) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  // Keeps header plus payload plus rounding from overflowing 32 bits.
  if (payloadSize > 0xFFFFFFFFu - sizeof(ResourceEntry) - kAlign) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  const auto total = static_cast<std::uint32_t>(sizeof(ResourceEntry) + payloadSize);
  void* p;
  // Evicts until the allocation fits: the least recent older entry first, then the least recent
  // current one. Current evictions are added to evictedBytes so that the measured use still counts
  // them. With both lists empty the allocation fails and the owner's slot is cleared.
  while (!(p = arena_alloc(&m->arena, total, nullptr))) {
    if (m->older.tail) {
      release(m, m->older, m->older.tail);
    } else if (m->current.tail) {
      m->evictedBytes += m->current.tail->payloadSize;
      release(m, m->current, m->current.tail);
    } else {
      if (ownerSlot) *ownerSlot = nullptr;
      error_set(kModuleArena, kErrArenaTooSmall);
      return nullptr;
    }
  }
  auto* e = static_cast<ResourceEntry*>(p);
  // The block's owner is set to the entry itself.
  block_of(p)->owner = e;
  *e = ResourceEntry{nullptr, nullptr, payloadSize, owner, ownerSlot, destroy};
  list_push_front(m->current, e);
  m->currentBytes += payloadSize;
  if (ownerSlot) *ownerSlot = e;
  return e;
}

// Moves the entry to the front of current. An entry taken from older adds its size to
// currentBytes, and it must be on one of the two lists.
void resource_use(ResourceEntry* e) {
  ArenaModule* m = module();
  if (!m || !e) return;
  if (m->current.head == e) return;
  if (on_list(m->current, e)) {
    list_remove(m->current, e);
  } else {
    list_remove(m->older, e);
    m->currentBytes += e->payloadSize;
  }
  list_push_front(m->current, e);
}

void resource_free(ResourceEntry* e) {
  ArenaModule* m = module();
  if (!m || !e) return;
  release(m, on_list(m->current, e) ? m->current : m->older, e);
}

// Splices the whole current list onto the front of older, so this frame's entries become the most
// recent older ones. For example, 40000 bytes in use read 0 after ageing.
void resource_age() {
  ArenaModule* m = module();
  if (!m) return;
  if (m->current.head) {
    // current.tail is set whenever current.head is.
    m->current.tail->next = m->older.head;
    if (m->older.head) {
      m->older.head->prev = m->current.tail;
    } else {
      m->older.tail = m->current.tail;
    }
    m->older.head = m->current.head;
  }
  m->current = CacheList{nullptr, nullptr};
  m->currentBytes = 0;
  m->evictedBytes = 0;
}

std::int32_t resource_measure_use() {
  ArenaModule* m = module();
  if (!m) return 0;
  // Summed in 64 bits and clamped to the largest int32.
  const std::uint64_t use = static_cast<std::uint64_t>(m->evictedBytes) + m->currentBytes;
  return use > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(use);
}

bool resource_arena_resize(std::int32_t size) {
  ArenaModule* m = module();
  if (!m) {
    error_set(0, kErrBadEngineState);
    return false;
  }
  // Every entry is destroyed first. On any failure below, the module has no arena, so every
  // resource_alloc fails with the arena error.
  release_all(m);
  mem_free(m->arena.memory);
  m->arena = ResourceArena{};
  m->evictedBytes = m->currentBytes = 0;
  if (size <= 0) {
    error_set(kModuleArena, kErrArenaTooSmall);
    return false;
  }
  m->arena.memory = mem_alloc(static_cast<std::size_t>(size));
  if (!m->arena.memory) {
    error_set(0, kErrNoMemory);
    return false;
  }
  m->arena.memorySize = static_cast<std::uint32_t>(size);
  if (!arena_init(&m->arena, m->arena.memory, m->arena.memorySize)) {
    mem_free(m->arena.memory);
    m->arena.memory = nullptr;
    return false;
  }
  return true;
}

}  // namespace rw

namespace rw {
// open and close run for each engine instance; slot receives the data offset when the module is
// registered.
const ModuleDescriptor kArenaModule = {
    .id = kModuleArena,
    .dataSize = sizeof(ArenaModule),
    .slot = &g_slot,
    .open = arena_module_open,
    .close = arena_module_close,
};
}  // namespace rw
