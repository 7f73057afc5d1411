// Material lists: the Materials a Geometry's triangles name, each entry
// holding one reference.
#include <cstring>

#include "engine/error.h"
#include "engine/memory.h"
#include "geometry/geometry.h"

namespace rw {

namespace {
constexpr std::int32_t kGrowBy = 20;
}

void material_list_init(MaterialList* list) { *list = {}; }

// A full list grows by 20 slots, giving capacities 20, 40 and so on. The call returns the new
// entry's index and adds one reference. On allocation failure it returns -1, and both the list and
// m's count stay unchanged.
std::int32_t material_list_append(MaterialList* list, Material* m) {
  if (list->count == list->capacity) {
    const std::int32_t capacity = list->capacity + kGrowBy;
    auto* items = static_cast<Material**>(mem_realloc(list->items, sizeof(Material*) * static_cast<std::size_t>(capacity)));
    if (!items) {
      error_set(0, kErrNoMemory);
      return -1;
    }
    list->items = items;
    list->capacity = capacity;
  }
  ++m->refCount;
  list->items[list->count] = m;
  return list->count++;
}

std::int32_t material_list_find(const MaterialList* list, const Material* m) {
  // Searching from the end returns the last entry that holds m.
  for (std::int32_t i = list->count - 1; i >= 0; --i) {
    if (list->items[i] == m) return i;
  }
  return -1;
}

// Allocates exactly count slots and adds one reference per entry. An empty src gives an empty dst
// with no allocation. On failure dst is left empty and null is returned.
MaterialList* material_list_copy(MaterialList* dst, const MaterialList* src) {
  material_list_init(dst);
  if (src->count == 0) return dst;
  dst->items = static_cast<Material**>(mem_alloc(sizeof(Material*) * static_cast<std::size_t>(src->count)));
  if (!dst->items) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  std::memcpy(dst->items, src->items, sizeof(Material*) * static_cast<std::size_t>(src->count));
  dst->count = dst->capacity = src->count;
  for (std::int32_t i = 0; i < dst->count; ++i) ++dst->items[i]->refCount;
  return dst;
}

void material_list_destroy(MaterialList* list) {
  // Drops one reference per entry, so a Material listed twice loses two. The list is reset
  // afterwards and can be reused.
  for (std::int32_t i = 0; i < list->count; ++i) material_destroy(list->items[i]);
  mem_free(list->items);
  material_list_init(list);
}

}  // namespace rw
