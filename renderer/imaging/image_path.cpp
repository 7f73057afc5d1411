// Picture file formats, the image path search, gamma tables, and the image
// module's lifetime. Paths take "/" or "\" as separators; a name is absolute
// when it starts with either or with a drive letter and ":".
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "engine/memory.h"
#include "engine/module.h"
#include "imaging/bmp.h"
#include "imaging/image.h"
#include "imaging/image_module.h"
#include "imaging/png.h"
#include "geometry/stream.h"

namespace rw {
namespace {

ModuleSlot g_slot;
// Tables answer the identity until the engine builds them.
std::uint8_t g_identity[256];
// Fills the identity table during static initialisation, so the gamma accessors have it before the
// module opens.
[[maybe_unused]] const bool g_identityReady = [] {
  for (int i = 0; i < 256; ++i) g_identity[i] = static_cast<std::uint8_t>(i);
  return true;
}();

bool file_exists(const char* name) {
  // Existence is tested by opening for reading through the engine's file interface.
  std::FILE* f = g_engine->file.open(name, "rb");
  if (!f) return false;
  g_engine->file.close(f);
  return true;
}

// "/x", "\x" and "c:x" count as absolute; the drive form needs a letter, so "1:x" does not.
bool is_absolute(const char* name) {
  if (name[0] == '\\' || name[0] == '/') return true;
  const char c = name[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && name[1] == ':';
}

// Only the last path component is searched for a dot: "dir.d/pic" has none, "c:\a\b.tar.png" gives
// ".png"; the result keeps the dot.
const char* extension_of(const char* name) {
  const char* base = name;
  for (char sep : {':', '/', '\\'}) {
    if (const char* p = std::strrchr(base, sep)) base = p + 1;
  }
  return std::strrchr(base, '.');
}

// Calls action(candidate) for each place the name may be found; stops when it answers true.
template <class Action>
bool search_path(const char* name, std::size_t extra, Action&& action) {
  ImageModule* m = image_module();
  const std::size_t nameLength = std::strlen(name);
  // Builds prefix plus name in the module's shared scratch buffer, with extra spare bytes so
  // callers can append an extension; each candidate overwrites the one before.
  auto candidate = [&](const char* prefix, std::size_t prefixLength) -> char* {
    const std::size_t need = prefixLength + nameLength + extra + 1;
    if (need > m->scratchSize) {
      auto* grown = static_cast<char*>(mem_realloc(m->scratch, need));
      if (!grown) {
        error_set(0, kErrNoMemory);
        return nullptr;
      }
      m->scratch = grown;
      m->scratchSize = static_cast<std::uint32_t>(need);
    }
    // The prefix is used verbatim with no separator added: path "a/;b/" with name "x.png" tries
    // "a/x.png", then "b/x.png".
    std::memcpy(m->scratch, prefix, prefixLength);
    std::memcpy(m->scratch + prefixLength, name, nameLength + 1);
    return m->scratch;
  };
  // Absolute names, and any name when the path is empty, try the name alone.
  if (is_absolute(name) || !m->path || !m->path[0]) {
    char* c = candidate("", 0);
    return c && action(c);
  }
  const char* piece = m->path;
  // A path ending in ";" stops at the empty tail; an empty entry in the middle tries the bare
  // name.
  while (*piece) {
    const char* end = std::strchr(piece, ';');
    const std::size_t length = end ? static_cast<std::size_t>(end - piece) : std::strlen(piece);
    char* c = candidate(piece, length);
    // Running out of memory ends the whole search as not found.
    if (!c) return false;
    if (action(c)) return true;
    if (!end) break;
    piece = end + 1;
  }
  return false;
}

}  // namespace

ImageModule* image_module() {
  ImageModule* m = module_data<ImageModule>(g_slot);
  // Also null when open failed to create the free lists.
  return m && m->images ? m : nullptr;
}

namespace {

void* image_module_open(void* instance, std::int32_t offset, std::int32_t) {
  ImageModule* m = module_data<ImageModule>(instance, offset);
  std::memset(m, 0, sizeof *m);
  // Record size comes from the registry at open, which is why image_create clears currentSize
  // bytes.
  m->images = freelist_create(g_imageRegistry.currentSize, 16, alignof(Image));
  m->formats = freelist_create(sizeof(ImageFormatEntry), 8, alignof(ImageFormatEntry));
  // On failure both lists are dropped, and the null images list keeps image_module answering null.
  if (!m->images || !m->formats) {
    freelist_destroy(m->images);
    freelist_destroy(m->formats);
    m->images = nullptr;
    m->formats = nullptr;
    return nullptr;
  }
  // Identity tables until image_started builds them from the device gamma.
  std::memcpy(m->gamma, g_identity, 256);
  std::memcpy(m->inverseGamma, g_identity, 256);
  m->gammaValue = 1.0f;
  return instance;
}

void* image_module_close(void* instance, std::int32_t offset, std::int32_t) {
  ImageModule* m = module_data<ImageModule>(instance, offset);
  mem_free(m->path);
  mem_free(m->scratch);
  // In direct free-list mode every entry is an allocation of its own.
  for (ImageFormatEntry* e = m->formatHead; e;) {
    ImageFormatEntry* next = e->next;
    freelist_free(m->formats, e);
    e = next;
  }
  // Entries go back one by one before the list itself is destroyed.
  freelist_destroy(m->formats);
  freelist_destroy(m->images);
  std::memset(m, 0, sizeof *m);
  return instance;
}

bool image_register() {
  // Plugins grow the registry from the base record size.
  registry_init(&g_imageRegistry, static_cast<std::int32_t>(sizeof(Image)));
  return true;
}

void image_started(const Device& device) { image_build_gamma_tables(device.gamma); }

// "png" is registered last, so it is looked at first.
void image_ready() {
  // Neither format has a writer here.
  image_register_format("bmp", bmp_read, nullptr);
  image_register_format("png", png_read, nullptr);
}

}  // namespace

const ModuleDescriptor kImageModule = {
    .id = kModuleImage,
    .dataSize = sizeof(ImageModule),
    .slot = &g_slot,
    .open = image_module_open,
    .close = image_module_close,
    .registerExtensions = image_register,
    .started = image_started,
    .ready = image_ready,
};

void image_build_gamma_tables(float gamma) {
  ImageModule* m = image_module();
  // A gamma of zero or below is ignored, and the previous tables stay.
  if (!m || gamma <= 0.0f) return;
  m->gammaValue = gamma;
  // Zero maps to zero in both tables, keeping pow of zero out of the loop.
  m->gamma[0] = m->inverseGamma[0] = 0;
  for (int i = 1; i < 256; ++i) {
    const double f = static_cast<double>(static_cast<float>(i) * (1.0f / 255.0f));
    // At gamma 2.2, 128 maps to 186 in gamma and to 56 in inverseGamma; 255 stays 255 in both.
    m->gamma[i] = static_cast<std::uint8_t>(std::pow(f, 1.0 / gamma) * 255.0 + 0.5);
    m->inverseGamma[i] = static_cast<std::uint8_t>(std::pow(f, static_cast<double>(gamma)) * 255.0 + 0.5);
  }
}

const std::uint8_t* image_gamma_table() {
  const ImageModule* m = image_module();
  return m ? m->gamma : g_identity;
}

const std::uint8_t* image_inverse_gamma_table() {
  const ImageModule* m = image_module();
  return m ? m->inverseGamma : g_identity;
}

bool image_register_format(const char* extension, ImageReader reader, ImageWriter writer) {
  ImageModule* m = image_module();
  if (!m || !extension) {
    error_set(0, m ? kErrNullArgument : kErrBadEngineState);
    return false;
  }
  // Keys are "." plus at most 18 characters, zero-filled to 20 so always terminated: "Png" gives
  // ".png" and ".PNG"; only ASCII letters change case.
  char lower[20] = {'.'};
  char upper[20] = {'.'};
  for (std::size_t i = 0; i < 18 && extension[i]; ++i) {
    const auto c = static_cast<unsigned char>(extension[i]);
    lower[i + 1] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    upper[i + 1] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  // A known extension, compared on its lower key, keeps its entry; a null reader or writer leaves
  // the current one in place.
  for (ImageFormatEntry* e = m->formatHead; e; e = e->next) {
    if (std::strcmp(e->lowerKey, lower) == 0) {
      if (reader) e->reader = reader;
      if (writer) e->writer = writer;
      return true;
    }
  }
  auto* e = static_cast<ImageFormatEntry*>(freelist_alloc(m->formats));
  if (!e) return false;
  std::memcpy(e->lowerKey, lower, sizeof lower);
  std::memcpy(e->upperKey, upper, sizeof upper);
  e->reader = reader;
  e->writer = writer;
  // New formats go to the head, so the latest registration is searched first.
  e->next = m->formatHead;
  m->formatHead = e;
  return true;
}

ImageReader image_find_reader(const char* name) {
  const ImageModule* m = image_module();
  const char* ext = name ? extension_of(name) : nullptr;
  if (!m || !ext) return nullptr;
  for (const ImageFormatEntry* e = m->formatHead; e; e = e->next) {
    // Matches only all-lower or all-upper extensions, so ".Png" finds no reader.
    if (std::strcmp(ext, e->lowerKey) == 0 || std::strcmp(ext, e->upperKey) == 0) return e->reader;
  }
  return nullptr;
}

const char* image_find_extension(const char* name) {
  ImageModule* m = image_module();
  if (!m || !name) return nullptr;
  const char* found = nullptr;
  // The 20 spare bytes fit any key and its terminator after the candidate.
  search_path(name, 20, [&](char* candidate) {
    const std::size_t length = std::strlen(candidate);
    for (const ImageFormatEntry* e = m->formatHead; e; e = e->next) {
      for (const char* key : {e->lowerKey, e->upperKey}) {
        // For each path entry every format is tried in list order, lower key before upper, and the
        // candidate's end is restored after each probe.
        std::strcpy(candidate + length, key);
        const bool exists = file_exists(candidate);
        candidate[length] = '\0';
        if (exists) {
          // Points into the format entry, which lives until the module closes, unlike the scratch
          // candidate.
          found = key;
          return true;
        }
      }
    }
    return false;
  });
  return found;
}

const char* image_set_path(const char* path) {
  ImageModule* m = image_module();
  if (!m) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  // Null clears the path; the buffer only ever grows.
  if (!path) path = "";
  const std::size_t need = std::strlen(path) + 1;
  if (need > m->pathSize) {
    auto* grown = static_cast<char*>(mem_realloc(m->path, need));
    if (!grown) {
      error_set(0, kErrNoMemory);
      return nullptr;
    }
    m->path = grown;
    m->pathSize = static_cast<std::uint32_t>(need);
  }
  std::memcpy(m->path, path, need);
  return m->path;
}

// A failed read says why: no reader for the name's extension, or no file on
// any prefix of the path. A reader that fails records its own error.
Image* image_read(const char* name) {
  if (!image_module()) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  // The reader is chosen from the name before any search, so a name without a registered extension
  // fails even if the file exists.
  ImageReader reader = image_find_reader(name);
  if (!reader) {
    error_set(0, kErrBadDepth);
    return nullptr;
  }
  Image* image = nullptr;
  bool found = false;
  search_path(name, 5, [&](char* candidate) {
    // A file that exists but fails to read moves the search on to the next path entry.
    if (!file_exists(candidate)) return false;
    found = true;
    image = reader(candidate);
    return image != nullptr;
  });
  if (!found) error_set(0, kErrFileOpen);  // unless the search ran out of memory first
  return image;
}

bool image_stream_usable(const Stream* stream) {
  if (!image_module()) {
    error_set(0, kErrBadEngineState);
    return false;
  }
  if (!stream) {
    error_set(0, kErrNullArgument);
    return false;
  }
  return true;
}

Image* image_code_file(const char* name, std::int32_t access, ImageStreamCoder coder, Image* image) {
  if (!image_module()) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  if (!name) {
    error_set(0, kErrNullArgument);
    return nullptr;
  }
  Stream* stream = stream_open(kStreamFileName, access, name);
  if (!stream) return nullptr;
  Image* result = coder(stream, image);
  const bool closed = stream_close(stream, nullptr) != 0;
  // A failed close is ignored for reads; for writes it turns the coder's result into null.
  return closed || access == kStreamRead ? result : nullptr;
}

Image* image_read_masked(const char* name, const char* maskName) {
  Image* image = image_read(name);
  // No mask name, or an empty one, yields the plain image.
  if (!image || !maskName || !maskName[0]) return image;
  Image* mask = image_read(maskName);
  if (!mask) {
    image_destroy(image);
    return nullptr;
  }
  // The mask's brightest channel becomes its alpha, which then replaces the image's alpha.
  image_make_mask(mask);
  const bool ok = image_apply_mask(image, mask) != nullptr;
  // The mask is destroyed either way, and on failure the image too, so the caller has nothing to
  // free.
  image_destroy(mask);
  if (!ok) {
    image_destroy(image);
    return nullptr;
  }
  return image;
}

}  // namespace rw
