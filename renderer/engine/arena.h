// ResourceArena: one preallocated block for instanced geometry, managed as a
// best-fit list of 32-byte-aligned blocks; and the resource entries (the
// instance cache) that live in it with their least-recently-used lists.
#pragma once

#include <cstdint>

namespace rw {

struct ArenaBlock {
  void* owner;
  ArenaBlock* next;
  ArenaBlock* prev;
  std::uint32_t payloadSize;
  std::uint32_t flags;  // bit 0: in use
};
static_assert(sizeof(ArenaBlock) == 32);

struct ResourceArena {
  void* memory;  // the allocation (unaligned)
  std::uint32_t memorySize;
  ArenaBlock* first;
  ArenaBlock* lowestFree;
};

// Cached instanced data: a header followed by its payload, inside the arena.
struct ResourceEntry;
using ResourceDestroy = void (*)(ResourceEntry* entry);
struct ResourceEntry {
  ResourceEntry* next;
  ResourceEntry* prev;
  std::uint32_t payloadSize;
  void* owner;
  ResourceEntry** ownerSlot;
  ResourceDestroy destroy;
};

// Raw arena operations over a caller's memory.
bool arena_init(ResourceArena* arena, void* memory, std::uint32_t size);
void* arena_alloc(ResourceArena* arena, std::uint32_t size, void* owner);
void arena_free(ResourceArena* arena, void* payload);

// The engine's arena and instance cache (engine module 0x40B).
ResourceEntry* resource_alloc(void* owner, ResourceEntry** ownerSlot, std::uint32_t payloadSize, ResourceDestroy destroy);
void resource_use(ResourceEntry* entry);
void resource_free(ResourceEntry* entry);
void resource_age();  // at every raster show: current entries become older ones
std::int32_t resource_measure_use();
// Destroys every entry and replaces the arena by a new one of the given size.
bool resource_arena_resize(std::int32_t size);
inline void* resource_payload(ResourceEntry* e) { return e + 1; }

struct ModuleDescriptor;
extern const ModuleDescriptor kArenaModule;  // engine module 0x40B

}  // namespace rw
