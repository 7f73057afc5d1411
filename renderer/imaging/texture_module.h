// Data of the texture module (engine module 0x408), shared by the texture and
// dictionary files.
#pragma once

#include "imaging/tex_dictionary.h"
#include "imaging/texture.h"

namespace rw {

struct FreeList;

struct TextureModule {
  TextureLink dictionaries;  // global list head
  FreeList* textures;
  FreeList* dictionaryList;
  TexDictionary* current;
  TexDictionary* opened;  // the dictionary made at open, while it exists
  TextureSettings settings;
};

// Null until the engine has started.
TextureModule* texture_module();

}  // namespace rw
