// FreeList: a pool of fixed-size entries carved from blocks, handed out from a
// stack of free addresses (pooled mode) or straight from the allocator (direct mode).
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace rw {

struct FreeList {
  void** stackBase;
  void** stackTop;      // stackBase - 1 when no entry is free
  std::uint8_t* blockChain;  // most recent block; each block's first word links the previous one
  std::int32_t blockSize;
  std::int32_t entrySize;
  std::int32_t alignMask;
  std::int32_t entriesPerBlock;
  std::int32_t totalEntries;
  FreeList* prev;
  FreeList* next;
};

FreeList* freelist_create(std::int32_t entrySize, std::int32_t entriesPerBlock, std::int32_t alignment);
void freelist_destroy(FreeList* list);

// Pooled and direct implementations, for the engine's entry function words.
void* freelist_pooled_alloc(FreeList* list);
void freelist_pooled_free(FreeList* list, void* entry);
void* freelist_direct_alloc(FreeList* list);
void freelist_direct_free(FreeList* list, void* entry);

// A free pooled entry carries a mark in its first word, so that a second free
// of the same entry is found without searching the stack (the search runs
// only to confirm a mark). Entries smaller than a word carry none.
inline constexpr std::uintptr_t kFreeEntryMark = 0x9E3779B97F4A7C15u;
inline bool freelist_marks(const FreeList* list) {
  return list->entrySize >= static_cast<std::int32_t>(sizeof(std::uintptr_t));
}
inline std::uintptr_t freelist_mark_of(const void* entry) { return reinterpret_cast<std::uintptr_t>(entry) ^ kFreeEntryMark; }
inline bool freelist_has_mark(const FreeList* list, const void* entry) {
  if (!freelist_marks(list)) return false;
  std::uintptr_t word;
  __builtin_memcpy(&word, entry, sizeof word);
  return word == freelist_mark_of(entry);
}
inline void freelist_set_mark(const FreeList* list, void* entry, bool on) {
  if (!freelist_marks(list)) return;
  const std::uintptr_t word = on ? freelist_mark_of(entry) : 0;
  __builtin_memcpy(entry, &word, sizeof word);
}

// Frees through the slow path: refuses (error 0x80000003, false) an entry
// that is already free.
bool freelist_release(FreeList* list, void* entry);

// Through the engine's entry functions (pooled or direct, chosen at
// rw_engine_init). The pooled fast path, a pointer pop or push, is inline.
inline void* freelist_alloc(FreeList* list) {
  if (g_engine->freeListAllocate == freelist_pooled_alloc && list->stackTop >= list->stackBase) {
    void* entry = *list->stackTop--;
    freelist_set_mark(list, entry, false);
    return entry;
  }
  return g_engine->freeListAllocate(list);
}
// False when the entry was already free (the pool is left as it was).
inline bool freelist_free(FreeList* list, void* entry) {
  if (g_engine->freeListFree == freelist_pooled_free && entry &&
      list->stackTop + 1 < list->stackBase + list->totalEntries && !freelist_has_mark(list, entry)) {
    *++list->stackTop = entry;
    freelist_set_mark(list, entry, true);
    return true;
  }
  return freelist_release(list, entry);
}

using FreeListCallback = void (*)(void* entry, void* data);
void freelist_for_each_in_use(FreeList* list, FreeListCallback callback, void* data);

// Returns every block whose entries are all free; answers the bytes released.
std::int32_t freelist_purge_all();

// Empties the engine-wide list (at initialisation).
void freelist_reset_all();

}  // namespace rw
