// The Geometry's material-split mesh as extension 0x50E of its stream form,
// and the empty extension 0x510. The stream always holds 32-bit indices;
// where the back end draws 16-bit ones they are narrowed on reading.
#include <cstring>

#include "engine/error.h"
#include "geometry/geometry.h"
#include "geometry/geometry_module.h"
#include "geometry/mesh_module.h"
#include "geometry/stream.h"

namespace rw {
namespace {

// The extension's chunk id is the mesh module's own id.
constexpr std::uint32_t kMeshExtension = kModuleMesh;
constexpr std::uint32_t kEmptyExtension = 0x510;
// Each batch of 64 indices takes 256 bytes on the stack, so no buffer sized by the chunk is ever
// allocated.
constexpr std::int32_t kPiece = 64;  // indices moved per read or write

const Geometry* geometry_of(const void* object) { return static_cast<const Geometry*>(object); }
bool is_native(const Geometry* g) { return g->flags & kGeometryNative; }

// Content bytes are 12 for flags, count and total, 8 per mesh record, and 4 per index unless the
// Geometry is native. Two meshes with 30 indices in all give 12+16+120 = 148.
std::int32_t mesh_size(const void* object, std::int32_t, std::int32_t) {
  const Geometry* g = geometry_of(object);
  const MeshHeader* h = g->mesh;
  if (!h) return 0;
  std::int64_t size = 12 + 8 * static_cast<std::int64_t>(h->meshCount);
  if (!is_native(g)) size += 4 * static_cast<std::int64_t>(h->totalIndexCount);
  // A size beyond the int32 range reports 0.
  return size > 0x7FFFFFFF ? 0 : static_cast<std::int32_t>(size);
}

Stream* mesh_write(Stream* s, std::int32_t, const void* object, std::int32_t, std::int32_t) {
  const Geometry* g = geometry_of(object);
  const MeshHeader* h = g->mesh;
  const std::int32_t head[3] = {static_cast<std::int32_t>(h->flags), h->meshCount, h->totalIndexCount};
  if (!stream_write_words(s, head, sizeof head)) return nullptr;
  for (const Mesh* m = mesh_records(h); m != mesh_records(h) + h->meshCount; ++m) {
    // A mesh without a Material, or whose Material is not listed, is written as index 0; the
    // reader takes 0 against an empty list as no Material. material_list_find gives the last
    // occurrence.
    const std::int32_t found = m->material ? material_list_find(&g->matList, m->material) : -1;
    const std::int32_t record[2] = {m->indexCount, found < 0 ? 0 : found};
    if (!stream_write_words(s, record, sizeof record)) return nullptr;
    if (is_native(g)) continue;
    std::uint32_t piece[kPiece];
    // Indices are widened to 32 bits through mesh_index whatever width is stored, in batches: 150
    // indices go out as 64, 64 and 22.
    for (std::int32_t i = 0; i < m->indexCount; i += kPiece) {
      const std::int32_t n = m->indexCount - i < kPiece ? m->indexCount - i : kPiece;
      for (std::int32_t k = 0; k < n; ++k) piece[k] = mesh_index(*m, i + k);
      if (!stream_write_words(s, piece, 4 * static_cast<std::uint32_t>(n))) return nullptr;
    }
  }
  return s;
}

// Every count and index is checked against the chunk and the Geometry before
// it is used: the chunk decides how much is allocated and where it is written.
Stream* mesh_read(Stream* s, std::int32_t length, void* object, std::int32_t, std::int32_t) {
  auto* g = static_cast<Geometry*>(object);
  const bool native = is_native(g);
  std::int32_t head[3];
  if (length < 12 || !stream_read_words(s, head, sizeof head)) return nullptr;
  const std::int32_t meshCount = head[1], total = head[2];
  // Computed in int64 so that 8*meshCount and 4*total cannot overflow. Requiring exactly this
  // length ties the allocation to the chunk's real bytes before anything is allocated.
  const std::int64_t expected = 12 + 8 * static_cast<std::int64_t>(meshCount) +
                                (native ? 0 : 4 * static_cast<std::int64_t>(total));
  // meshCount must fit the header's 16-bit field.
  if (meshCount < 0 || meshCount > 0xFFFF || total < 0 || expected != length) {
    error_set(kGeometryErrorPlugin, kErrInvalidValue);
    return nullptr;
  }
  MeshHeader* h = mesh_allocate(meshCount, native ? 0 : total, static_cast<std::uint32_t>(head[0]));
  if (!h) return nullptr;
  h->totalIndexCount = total;
  // Index arrays start right behind the records, in mesh order. With 16-bit entries, meshes of 30
  // and 12 indices take 60 and 24 bytes.
  auto* next = reinterpret_cast<std::uint8_t*>(mesh_records(h) + meshCount);
  std::int64_t used = 0;
  bool ok = true;
  for (std::int32_t i = 0; ok && i < meshCount; ++i) {
    Mesh& m = mesh_records(h)[i];
    std::int32_t record[2];
    ok = stream_read_words(s, record, sizeof record);
    if (!ok) break;
    const std::int32_t count = record[0], material = record[1];
    // Index 0 with an empty list is how a mesh without a Material is written.
    const bool materialOk = (material >= 0 && material < g->matList.count) || (material == 0 && g->matList.count == 0);
    // used + count <= total keeps every array inside the block. used is int64, so the sum cannot
    // overflow.
    if (count < 0 || used + count > total || !materialOk) {
      error_set(kGeometryErrorPlugin, kErrInvalidValue);
      ok = false;
      break;
    }
    used += count;
    m.indexCount = count;
    // With an empty list the mesh has no Material.
    m.material = g->matList.count ? g->matList.items[material] : nullptr;
    if (native) continue;
    m.indices = next;
    next += static_cast<std::size_t>(count) * static_cast<std::size_t>(mesh_index_size());
    std::uint32_t piece[kPiece];
    for (std::int32_t k = 0; ok && k < count; k += kPiece) {
      const std::int32_t n = count - k < kPiece ? count - k : kPiece;
      ok = stream_read_words(s, piece, 4 * static_cast<std::uint32_t>(n));
      for (std::int32_t j = 0; ok && j < n; ++j) {
        // Every index must name an existing vertex before mesh_set_index stores it, narrowing
        // where the entries are 16-bit.
        if (piece[j] >= static_cast<std::uint32_t>(g->numVertices)) {
          error_set(kGeometryErrorPlugin, kErrInvalidValue);
          ok = false;
        } else {
          mesh_set_index(m, k + j, piece[j]);
        }
      }
    }
  }
  // The counts must add up to exactly total, not just stay within it.
  if (ok && used != total) {
    error_set(kGeometryErrorPlugin, kErrInvalidValue);
    ok = false;
  }
  // On any failure the new block is freed and the Geometry's current mesh is kept.
  if (!ok) {
    mesh_destroy(h);
    return nullptr;
  }
  // A serial is taken only for a mesh that is kept, after the old one is destroyed.
  h->serial = mesh_take_serial();
  if (g->mesh) mesh_destroy(g->mesh);
  g->mesh = h;
  return s;
}

// Never written; its chunks are passed over.
Stream* empty_read(Stream* s, std::int32_t, void*, std::int32_t, std::int32_t) { return s; }
std::int32_t empty_size(const void*, std::int32_t, std::int32_t) { return 0; }

}  // namespace

// Each extension is registered with no data bytes and no constructor, destructor or copy callback,
// then given its stream callbacks. The && chain stops at the first negative result, and the empty
// extension gets no writer.
bool geometry_register_mesh_extensions() {
  return registry_register(&g_geometryRegistry, 0, kMeshExtension, nullptr, nullptr, nullptr) >= 0 &&
         registry_set_stream(&g_geometryRegistry, kMeshExtension, mesh_read, mesh_write, mesh_size) >= 0 &&
         registry_register(&g_geometryRegistry, 0, kEmptyExtension, nullptr, nullptr, nullptr) >= 0 &&
         registry_set_stream(&g_geometryRegistry, kEmptyExtension, empty_read, nullptr, empty_size) >= 0;
}

}  // namespace rw
