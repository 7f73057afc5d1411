// FreeList pools. Blocks are returned to the allocator only by an explicit purge.
#include "engine/freelist.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/memory.h"

namespace rw {
namespace {

// Head of the engine-wide circular list of FreeLists.
FreeList* g_allLists = nullptr;

// The block's first bytes hold the link to the previous block; a 64-bit
// pointer needs 8 bytes where the 32-bit layout reserved 4.
constexpr std::int32_t kLinkBytes = static_cast<std::int32_t>(sizeof(void*));

// The link sits at the block's start with no alignment assumed, so it is copied out rather than
// read through a cast.
std::uint8_t* block_link(const std::uint8_t* block) {
  std::uint8_t* prev;
  std::memcpy(&prev, block, sizeof prev);
  return prev;
}
void set_block_link(std::uint8_t* block, std::uint8_t* prev) { std::memcpy(block, &prev, sizeof prev); }

// Highest entry address that fits in the block, rounded down to the alignment. Example for size
// 10, 3 per block, alignment 4: entrySize 12, blockSize 47; a block at 0x1000 gives 0x1023 rounded
// to 0x1020, and first_entry 0x1020 - 24 = 0x1008, clear of the 8 link bytes.
std::uintptr_t last_entry(const FreeList* list, const std::uint8_t* block) {
  const auto end = reinterpret_cast<std::uintptr_t>(block) + static_cast<std::uintptr_t>(list->blockSize) -
                   static_cast<std::uintptr_t>(list->entrySize);
  return end & ~static_cast<std::uintptr_t>(list->alignMask);
}
std::uintptr_t first_entry(const FreeList* list, const std::uint8_t* block) {
  return last_entry(list, block) - static_cast<std::uintptr_t>(list->entrySize) *
                                       static_cast<std::uintptr_t>(list->entriesPerBlock - 1);
}

// Entries on the free stack; 0 when stackTop is stackBase - 1.
std::int32_t free_count(const FreeList* list) { return static_cast<std::int32_t>(list->stackTop + 1 - list->stackBase); }

// Inserts before the current head, which is the tail of the circle, then makes the new list the
// head.
void link_list(FreeList* list) {
  if (!g_allLists) {
    list->next = list->prev = list;
  } else {
    list->next = g_allLists;
    list->prev = g_allLists->prev;
    g_allLists->prev->next = list;
    g_allLists->prev = list;
  }
  g_allLists = list;
}

// Removing the sole list empties the circle; removing the head moves the head to the next list.
void unlink_list(FreeList* list) {
  if (list->next == list) {
    g_allLists = nullptr;
  } else {
    list->prev->next = list->next;
    list->next->prev = list->prev;
    if (g_allLists == list) g_allLists = list->next;
  }
  list->next = list->prev = nullptr;
}

// With the free stack sorted, a block whose entries are all free shows up as a run of
// entriesPerBlock addresses from its first to its last entry; since blocks do not overlap and an
// entry is on the stack at most once, finding both ends n apart proves the whole block is free.
std::int32_t purge_list(FreeList* list) {
  const std::int32_t nFree = free_count(list);
  if (nFree <= 0) return 0;
  std::sort(list->stackBase, list->stackTop + 1,
            [](void* a, void* b) { return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b); });

  // Order the blocks by ascending address.
  std::int32_t nBlocks = 0;
  for (std::uint8_t* b = list->blockChain; b; b = block_link(b)) ++nBlocks;
  // On failure the stack is left sorted but holds the same entries, and nothing is released.
  auto** blocks = static_cast<std::uint8_t**>(mem_alloc(sizeof(std::uint8_t*) * static_cast<std::size_t>(nBlocks)));
  if (!blocks) {
    error_set(0, kErrNoMemory);
    return 0;
  }
  {
    std::int32_t i = 0;
    for (std::uint8_t* b = list->blockChain; b; b = block_link(b)) blocks[i++] = b;
  }
  std::sort(blocks, blocks + nBlocks);

