// The rw_texture_ and rw_tex_dictionary_ exports: null checks, then the
// texture module.
#include "engine/error.h"
#include "engine/rw.h"
#include "imaging/tex_dictionary.h"
#include "imaging/texture.h"

using namespace rw;

namespace {

// The module's switches and callbacks, or null (0x80000001) before a start.
TextureSettings* settings() {
  TextureSettings* s = texture_settings();
  if (!s) error_set(0, kErrBadEngineState);
  return s;
}

}  // namespace

RW_EXPORT Texture* rw_texture_create(Raster* raster) { return texture_create(raster); }

// Returns 1 even when only a reference was dropped and the texture is still alive.
RW_EXPORT int rw_texture_destroy(Texture* t) {
  if (!present(t)) return 0;
  texture_release(t);
  return 1;
}

// Each added reference needs its own matching destroy before the texture is freed.
RW_EXPORT Texture* rw_texture_add_ref(Texture* t) {
  if (!present(t)) return nullptr;
  ++t->refCount;
  return t;
}

RW_EXPORT int rw_texture_get_ref_count(Texture* t) { return present(t) ? t->refCount : 0; }
RW_EXPORT Raster* rw_texture_get_raster(Texture* t) { return present(t) ? t->raster : nullptr; }

RW_EXPORT Texture* rw_texture_set_raster(Texture* t, Raster* raster) {
  return present(t) ? texture_set_raster(t, raster) : nullptr;
}

RW_EXPORT char* rw_texture_get_name(Texture* t) { return present(t) ? t->name : nullptr; }
RW_EXPORT char* rw_texture_get_mask_name(Texture* t) { return present(t) ? t->maskName : nullptr; }

// A name that is too long still returns the texture, cut to 31 characters, with the error set.
RW_EXPORT Texture* rw_texture_set_name(Texture* t, const char* name) {
  return present(t) && present(name) ? texture_set_name(t, name) : nullptr;
}

RW_EXPORT Texture* rw_texture_set_mask_name(Texture* t, const char* maskName) {
  return present(t) && present(maskName) ? texture_set_mask_name(t, maskName) : nullptr;
}

// Also 0 when the masked extension was never registered, since there is then no byte to read.
RW_EXPORT int rw_texture_get_masked(Texture* t) { return present(t) && texture_get_masked(t) ? 1 : 0; }

RW_EXPORT void rw_texture_set_masked(Texture* t, int masked) {
  if (present(t)) texture_set_masked(t, masked != 0);
}

RW_EXPORT int rw_texture_get_filter_mode(Texture* t) { return present(t) ? t->filter : 0; }

// Stored without a range check; the value reaches the device only at the next
// texture_set_render_states.
RW_EXPORT Texture* rw_texture_set_filter_mode(Texture* t, int filter) {
  if (!present(t)) return nullptr;
  t->filter = filter;
  return t;
}

// A texture whose U and V differ reads as 0, the same answer as an absent texture.
RW_EXPORT int rw_texture_get_addressing(Texture* t) { return present(t) ? texture_get_addressing(t) : 0; }

// Sets both axes at once, which makes the texture's addressing readable again through the getter.
RW_EXPORT Texture* rw_texture_set_addressing(Texture* t, int addressing) {
  if (!present(t)) return nullptr;
  t->addressU = t->addressV = addressing;
  return t;
}

// Only the name must be present; maskName may be null. A texture found in a dictionary gains a
// reference, so each successful read needs a destroy.
RW_EXPORT Texture* rw_texture_read(const char* name, const char* maskName) {
  return present(name) ? texture_read(name, maskName) : nullptr;
}

// A null callback is stored as is; after that, texture_read can find only textures that are
// already in dictionaries.
RW_EXPORT int rw_texture_set_read_callback(TextureReadCallback callback) {
  TextureSettings* s = settings();
  if (!s) return 0;
  s->read = callback;
  return 1;
}

RW_EXPORT TextureReadCallback rw_texture_get_read_callback(void) {
  TextureSettings* s = settings();
  return s ? s->read : nullptr;
}

// This setter and its getter work on settings.levelName, the callback that names mip-level files,
// not on settings.generate.
RW_EXPORT int rw_texture_set_mipmap_generation_callback(MipLevelNameCallback callback) {
  TextureSettings* s = settings();
  if (!s) return 0;
  s->levelName = callback;
  return 1;
}

RW_EXPORT MipLevelNameCallback rw_texture_get_mipmap_generation_callback(void) {
  TextureSettings* s = settings();
  return s ? s->levelName : nullptr;
}

// texture_default_read reads both switches on every call, and the automatic switch counts only
// while mipmapping is on.
RW_EXPORT int rw_texture_set_mipmapping(int enable) {
  TextureSettings* s = settings();
  if (!s) return 0;
  s->mipmapping = enable != 0;
  return 1;
}

RW_EXPORT int rw_texture_get_mipmapping(void) {
  TextureSettings* s = settings();
  return s && s->mipmapping ? 1 : 0;
}

RW_EXPORT int rw_texture_set_auto_mipmapping(int enable) {
  TextureSettings* s = settings();
  if (!s) return 0;
  s->autoMipmapping = enable != 0;
  return 1;
}

RW_EXPORT int rw_texture_get_auto_mipmapping(void) {
  TextureSettings* s = settings();
  return s && s->autoMipmapping ? 1 : 0;
}

// A null image is allowed: the default generator then takes level 0 from the raster itself.
RW_EXPORT int rw_texture_raster_generate_mipmaps(Raster* raster, Image* image) {
  return present(raster) && texture_raster_generate_mipmaps(raster, image) ? 1 : 0;
}

RW_EXPORT TexDictionary* rw_tex_dictionary_create(void) { return tex_dictionary_create(); }

RW_EXPORT int rw_tex_dictionary_destroy(TexDictionary* d) {
  if (!present(d)) return 0;
  tex_dictionary_destroy(d);
  return 1;
}

RW_EXPORT Texture* rw_tex_dictionary_add_texture(TexDictionary* d, Texture* t) {
  return present(d) && present(t) ? tex_dictionary_add(d, t) : nullptr;
}

RW_EXPORT Texture* rw_tex_dictionary_remove_texture(Texture* t) { return present(t) ? tex_dictionary_remove(t) : nullptr; }

RW_EXPORT Texture* rw_tex_dictionary_find_named_texture(TexDictionary* d, const char* name) {
  return present(d) && present(name) ? tex_dictionary_find(d, name) : nullptr;
}

// The callback is cast to a data pointer only so the same presence check applies.
RW_EXPORT TexDictionary* rw_tex_dictionary_for_all_textures(TexDictionary* d, TextureCallback callback, void* data) {
  return present(d) && present(reinterpret_cast<const void*>(callback)) ? tex_dictionary_for_all(d, callback, data)
                                                                        : nullptr;
}

RW_EXPORT TexDictionary* rw_tex_dictionary_get_current(void) { return tex_dictionary_current(); }

// Answers d when the setter succeeds; a null d gives null even on success.
RW_EXPORT TexDictionary* rw_tex_dictionary_set_current(TexDictionary* d) {
  return tex_dictionary_set_current(d) ? d : nullptr;
}
