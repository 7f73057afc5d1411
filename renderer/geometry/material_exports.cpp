// The rw_material_ exports: null checks, the interface's argument order of
// the surface coefficients, and the host's one Material extension.
#include <cstring>

#include "engine/error.h"
#include "engine/rw.h"
#include "geometry/geometry.h"
#include "geometry/material.h"

using namespace rw;

RW_EXPORT Material* rw_material_create(void) { return material_create(); }
RW_EXPORT Material* rw_material_clone(Material* m) { return present(m) ? material_clone(m) : nullptr; }

// Returns 1 when a reference was dropped and 0 when present rejects m.
RW_EXPORT int rw_material_destroy(Material* m) {
  if (!present(m)) return 0;
  material_destroy(m);
  return 1;
}

// Returns a pointer into the Material, so writing through it changes the colour in place.
RW_EXPORT RwRGBA* rw_material_get_color(Material* m) { return present(m) ? &m->color : nullptr; }

RW_EXPORT Material* rw_material_set_color(Material* m, const RwRGBA* color) {
  if (!present(m) || !present(color)) return nullptr;
  std::memcpy(&m->color, color, sizeof m->color);
  return m;
}

RW_EXPORT RwTexture* rw_material_get_texture(Material* m) { return present(m) ? m->texture : nullptr; }

RW_EXPORT Material* rw_material_set_texture(Material* m, RwTexture* texture) {
  return present(m) ? material_set_texture(m, texture) : nullptr;
}

// Any of the three out pointers may be null; a null one is skipped, and the others are still
// filled.
RW_EXPORT Material* rw_material_get_surface_properties(Material* m, float* ambient, float* diffuse, float* specular) {
  if (!present(m)) return nullptr;
  if (ambient) *ambient = m->surface.ambient;
  if (diffuse) *diffuse = m->surface.diffuse;
  if (specular) *specular = m->surface.specular;
  return m;
}

RW_EXPORT Material* rw_material_set_surface_properties(Material* m, float ambient, float diffuse, float specular) {
  if (!present(m)) return nullptr;
  // The struct's members run ambient, specular, diffuse, while the arguments run ambient, diffuse,
  // specular. So, for example, the call (0.2, 0.4, 0.3) stores specular 0.3 and diffuse 0.4.
  m->surface = {ambient, specular, diffuse};
  return m;
}

// Adds per-Material extension space under the host's one extension id and passes
// registry_register's result back unchanged.
RW_EXPORT int rw_material_register_plugin(int size, RwPluginConstructor constructor, RwPluginDestructor destructor,
                                          RwPluginCopy copy) {
  return registry_register(&g_materialRegistry, size, kMaterialHostExtension, constructor, destructor, copy);
}