  std::int32_t released = 0;
  std::int32_t kept = 0;
  for (std::int32_t i = 0; i < nBlocks; ++i) {
    std::uint8_t* block = blocks[i];
    const std::uintptr_t first = first_entry(list, block);
    const std::uintptr_t last = last_entry(list, block);
    void** begin = list->stackBase;
    void** end = list->stackTop + 1;
    void** pos = std::lower_bound(begin, end, first, [](void* p, std::uintptr_t v) {
      return reinterpret_cast<std::uintptr_t>(p) < v;
    });
    const std::int32_t n = list->entriesPerBlock;
    if (pos != end && reinterpret_cast<std::uintptr_t>(*pos) == first && end - pos >= n &&
        reinterpret_cast<std::uintptr_t>(pos[n - 1]) == last) {
      // Closes the gap left by the run; the stack array keeps its size, while totalEntries drops
      // so stack capacity checks stay exact.
      std::memmove(pos, pos + n, static_cast<std::size_t>(end - (pos + n)) * sizeof(void*));
      list->stackTop -= n;
      list->totalEntries -= n;
      // The count is in bytes; a purge of one block answers its blockSize.
      released += list->blockSize;
      mem_free(block);
    } else {
      blocks[kept++] = block;
    }
  }
  // Rebuild the chain in ascending order from its head.
  list->blockChain = nullptr;
  // Walking from the highest kept block down leaves the lowest address at the head.
  for (std::int32_t i = kept - 1; i >= 0; --i) {
    set_block_link(blocks[i], list->blockChain);
    list->blockChain = blocks[i];
  }
  mem_free(blocks);
  return released;
}

}  // namespace

