// Texture dictionaries: their lists, look-up by name ignoring ASCII case, the
// current dictionary, and destruction that leaves surviving textures unlinked.
#include "imaging/tex_dictionary.h"

#include <cstddef>
#include <cstring>

#include "engine/error.h"
#include "engine/freelist.h"
#include "imaging/texture_module.h"

namespace rw {
namespace {

// Works back from the embedded link to its Texture with offsetof; this is only valid for links
// that sit inside a Texture's link field.
Texture* texture_of(TextureLink* link) {
  return reinterpret_cast<Texture*>(reinterpret_cast<std::uint8_t*>(link) - offsetof(Texture, link));
}

// The same step for links on the global list, which sit in a dictionary's inList field.
TexDictionary* dictionary_of(TextureLink* link) {
  return reinterpret_cast<TexDictionary*>(reinterpret_cast<std::uint8_t*>(link) - offsetof(TexDictionary, inList));
}

void unlink(TextureLink* l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
  // Self-linking leaves a removed node unlinked in a consistent state, so unlinking it a second
  // time changes nothing.
  l->next = l->prev = l;
}

// Inserts right after the head, so every list is kept newest first.
void link_after(TextureLink* head, TextureLink* l) {
  l->next = head->next;
  l->prev = head;
  head->next->prev = l;
  head->next = l;
}

// Only A to Z are folded to lowercase, so bytes from 128 up must match exactly; "Tex" matches
// "tEX". Names of different lengths differ once one of them reaches its terminator.
bool same_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

}  // namespace

PluginRegistry g_texDictionaryRegistry{};

TexDictionary* tex_dictionary_create() {
  TextureModule* m = texture_module();
  if (!m) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  auto* d = static_cast<TexDictionary*>(freelist_alloc(m->dictionaryList));
  if (!d) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  std::memset(d, 0, static_cast<std::size_t>(g_texDictionaryRegistry.currentSize));
  d->header[0] = 6;
  // An empty circular list points at itself, which is what the loops below test for as the end.
  d->textures.next = d->textures.prev = &d->textures;
  // Extensions are constructed before the dictionary joins the global list, so a failure only
  // needs to free the block.
  if (!registry_construct(&g_texDictionaryRegistry, d)) {
    freelist_free(m->dictionaryList, d);
    return nullptr;
  }
  link_after(&m->dictionaries, &d->inList);
  return d;
}

void tex_dictionary_destroy(TexDictionary* d) {
  TextureModule* m = texture_module();
  // Clears current and opened so neither can point at the freed dictionary.
  if (m && m->current == d) m->current = nullptr;
  if (m && m->opened == d) m->opened = nullptr;
  // Each texture leaves the list before its reference is dropped: one that is
  // still held elsewhere must not point into this dictionary once it is freed.
  while (d->textures.next != &d->textures) {
    Texture* t = texture_of(d->textures.next);
    unlink(&t->link);
    t->dictionary = nullptr;
    texture_release(t);
  }
  registry_destruct(&g_texDictionaryRegistry, d);
  // Leaves the global list before the block is freed, so tex_dictionary_find_anywhere never walks
  // into it.
  unlink(&d->inList);
  if (m) freelist_free(m->dictionaryList, d);
}

Texture* tex_dictionary_add(TexDictionary* d, Texture* t) {
  // Removing first keeps each texture in at most one list; adding a texture to its own dictionary
  // again moves it to the front.
  tex_dictionary_remove(t);
  link_after(&d->textures, &t->link);
  t->dictionary = d;
  return t;
}

Texture* tex_dictionary_remove(Texture* t) {
  // The dictionary pointer doubles as the membership test, so removing a texture that is in no
  // dictionary does nothing.
  if (t->dictionary) {
    unlink(&t->link);
    t->dictionary = nullptr;
  }
  return t;
}

Texture* tex_dictionary_find(const TexDictionary* d, const char* name) {
  for (TextureLink* l = d->textures.next; l != &d->textures; l = l->next) {
    Texture* t = texture_of(l);
    if (same_name(t->name, name)) return t;
  }
  return nullptr;
}

// Dictionaries are searched newest first, and the first match wins, even when an older dictionary
// holds the same name.
Texture* tex_dictionary_find_anywhere(const char* name) {
  TextureModule* m = texture_module();
  if (!m) return nullptr;
  for (TextureLink* l = m->dictionaries.next; l != &m->dictionaries; l = l->next) {
    if (Texture* t = tex_dictionary_find(dictionary_of(l), name)) return t;
  }
  return nullptr;
}

TexDictionary* tex_dictionary_for_all(TexDictionary* d, TextureCallback callback, void* data) {
  for (TextureLink* l = d->textures.next; l != &d->textures;) {
    TextureLink* next = l->next;  // the callback may take the texture out
    // A null return from the callback stops the walk early.
    if (!callback(texture_of(l), data)) break;
    l = next;
  }
  return d;
}

TexDictionary* tex_dictionary_current() {
  TextureModule* m = texture_module();
  return m ? m->current : nullptr;
}

// Accepts null, which leaves no current dictionary.
bool tex_dictionary_set_current(TexDictionary* d) {
  TextureModule* m = texture_module();
  if (!m) {
    error_set(0, kErrBadEngineState);
    return false;
  }
  m->current = d;
  return true;
}

}  // namespace rw
