// Default MemoryFunctions and the checked allocation helper.
#include "engine/memory.h"

#include <cstdlib>
#include <cstring>

#include "engine/error.h"

namespace rw {
namespace {

void* default_allocate(std::size_t size) { return std::malloc(size); }
void default_free(void* p) { std::free(p); }
void* default_reallocate(void* p, std::size_t size) { return std::realloc(p, size); }
void* default_allocate_zeroed(std::size_t count, std::size_t size) {
  std::size_t total = 0;
  // When count * size overflows size_t, the call returns null without allocating; otherwise all
  // total bytes are zeroed.
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  void* p = std::malloc(total);
  if (p) std::memset(p, 0, total);
  return p;
}

}  // namespace

const MemoryFunctions kDefaultMemoryFunctions = {default_allocate, default_free, default_reallocate,
                                                 default_allocate_zeroed};

void* mem_alloc_checked(std::size_t size) {
  void* p = mem_alloc(size);
  // Only the failure path records kErrNoMemory, with module 0; the null result still goes back for
  // the caller to check.
  if (!p) error_set(0, kErrNoMemory);
  return p;
}

}  // namespace rw
