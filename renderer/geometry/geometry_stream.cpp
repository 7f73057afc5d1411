// The geometry chunk (0x0F): a struct with the header and every array, the
// material list chunk, and the extension chunk. What a stream says is checked
// against the chunk that holds it before anything is allocated or written.
#include <cstring>

#include "engine/error.h"
#include "geometry/geometry.h"
#include "geometry/geometry_module.h"
#include "geometry/stream.h"

namespace rw {
namespace {

constexpr std::uint32_t kHeaderBytes = 28;
constexpr std::uint32_t kTargetRecordBytes = 24;  // sphere, has-positions, has-normals
constexpr std::uint32_t kSetCountMask = 0x00FF0000;
constexpr std::int32_t kPiece = 32;  // triangles moved per read or write

struct StructHeader {
  std::uint32_t format;  // flags | texture coordinate sets << 16
  std::int32_t numTriangles;
  std::int32_t numVertices;
  std::int32_t numMorphTargets;
  RwSurfaceProperties surface;
};
static_assert(sizeof(StructHeader) == kHeaderBytes);

struct TargetRecord {
  RwSphere sphere;
  std::int32_t hasPositions;
  std::int32_t hasNormals;
};
static_assert(sizeof(TargetRecord) == kTargetRecordBytes);

void refuse() { error_set(kGeometryErrorPlugin, kErrInvalidValue); }

// Bytes of the arrays before the morph targets: none when native or without vertices.
std::uint64_t vertex_array_bytes(std::uint32_t flags, std::int32_t sets, std::int64_t vertices, std::int64_t triangles) {
  if ((flags & kGeometryNative) || vertices <= 0) return 0;
  const auto v = static_cast<std::uint64_t>(vertices);
  return ((flags & kGeometryPrelit) ? 4 * v : 0) + 8 * v * static_cast<std::uint64_t>(sets) +
         8 * static_cast<std::uint64_t>(triangles);
}

// A Geometry created native has no arrays whatever its flags say later: it
// is written as native.
std::uint32_t written_flags(const Geometry* g) {
  const std::uint32_t sets = static_cast<std::uint32_t>(g->numTexCoordSets) << 16;
  return (g->flags & ~kSetCountMask) | sets | (g->triangles ? 0 : std::uint32_t{kGeometryNative});
}

bool has_arrays(const Geometry* g) { return !(written_flags(g) & kGeometryNative) && g->numVertices > 0; }

std::uint32_t struct_size(const Geometry* g) {
  std::uint64_t size =
      kHeaderBytes + vertex_array_bytes(written_flags(g), g->numTexCoordSets, g->numVertices, g->numTriangles);
  const std::uint64_t array = 12 * static_cast<std::uint64_t>(g->numVertices);
  for (std::int32_t i = 0; i < g->numMorphTargets; ++i) {
    const MorphTarget& t = g->morphTargets[i];
    size += kTargetRecordBytes;
    if (has_arrays(g)) size += (t.vertices ? array : 0) + (t.normals ? array : 0);
  }
  return static_cast<std::uint32_t>(size);
}

bool write_zeros(Stream* s, std::uint32_t bytes) {
  const std::uint8_t zeros[64] = {};
  for (std::uint32_t done = 0; done < bytes; done += sizeof zeros) {
    const std::uint32_t n = bytes - done < sizeof zeros ? bytes - done : static_cast<std::uint32_t>(sizeof zeros);
    if (!stream_write(s, zeros, n)) return false;
  }
  return true;
}

bool write_struct(const Geometry* g, Stream* s) {
  const std::uint32_t sets = static_cast<std::uint32_t>(g->numTexCoordSets);
  const StructHeader header = {written_flags(g), g->numTriangles, g->numVertices, g->numMorphTargets, g->surface};
  if (!stream_write_chunk_header(s, kChunkStruct, struct_size(g)) || !stream_write_words(s, &header, sizeof header)) {
    return false;
  }
  const auto v = static_cast<std::uint32_t>(g->numVertices);
  if (has_arrays(g)) {
    // A prelit flag set after create has no colours to give: they are written as zero.
    if ((g->flags & kGeometryPrelit) &&
        !(g->preLitLum ? stream_write(s, g->preLitLum, 4 * v) != nullptr : write_zeros(s, 4 * v))) {
      return false;
    }
    for (std::uint32_t k = 0; k < sets; ++k) {
      if (!stream_write_words(s, g->texCoords[k], 8 * v)) return false;
    }
    std::uint32_t words[2 * kPiece];
    for (std::int32_t t = 0; t < g->numTriangles; t += kPiece) {
      const std::int32_t n = g->numTriangles - t < kPiece ? g->numTriangles - t : kPiece;
      for (std::int32_t i = 0; i < n; ++i) {
        const Triangle& tri = g->triangles[t + i];
        words[2 * i] = static_cast<std::uint32_t>(tri.vertIndex[0]) << 16 | tri.vertIndex[1];
        words[2 * i + 1] = static_cast<std::uint32_t>(tri.vertIndex[2]) << 16 | static_cast<std::uint16_t>(tri.matIndex);
      }
      if (!stream_write_words(s, words, 8 * static_cast<std::uint32_t>(n))) return false;
    }
  }
  for (std::int32_t i = 0; i < g->numMorphTargets; ++i) {
    const MorphTarget& t = g->morphTargets[i];
    const bool positions = has_arrays(g) && t.vertices, normals = has_arrays(g) && t.normals;
    const TargetRecord record = {t.boundingSphere, positions ? 1 : 0, normals ? 1 : 0};
    if (!stream_write_words(s, &record, sizeof record) || (positions && !stream_write_words(s, t.vertices, 12 * v)) ||
        (normals && !stream_write_words(s, t.normals, 12 * v))) {
      return false;
    }
  }
  return true;
}

// Reads an array the Geometry has, or passes over one it lacks.
bool read_or_skip(Stream* s, void* array, std::uint32_t bytes) {
  return array ? stream_read_words(s, array, bytes) : stream_skip(s, bytes) != nullptr;
}

// The struct's arrays into a Geometry created from its header; `length` is
// what the struct holds after the header.
bool read_arrays(Stream* s, Geometry* g, std::uint64_t length) {
  const auto v = static_cast<std::uint32_t>(g->numVertices);
  if (has_arrays(g)) {
    if (g->preLitLum && stream_read(s, g->preLitLum, 4 * v) != 4 * v) return false;
    for (std::int32_t k = 0; k < g->numTexCoordSets; ++k) {
      if (!stream_read_words(s, g->texCoords[k], 8 * v)) return false;
    }
    std::uint32_t words[2 * kPiece];
    for (std::int32_t t = 0; t < g->numTriangles; t += kPiece) {
      const std::int32_t n = g->numTriangles - t < kPiece ? g->numTriangles - t : kPiece;
      if (!stream_read_words(s, words, 8 * static_cast<std::uint32_t>(n))) return false;
      for (std::int32_t i = 0; i < n; ++i) {
        Triangle& tri = g->triangles[t + i];
        tri.vertIndex[0] = static_cast<std::uint16_t>(words[2 * i] >> 16);
        tri.vertIndex[1] = static_cast<std::uint16_t>(words[2 * i]);
        tri.vertIndex[2] = static_cast<std::uint16_t>(words[2 * i + 1] >> 16);
        tri.matIndex = static_cast<std::int16_t>(words[2 * i + 1] & 0xFFFF);
        if (tri.vertIndex[0] >= v || tri.vertIndex[1] >= v || tri.vertIndex[2] >= v) {
          refuse();
          return false;
        }
      }
    }
    length -= vertex_array_bytes(g->flags, g->numTexCoordSets, g->numVertices, g->numTriangles);
  }
  for (std::int32_t i = 0; i < g->numMorphTargets; ++i) {
    MorphTarget& t = g->morphTargets[i];
    TargetRecord record;
    if (!stream_read_words(s, &record, sizeof record)) return false;
    t.boundingSphere = record.sphere;
    // Arrays are only in the stream where the Geometry has vertices.
    const std::uint64_t array = has_arrays(g) ? 12 * static_cast<std::uint64_t>(v) : 0;
    const std::uint64_t need = kTargetRecordBytes + (record.hasPositions ? array : 0) + (record.hasNormals ? array : 0);
    if (need > length) {
      error_set(kModuleStream, kErrEndOfStream);
      return false;
    }
    length -= need;
    if ((record.hasPositions && array && !read_or_skip(s, t.vertices, static_cast<std::uint32_t>(array))) ||
        (record.hasNormals && array && !read_or_skip(s, t.normals, static_cast<std::uint32_t>(array)))) {
      return false;
    }
  }
  return true;
}

// The struct chunk: header checked against the chunk, then the Geometry.
Geometry* read_struct(Stream* s) {
  std::uint32_t length = 0;
  if (!stream_find_chunk(s, kChunkStruct, &length, nullptr)) return nullptr;
  StructHeader h;
  if (length < kHeaderBytes || length > stream_remaining(s) || !stream_read_words(s, &h, sizeof h)) {
    error_set(kModuleStream, kErrEndOfStream);
    return nullptr;
  }
  const std::uint32_t flags = h.format;
  const std::int32_t sets = static_cast<std::int32_t>((flags >> 16) & 0xFF);
  // Triangles of a Geometry without vertices are not in the stream but would
  // be allocated: they could only name missing vertices.
  const bool native = flags & kGeometryNative;
  if (h.numVertices < 0 || h.numTriangles < 0 || h.numMorphTargets < 1 ||
      (!native && h.numVertices == 0 && h.numTriangles > 0)) {
    refuse();
    return nullptr;
  }
  // Every target of a Geometry with vertex arrays carries its positions: the
  // chunk must hold them before the targets are allocated.
  const bool arrays = !native && h.numVertices > 0;
  const std::uint64_t perTarget = kTargetRecordBytes + (arrays ? 12 * static_cast<std::uint64_t>(h.numVertices) : 0);
  const std::uint64_t body = length - kHeaderBytes;
  const std::uint64_t fixed = vertex_array_bytes(flags, sets, h.numVertices, h.numTriangles);
  if (fixed > body || static_cast<std::uint64_t>(h.numMorphTargets) > (body - fixed) / perTarget) {
    error_set(kModuleStream, kErrEndOfStream);
    return nullptr;
  }
  Geometry* g = geometry_create(h.numVertices, h.numTriangles, flags);
  if (!g) return nullptr;
  g->surface = h.surface;
  const bool ok = (h.numMorphTargets == 1 || geometry_add_morph_targets(g, h.numMorphTargets - 1)) &&
                  stream_read_bounded(s, static_cast<std::uint32_t>(body), [&] { return read_arrays(s, g, body); });
  if (!ok) {
    geometry_destroy(g);
    return nullptr;
  }
  return g;
}

bool materials_in_range(const Geometry* g) {
  for (std::int32_t t = 0; g->triangles && t < g->numTriangles; ++t) {
    const std::int16_t m = g->triangles[t].matIndex;
    if (m < -1 || m >= g->matList.count) {
      refuse();
      return false;
    }
  }
  return true;
}

}  // namespace

std::int32_t geometry_stream_size(const Geometry* g) {
  return static_cast<std::int32_t>(3 * kChunkHeaderSize + struct_size(g)) + material_list_stream_size(&g->matList) +
         registry_extension_size(&g_geometryRegistry, g);
}

const Geometry* geometry_stream_write(const Geometry* g, Stream* s) {
  const bool ok = stream_write_chunk_header(s, kChunkGeometry, static_cast<std::uint32_t>(geometry_stream_size(g))) &&
                  write_struct(g, s) && material_list_stream_write(&g->matList, s) &&
                  registry_extension_write(&g_geometryRegistry, s, g);
  return ok ? g : nullptr;
}

Geometry* geometry_stream_read(Stream* s) {
  Geometry* g = read_struct(s);
  if (!g) return nullptr;
  std::uint32_t length = 0;
  const bool ok =
      stream_find_chunk(s, kChunkMaterialList, &length, nullptr) &&
      stream_read_bounded(s, length, [&] { return material_list_stream_read(s, &g->matList, &g->surface) != nullptr; }) &&
      materials_in_range(g) && registry_extension_read(&g_geometryRegistry, s, g) && (g->mesh || geometry_build_mesh(g));
  if (!ok) {
    geometry_destroy(g);
    return nullptr;
  }
  return g;
}

}  // namespace rw
