// Every engine allocation goes through the current MemoryFunctions.
#pragma once

#include <cstddef>

#include "engine/engine.h"

namespace rw {

// The C library's allocator; allocate-zeroed multiplies its arguments, with an
// overflow check, then zero-fills.
extern const MemoryFunctions kDefaultMemoryFunctions;

inline void* mem_alloc(std::size_t size) { return g_engine->memory.allocate(size); }
inline void mem_free(void* p) {
  if (p) g_engine->memory.free(p);
}
inline void* mem_realloc(void* p, std::size_t size) { return g_engine->memory.reallocate(p, size); }
inline void* mem_calloc(std::size_t count, std::size_t size) { return g_engine->memory.allocateZeroed(count, size); }

// Allocation that records out-of-memory (0x80000013) on failure.
void* mem_alloc_checked(std::size_t size);

}  // namespace rw
