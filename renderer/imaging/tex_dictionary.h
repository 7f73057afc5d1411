// Texture dictionaries: named collections of textures (newest first) that the
// read path searches before it reads any file, and the global list of them.
#pragma once

#include <cstdint>

#include "engine/plugin.h"
#include "imaging/texture.h"

struct RwTexDictionary {
  std::uint8_t header[8];  // object header: type 6, the rest 0
  RwTextureLink textures;  // circular list head, newest first
  RwTextureLink inList;    // in the global list of dictionaries, newest first
};

namespace rw {

using TextureCallback = Texture* (*)(Texture* texture, void* data);

extern PluginRegistry g_texDictionaryRegistry;

TexDictionary* tex_dictionary_create();
// Releases one reference of every texture in it; textures that live on are
// detached first and keep no link into the freed dictionary.
void tex_dictionary_destroy(TexDictionary* d);
Texture* tex_dictionary_add(TexDictionary* d, Texture* t);
Texture* tex_dictionary_remove(Texture* t);
// First texture in list order whose name matches ignoring ASCII case.
Texture* tex_dictionary_find(const TexDictionary* d, const char* name);
// Every dictionary of the global list in its order, each in its own order.
Texture* tex_dictionary_find_anywhere(const char* name);
TexDictionary* tex_dictionary_for_all(TexDictionary* d, TextureCallback callback, void* data);
TexDictionary* tex_dictionary_current();
// False while the engine is not started.
bool tex_dictionary_set_current(TexDictionary* d);

}  // namespace rw
