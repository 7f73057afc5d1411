// Materials: reference-counted colour, surface coefficients and texture shared
// by the triangles of Geometries; the module that owns their FreeList and the
// Material registry.
#include "geometry/material.h"

#include <cstring>

#include "engine/error.h"
#include "engine/freelist.h"
#include "geometry/geometry.h"
#include "imaging/texture.h"

namespace rw {
namespace {

// The FreeList hands out Material entries in blocks of this many.
constexpr std::int32_t kMaterialsPerBlock = 20;

struct MaterialModule {
  FreeList* materials;
};

ModuleSlot g_slot;

// Returns null while the module is not open. allocate reports that as a bad engine state, and
// material_destroy then frees nothing.
FreeList* module_freelist() {
  const MaterialModule* m = module_data<MaterialModule>(g_slot);
  return m ? m->materials : nullptr;
}

void* material_module_open(void* instance, std::int32_t offset, std::int32_t) {
  MaterialModule* m = module_data<MaterialModule>(instance, offset);
  // Entries are sized by the registry's current size, so each holds room for registered extension
  // data as well as the Material itself.
  m->materials = freelist_create(g_materialRegistry.currentSize, kMaterialsPerBlock, alignof(Material));
  return m->materials ? instance : nullptr;
}

void* material_module_close(void* instance, std::int32_t offset, std::int32_t) {
  MaterialModule* m = module_data<MaterialModule>(instance, offset);
  freelist_destroy(m->materials);
  m->materials = nullptr;
  return instance;
}

bool material_register() {
  registry_init(&g_materialRegistry, static_cast<std::int32_t>(sizeof(Material)));
  return true;
}

// A zeroed entry with its extensions constructed, or null.
Material* allocate() {
  FreeList* list = module_freelist();
  if (!list) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  auto* m = static_cast<Material*>(freelist_alloc(list));
  if (!m) return nullptr;
  // Zeroes the whole entry, extension space included, so every field the caller does not set
  // starts as zero or null.
  std::memset(m, 0, static_cast<std::size_t>(g_materialRegistry.currentSize));
  m->refCount = 1;
  // If an extension constructor fails, the entry goes back to the FreeList and the caller gets
  // null.
  if (!registry_construct(&g_materialRegistry, m)) {
    freelist_free(list, m);
    return nullptr;
  }
  return m;
}

}  // namespace

PluginRegistry g_materialRegistry{};

const ModuleDescriptor kMaterialModule = {
    .id = kModuleMaterial,
    .dataSize = sizeof(MaterialModule),
    .slot = &g_slot,
    .open = material_module_open,
    .close = material_module_close,
    .registerExtensions = material_register,
};

Material* material_create() {
  Material* m = allocate();
  if (!m) return nullptr;
  m->color = {255, 255, 255, 255};
  m->surface = {1.0f, 1.0f, 1.0f};
  return m;
}

// The clone shares src's texture and adds one reference to it. Extension data is copied through
// registry_copy. The clone starts with its own count of 1 and does not take src's count.
Material* material_clone(const Material* src) {
  Material* m = allocate();
  if (!m) return nullptr;
  m->texture = src->texture;
  if (m->texture) ++m->texture->refCount;
  m->color = src->color;
  m->pipeline = src->pipeline;
  m->surface = src->surface;
  registry_copy(&g_materialRegistry, m, src);
  return m;
}

// Only the last reference runs the extension destructors, releases the texture and returns the
// entry. For example, a Material created once and appended to two list entries has a count of 3
// and needs three destroys.
void material_destroy(Material* m) {
  if (m->refCount > 1) {
    --m->refCount;
    return;
  }
  registry_destruct(&g_materialRegistry, m);
  if (m->texture) texture_release(m->texture);
  m->texture = nullptr;
  m->refCount = 0;
  if (FreeList* list = module_freelist()) freelist_free(list, m);
}

Material* material_set_texture(Material* m, RwTexture* texture) {
  // The same texture again must not pass through a count of zero.
  if (texture) ++texture->refCount;
  if (m->texture) texture_release(m->texture);
  m->texture = texture;
  return m;
}

}  // namespace rw
