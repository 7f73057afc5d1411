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

// Through the engine's entry functions (pooled or direct, chosen at
// rw_engine_init). The pooled fast path, a pointer pop or push, is inline.
inline void* freelist_alloc(FreeList* list) {
  if (g_engine->freeListAllocate == freelist_pooled_alloc && list->stackTop >= list->stackBase) {
    return *list->stackTop--;
  }
  return g_engine->freeListAllocate(list);
}
inline void freelist_free(FreeList* list, void* entry) {
  if (g_engine->freeListFree == freelist_pooled_free && entry &&
      list->stackTop + 1 < list->stackBase + list->totalEntries) {
    *++list->stackTop = entry;
    return;
  }
  g_engine->freeListFree(list, entry);
}

using FreeListCallback = void (*)(void* entry, void* data);
void freelist_for_each_in_use(FreeList* list, FreeListCallback callback, void* data);

// Returns every block whose entries are all free; answers the bytes released.
std::int32_t freelist_purge_all();

// Empties the engine-wide list (at initialisation).
void freelist_reset_all();

}  // namespace rw