FreeList* freelist_create(std::int32_t entrySize, std::int32_t entriesPerBlock, std::int32_t alignment) {
  if (entrySize <= 0 || entriesPerBlock <= 0) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  if (alignment < 2) alignment = 1;
  // Masks need a power of two; round an odd request up rather than misalign.
  while (alignment & (alignment - 1)) alignment += alignment & -alignment;

  auto* list = static_cast<FreeList*>(mem_alloc(sizeof(FreeList)));
  if (!list) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  list->alignMask = alignment - 1;
  // Rounds the entry size up to the alignment, for example 10 with mask 3 gives 12.
  list->entrySize = (entrySize + list->alignMask) & ~list->alignMask;
  list->entriesPerBlock = entriesPerBlock;
  // alignment - 1 spare bytes absorb the round-down in last_entry and kLinkBytes keep the first
  // entry clear of the link word.
  list->blockSize = entriesPerBlock * list->entrySize + alignment + kLinkBytes - 1;
  // A one-word stack, so stackBase is always a live allocation that growth can free and replace.
  list->stackBase = static_cast<void**>(mem_alloc(sizeof(void*)));
  if (!list->stackBase) {
    mem_free(list);
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  list->stackTop = list->stackBase - 1;
  list->blockChain = nullptr;
  list->totalEntries = 0;
  link_list(list);
  return list;
}

// Frees the stack and every block, so any entry still in use is released with its block.
void freelist_destroy(FreeList* list) {
  if (!list) return;
  mem_free(list->stackBase);
  std::uint8_t* block = list->blockChain;
  while (block) {
    std::uint8_t* prev = block_link(block);
    mem_free(block);
    block = prev;
  }
  unlink_list(list);
  mem_free(list);
}

// Reached with an empty stack from the inline fast path, or directly; it grows the pool by one
// block before popping.
void* freelist_pooled_alloc(FreeList* list) {
  if (list->stackTop < list->stackBase) {
    auto* block = static_cast<std::uint8_t*>(mem_alloc(static_cast<std::size_t>(list->blockSize)));
    if (!block) {
      error_set(0, kErrNoMemory);
      return nullptr;
    }
    const std::int32_t newTotal = list->totalEntries + list->entriesPerBlock;
    // Sized for all entries, so every entry can be pushed back on free without the stack growing.
    auto** stack = static_cast<void**>(mem_alloc(sizeof(void*) * static_cast<std::size_t>(newTotal)));
    if (!stack) {
      mem_free(block);
      error_set(0, kErrNoMemory);
      return nullptr;
    }
    mem_free(list->stackBase);  // holds nothing: every entry is in use
    list->stackBase = stack;
    list->totalEntries = newTotal;
    set_block_link(block, list->blockChain);
    list->blockChain = block;
    // Lowest address ends up on top, so entries come out in ascending order.
    std::uintptr_t entry = last_entry(list, block);
    for (std::int32_t i = 0; i < list->entriesPerBlock; ++i) {
      stack[i] = reinterpret_cast<void*>(entry);
      entry -= static_cast<std::uintptr_t>(list->entrySize);
    }
    list->stackTop = stack + list->entriesPerBlock - 1;
  }
  // Clearing the mark keeps a live entry from reading as free.
  void* entry = *list->stackTop--;
  freelist_set_mark(list, entry, false);
  return entry;
}

namespace {

bool already_free(const FreeList* list, const void* entry) {
  // A full stack means every entry is already free: the entry is not ours or freed twice.
  if (list->stackTop + 1 >= list->stackBase + list->totalEntries) return true;
  if (!freelist_has_mark(list, entry)) return false;
  // The mark could be a live object's own bytes: the stack has the last word.
  return std::find(list->stackBase, list->stackTop + 1, entry) != list->stackTop + 1;
}

bool pooled_free(FreeList* list, void* entry) {
  // A null entry is accepted and does nothing.
  if (!entry) return true;
  if (already_free(list, entry)) {
    error_set(0, kErrInvalidValue);
    return false;
  }
  *++list->stackTop = entry;
  freelist_set_mark(list, entry, true);
  return true;
}

}  // namespace

// Drops the result to fit the engine's free function word.
void freelist_pooled_free(FreeList* list, void* entry) { pooled_free(list, entry); }

bool freelist_release(FreeList* list, void* entry) {
  // Only the pooled path can refuse an entry; a direct free is reported as success.
  if (g_engine->freeListFree == freelist_pooled_free) return pooled_free(list, entry);
  g_engine->freeListFree(list, entry);
  return true;
}

// Direct mode gives each entry its own allocation; blocks and the free stack stay unused.
void* freelist_direct_alloc(FreeList* list) {
  void* p = mem_alloc(static_cast<std::size_t>(list->entrySize));
  if (!p) error_set(0, kErrNoMemory);
  return p;
}

void freelist_direct_free(FreeList*, void* entry) { mem_free(entry); }


// Copies and sorts the free stack so each entry of each block can be tested by binary search; with
// no free entries the empty range matches nothing and every entry is visited. If the copy cannot
// be allocated, no entry is visited.
void freelist_for_each_in_use(FreeList* list, FreeListCallback callback, void* data) {
  const std::int32_t nFree = free_count(list);
  void** sorted = nullptr;
  if (nFree > 0) {
    sorted = static_cast<void**>(mem_alloc(sizeof(void*) * static_cast<std::size_t>(nFree)));
    if (!sorted) {
      error_set(0, kErrNoMemory);
      return;
    }
    std::memcpy(sorted, list->stackBase, sizeof(void*) * static_cast<std::size_t>(nFree));
    std::sort(sorted, sorted + nFree);
  }
  // Blocks come newest first, entries within a block in ascending address.
  for (std::uint8_t* block = list->blockChain; block; block = block_link(block)) {
    std::uintptr_t entry = first_entry(list, block);
    for (std::int32_t i = 0; i < list->entriesPerBlock; ++i, entry += static_cast<std::uintptr_t>(list->entrySize)) {
      void* p = reinterpret_cast<void*>(entry);
      if (!std::binary_search(sorted, sorted + nFree, p)) callback(p, data);
    }
  }
  mem_free(sorted);
}

// Walks the circle once from its head, purging each list in turn.
std::int32_t freelist_purge_all() {
  if (!g_allLists) return 0;
  std::int32_t released = 0;
  FreeList* list = g_allLists;
  do {
    released += purge_list(list);
    list = list->next;
  } while (list != g_allLists);
  return released;
}

// Only forgets the head; lists still linked are neither freed nor touched.
void freelist_reset_all() { g_allLists = nullptr; }

}  // namespace rw
