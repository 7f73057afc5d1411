// Material-split meshes: the one-block layout both builders and the stream
// reader share, serial numbers, and the builders themselves.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/error.h"
#include "engine/memory.h"
#include "engine/module.h"
#include "geometry/geometry.h"
#include "geometry/mesh_module.h"

namespace rw {
namespace {

struct MeshModule {
  std::uint16_t serial;
};

ModuleSlot g_slot;

void* mesh_module_open(void* instance, std::int32_t offset, std::int32_t) {
  module_data<MeshModule>(instance, offset)->serial = 1;
  return instance;
}

MeshHeader g_emptyMesh = {};

}  // namespace

const ModuleDescriptor kMeshModule = {
    .id = kModuleMesh,
    .dataSize = sizeof(MeshModule),
    .slot = &g_slot,
    .open = mesh_module_open,
};

std::int32_t mesh_index_size() { return backend().meshIndexSize; }

std::uint32_t mesh_index(const Mesh& mesh, std::int32_t i) {
  if (mesh_index_size() == 2) return static_cast<const std::uint16_t*>(mesh.indices)[i];
  return static_cast<const std::uint32_t*>(mesh.indices)[i];
}

void mesh_set_index(Mesh& mesh, std::int32_t i, std::uint32_t value) {
  if (mesh_index_size() == 2) {
    static_cast<std::uint16_t*>(mesh.indices)[i] = static_cast<std::uint16_t>(value);
  } else {
    static_cast<std::uint32_t*>(mesh.indices)[i] = value;
  }
}

MeshHeader* mesh_allocate(std::int32_t meshCount, std::int32_t totalIndices, std::uint32_t flags) {
  if (meshCount < 0 || meshCount > 0xFFFF || totalIndices < 0) {
    error_set(2, kErrNoMemory);
    return nullptr;
  }
  const std::size_t size = sizeof(MeshHeader) + sizeof(Mesh) * static_cast<std::size_t>(meshCount) +
                           static_cast<std::size_t>(mesh_index_size()) * static_cast<std::size_t>(totalIndices);
  auto* h = static_cast<MeshHeader*>(mem_alloc(size));
  if (!h) {
    error_set(2, kErrNoMemory);
    return nullptr;
  }
  std::memset(h, 0, size);
  h->flags = flags;
  h->meshCount = static_cast<std::uint16_t>(meshCount);
  h->totalIndexCount = totalIndices;
  return h;
}

void mesh_layout_indices(MeshHeader* h) {
  auto* next = reinterpret_cast<std::uint8_t*>(mesh_records(h) + h->meshCount);
  for (Mesh* m = mesh_records(h); m != mesh_records(h) + h->meshCount; ++m) {
    m->indices = next;
    next += static_cast<std::size_t>(m->indexCount) * static_cast<std::size_t>(mesh_index_size());
  }
}

std::uint16_t mesh_take_serial() {
  auto* data = module_data<MeshModule>(g_slot);
  return data ? data->serial++ : 0;
}

MeshHeader* mesh_empty() { return &g_emptyMesh; }

void mesh_destroy(MeshHeader* h) {
  if (h != &g_emptyMesh) mem_free(h);
}

// Index lists, one mesh per Material in order of first use.
MeshHeader* mesh_build(const MeshTriangle* triangles, std::int32_t count, std::uint32_t geometryFlags) {
  (void)geometryFlags;
  if (count <= 0) return mesh_empty();
  std::vector<Material*> order;
  std::vector<std::int32_t> counts;
  for (std::int32_t t = 0; t < count; ++t) {
    auto it = std::find(order.begin(), order.end(), triangles[t].material);
    if (it == order.end()) {
      order.push_back(triangles[t].material);
      counts.push_back(3);
    } else {
      counts[static_cast<std::size_t>(it - order.begin())] += 3;
    }
  }
  MeshHeader* h = mesh_allocate(static_cast<std::int32_t>(order.size()), 3 * count, 0);
  if (!h) return nullptr;
  h->serial = mesh_take_serial();
  for (std::size_t i = 0; i < order.size(); ++i) {
    mesh_records(h)[i].material = order[i];
    mesh_records(h)[i].indexCount = counts[i];
  }
  mesh_layout_indices(h);
  std::vector<std::int32_t> filled(order.size(), 0);
  for (std::int32_t t = 0; t < count; ++t) {
    const auto m = static_cast<std::size_t>(std::find(order.begin(), order.end(), triangles[t].material) - order.begin());
    for (std::uint32_t v : triangles[t].vertices) mesh_set_index(mesh_records(h)[m], filled[m]++, v);
  }
  return h;
}

}  // namespace rw
