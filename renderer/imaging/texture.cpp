// The Texture record, its reference count, names, raster, masked flag and
// render states, and the texture module's lifetime: free lists, the dictionary
// made at open, the default callbacks and switches.
#include "imaging/texture.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "engine/module.h"
#include "imaging/tex_dictionary.h"
#include "imaging/texture_module.h"

namespace rw {
namespace {

constexpr std::uint32_t kMaskedId = 0xFF02;

ModuleSlot g_slot;

// Zeroes the module data, makes the dictionary list head point at itself as an empty ring, sizes
// both free lists from the registries' current sizes so extension data registered earlier fits,
// and installs the default callbacks with both mipmap switches off. Any failure destroys both
// lists, zeroes the data and returns null, which leaves texture_module answering null.
void* texture_module_open(void* instance, std::int32_t offset, std::int32_t) {
  TextureModule* m = module_data<TextureModule>(instance, offset);
  std::memset(m, 0, sizeof *m);
  m->dictionaries.next = m->dictionaries.prev = &m->dictionaries;
  m->textures = freelist_create(g_textureRegistry.currentSize, 20, alignof(Texture));
  m->dictionaryList = freelist_create(g_texDictionaryRegistry.currentSize, 5, alignof(TexDictionary));
  m->settings = TextureSettings{texture_default_read, texture_default_generate_mipmaps, texture_default_level_name,
                                false, false};
  if (m->textures && m->dictionaryList) {
    m->opened = m->current = tex_dictionary_create();
    if (m->opened) return instance;
  }
  freelist_destroy(m->textures);
  freelist_destroy(m->dictionaryList);
  std::memset(m, 0, sizeof *m);
  return nullptr;
}

// Zeroing last clears the textures list pointer, so texture_module, and every export that goes
// through it, answers null after close.
void* texture_module_close(void* instance, std::int32_t offset, std::int32_t) {
  TextureModule* m = module_data<TextureModule>(instance, offset);
  // Other dictionaries are the host's to destroy.
  if (m->opened) tex_dictionary_destroy(m->opened);
  freelist_destroy(m->textures);
  freelist_destroy(m->dictionaryList);
  std::memset(m, 0, sizeof *m);
  return instance;
}

// Records the bare record sizes before extensions register; open later sizes its free lists from
// currentSize, which then includes them.
bool texture_register() {
  registry_init(&g_textureRegistry, static_cast<std::int32_t>(sizeof(Texture)));
  registry_init(&g_texDictionaryRegistry, static_cast<std::int32_t>(sizeof(TexDictionary)));
  return true;
}

// Not constructed: rw_texture_create zeroes it. Not streamed.
bool texture_register_masked() { return registry_register(&g_textureRegistry, 1, kMaskedId, nullptr, nullptr, nullptr) >= 0; }

// The byte lies at the registry's offset for the masked id from the record's start; a negative
// offset means the extension was not registered, so get answers false and set does nothing.
std::uint8_t* masked_byte(const Texture* t) {
  const std::int32_t offset = registry_offset(&g_textureRegistry, kMaskedId);
  return offset < 0 ? nullptr : reinterpret_cast<std::uint8_t*>(const_cast<Texture*>(t)) + offset;
}

// Exactly 31 characters fit with no error; 32 or more set the error yet still keep the first 31,
// e.g. a 40-character text gives n = 31 and field[31] = '\0'. The texture is returned either way.
Texture* copy_name(Texture* t, char* field, const char* text) {
  const std::size_t length = std::strlen(text);
  if (length >= static_cast<std::size_t>(kTextureNameSize)) error_set(0, kErrNameTooLong);
  const std::size_t n = length < kTextureNameSize - 1 ? length : kTextureNameSize - 1;
  std::memcpy(field, text, n);
  field[n] = '\0';
  return t;
}

// False when the device has no render-state setter; otherwise the setter's own answer.
bool set_state(RenderState state, std::intptr_t value) {
  return g_engine->device.renderStateSet && g_engine->device.renderStateSet(state, reinterpret_cast<void*>(value));
}

}  // namespace

PluginRegistry g_textureRegistry{};

// Null before the slot has data and also after a failed open or a close, since both zero the
// textures list pointer.
TextureModule* texture_module() {
  TextureModule* m = module_data<TextureModule>(g_slot);
  return m && m->textures ? m : nullptr;
}

TextureSettings* texture_settings() {
  TextureModule* m = texture_module();
  return m ? &m->settings : nullptr;
}

const ModuleDescriptor kTextureModule = {
    .id = kModuleTexture,
    .dataSize = sizeof(TextureModule),
    .slot = &g_slot,
    .open = texture_module_open,
    .close = texture_module_close,
    .registerExtensions = texture_register,
};

const ModuleDescriptor kTextureMaskedExtension = {
    .id = static_cast<std::int32_t>(kMaskedId),
    .registerExtensions = texture_register_masked,
};

// The zeroing covers the registry's full current size, so extension data, including the masked
// byte, starts at 0. The raster goes through the back end before the extension constructors run;
// if either step fails, the record goes back to the free list and null is returned.
Texture* texture_create(Raster* raster) {
  TextureModule* m = texture_module();
  if (!m) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  auto* t = static_cast<Texture*>(freelist_alloc(m->textures));
  if (!t) return nullptr;
  std::memset(t, 0, static_cast<std::size_t>(g_textureRegistry.currentSize));
  t->link.next = t->link.prev = &t->link;
  t->refCount = 1;
  t->filter = 1;
  t->addressU = t->addressV = 1;
  if (raster && !texture_set_raster(t, raster)) {
    freelist_free(m->textures, t);
    return nullptr;
  }
  if (!registry_construct(&g_textureRegistry, t)) {
    freelist_free(m->textures, t);
    return nullptr;
  }
  return t;
}

// With two or more references the count only drops. The last one runs the extension destructors,
// unlinks the texture from its dictionary, destroys the raster, and returns the record to the free
// list only while the module is open.
void texture_release(Texture* t) {
  if (t->refCount >= 2) {
    --t->refCount;
    return;
  }
  registry_destruct(&g_textureRegistry, t);
  tex_dictionary_remove(t);
  if (t->raster) raster_destroy(t->raster);
  t->refCount = 0;
  if (TextureModule* m = texture_module()) freelist_free(m->textures, t);
}

// A false answer from the back end leaves the old raster in place and returns null. A null raster
// skips the back end and just clears the field.
Texture* texture_set_raster(Texture* t, Raster* raster) {
  if (raster) {
    if (!g_engine->standards[kStdTextureSetRaster](t, raster, 0)) return nullptr;
  }
  // Stored here too, so that a back end need not know the record's layout.
  t->raster = raster;
  return t;
}

Texture* texture_set_name(Texture* t, const char* name) { return copy_name(t, t->name, name); }
Texture* texture_set_mask_name(Texture* t, const char* maskName) { return copy_name(t, t->maskName, maskName); }

bool texture_get_masked(const Texture* t) {
  const std::uint8_t* b = masked_byte(t);
  return b && *b;
}

void texture_set_masked(Texture* t, bool masked) {
  if (std::uint8_t* b = masked_byte(t)) *b = masked ? 1 : 0;
}

std::int32_t texture_get_addressing(const Texture* t) { return t->addressU == t->addressV ? t->addressU : 0; }

// Every setter is tried even after one fails, and the result is their combined answer. For
// example, U = V = 3 sends a single TextureAddress of 3, while U = 1 and V = 3 send AddressU 1 and
// then AddressV 3.
bool texture_set_render_states(const Texture* t) {
  if (!t || !t->raster) return set_state(kRsTextureRaster, 0);
  bool ok = set_state(kRsTextureRaster, reinterpret_cast<std::intptr_t>(t->raster));
  ok = set_state(kRsTextureFilter, t->filter) && ok;
  if (t->addressU == t->addressV) return set_state(kRsTextureAddress, t->addressU) && ok;
  ok = set_state(kRsTextureAddressU, t->addressU) && ok;
  return set_state(kRsTextureAddressV, t->addressV) && ok;
}

// False before the module opens or when no generation callback is installed.
bool texture_raster_generate_mipmaps(Raster* raster, Image* image) {
  const TextureSettings* s = texture_settings();
  return s && s->generate && s->generate(raster, image) != nullptr;
}

}  // namespace rw
