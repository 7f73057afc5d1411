// Material chunks and material list chunks: the 28-byte material record with
// an embedded texture chunk, and lists that write a shared Material once and
// name it by its earlier entry after that.
#include <cstring>

#include "engine/error.h"
#include "engine/memory.h"
#include "geometry/geometry.h"
#include "geometry/stream.h"
#include "geometry/texture_stream.h"

namespace rw {
namespace {

struct MaterialRecord {
  std::int32_t flags;  // 0
  RwRGBA color;
  std::int32_t reserved;  // 0
  std::int32_t textured;
  float ambient, specular, diffuse;
};
static_assert(sizeof(MaterialRecord) == 28 && offsetof(MaterialRecord, ambient) == 16);

// Records of this size or less predate the surface properties.
constexpr std::uint32_t kRecordWithoutSurface = 16;

constexpr RwSurfaceProperties kDefaultSurface = {1.0f, 1.0f, 1.0f};

constexpr std::int32_t kHeader = static_cast<std::int32_t>(kChunkHeaderSize);

// The earlier entry that holds the same Material, searched from i - 1 down, or -1.
std::int32_t shared_entry(const MaterialList* list, std::int32_t i) {
  for (std::int32_t j = i - 1; j >= 0; --j) {
    if (list->items[j] == list->items[i]) return j;
  }
  return -1;
}

// The texture chunk inside a material chunk. A texture that cannot be
// obtained leaves the Material untextured; a corrupt chunk fails.
bool read_texture(Stream* s, Material* m) {
  std::uint32_t length = 0;
  return stream_find_chunk(s, kChunkTexture, &length, nullptr) && stream_read_bounded(s, length, [&] {
           m->texture = texture_stream_read(s);  // the reading's reference becomes the Material's
           return true;
         });
}

}  // namespace

std::int32_t material_stream_size(const Material* m) {
  std::int32_t size = kHeader + static_cast<std::int32_t>(sizeof(MaterialRecord));
  if (m->texture) size += kHeader + texture_stream_size(m->texture);
  return size + kHeader + registry_extension_size(&g_materialRegistry, m);
}

bool material_stream_write(const Material* m, Stream* s) {
  const MaterialRecord record = {0, m->color, 0, m->texture ? 1 : 0,
                                 m->surface.ambient, m->surface.specular, m->surface.diffuse};
  return stream_write_chunk_header(s, kChunkMaterial, static_cast<std::uint32_t>(material_stream_size(m))) &&
         stream_write_chunk_header(s, kChunkStruct, sizeof record) && stream_write(s, &record, sizeof record) &&
         (!m->texture || texture_stream_write(m->texture, s)) &&
         registry_extension_write(&g_materialRegistry, s, m);
}

Material* material_stream_read(Stream* s, const RwSurfaceProperties* defaults) {
  MaterialRecord record;
  std::uint32_t length = 0;
  if (!stream_read_struct(s, &record, sizeof record, &length)) return nullptr;
  Material* m = material_create();
  if (!m) return nullptr;
  m->color = record.color;
  if (length > kRecordWithoutSurface) {
    m->surface = {record.ambient, record.specular, record.diffuse};
  } else {
    m->surface = defaults ? *defaults : kDefaultSurface;
  }
  if ((record.textured && !read_texture(s, m)) || !registry_extension_read(&g_materialRegistry, s, m)) {
    material_destroy(m);
    return nullptr;
  }
  return m;
}

std::int32_t material_list_stream_size(const MaterialList* list) {
  std::int32_t size = kHeader + 4 + 4 * list->count;
  for (std::int32_t i = 0; i < list->count; ++i) {
    if (shared_entry(list, i) < 0) size += kHeader + material_stream_size(list->items[i]);
  }
  return size;
}

bool material_list_stream_write(const MaterialList* list, Stream* s) {
  const auto structSize = static_cast<std::uint32_t>(4 + 4 * list->count);
  if (!stream_write_chunk_header(s, kChunkMaterialList, static_cast<std::uint32_t>(material_list_stream_size(list))) ||
      !stream_write_chunk_header(s, kChunkStruct, structSize) || !stream_write(s, &list->count, 4)) {
    return false;
  }
  for (std::int32_t i = 0; i < list->count; ++i) {
    const std::int32_t entry = shared_entry(list, i);
    if (!stream_write(s, &entry, 4)) return false;
  }
  for (std::int32_t i = 0; i < list->count; ++i) {
    if (shared_entry(list, i) < 0 && !material_stream_write(list->items[i], s)) return false;
  }
  return true;
}

MaterialList* material_list_stream_read(Stream* s, MaterialList* list, const RwSurfaceProperties* defaults) {
  material_list_destroy(list);
  std::uint32_t length = 0;
  if (!stream_find_chunk(s, kChunkStruct, &length, nullptr)) return nullptr;
  std::int32_t count = 0;
  if (length < 4 || stream_read(s, &count, 4) != 4) {
    error_set(kModuleStream, kErrEndOfStream);
    return nullptr;
  }
  // The entries must lie in the struct, and the struct in the stream, before
  // anything is allocated for them.
  const std::uint64_t entryBytes = 4 * static_cast<std::uint64_t>(count);
  if (count < 0 || entryBytes > length - 4 || length - 4 > stream_remaining(s)) {
    error_set(kModuleStream, kErrEndOfStream);
    return nullptr;
  }
  std::int32_t* entries = nullptr;
  if (count > 0) {
    entries = static_cast<std::int32_t*>(mem_alloc(entryBytes));
    list->items = static_cast<Material**>(mem_alloc(sizeof(Material*) * static_cast<std::size_t>(count)));
    if (!entries || !list->items) {
      error_set(0, kErrNoMemory);
      mem_free(entries);
      material_list_destroy(list);
      return nullptr;
    }
    list->capacity = count;
  }
  bool ok = stream_read_words(s, entries, static_cast<std::uint32_t>(entryBytes)) &&
            (length - 4 == entryBytes || stream_skip(s, static_cast<std::uint32_t>(length - 4 - entryBytes)));
  for (std::int32_t i = 0; ok && i < count; ++i) {
    Material* m = nullptr;
    if (entries[i] == -1) {
      std::uint32_t chunk = 0;
      ok = stream_find_chunk(s, kChunkMaterial, &chunk, nullptr) &&
           stream_read_bounded(s, chunk, [&] { return (m = material_stream_read(s, defaults)) != nullptr; });
    } else if (entries[i] >= 0 && entries[i] < i) {
      m = list->items[entries[i]];
      ++m->refCount;
    } else {
      error_set(0, kErrInvalidValue);  // names no earlier entry
      ok = false;
    }
    if (m) {
      ok = ok && material_list_append(list, m) >= 0;
      material_destroy(m);  // the list holds its own reference
    }
  }
  mem_free(entries);
  if (!ok) {
    material_list_destroy(list);
    return nullptr;
  }
  return list;
}

}  // namespace rw
