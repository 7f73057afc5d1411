// Material-split meshes: the one-block layout both builders and the stream
// reader share, serial numbers, and the builders themselves (index lists
// reordered so that neighbours share no vertex, or joined triangle strips).
#include <algorithm>
#include <cstring>

#include "engine/error.h"
#include "engine/freelist.h"
#include "engine/memory.h"
#include "engine/module.h"
#include "geometry/geometry.h"
#include "geometry/mesh_module.h"
#include "imaging/raster.h"
#include "imaging/texture.h"

namespace rw {
namespace {

// One strip of a group while the group is being stripped; the list runs from
// the most recent strip to the first.
struct StripRecord {
  StripRecord* next;
  std::int32_t start;   // offset into the group's strip indices
  std::int32_t length;
};

struct MeshModule {
  std::uint16_t serial;
  FreeList* stripRecords;
};

ModuleSlot g_slot;

void* mesh_module_open(void* instance, std::int32_t offset, std::int32_t) {
  MeshModule* m = module_data<MeshModule>(instance, offset);
  m->serial = 1;
  m->stripRecords = freelist_create(sizeof(StripRecord), 50, alignof(StripRecord));
  return m->stripRecords ? instance : nullptr;
}

void* mesh_module_close(void* instance, std::int32_t offset, std::int32_t) {
  MeshModule* m = module_data<MeshModule>(instance, offset);
  freelist_destroy(m->stripRecords);
  m->stripRecords = nullptr;
  return instance;
}

MeshHeader g_emptyMesh = {};

}  // namespace

const ModuleDescriptor kMeshModule = {
    .id = kModuleMesh,
    .dataSize = sizeof(MeshModule),
    .slot = &g_slot,
    .open = mesh_module_open,
    .close = mesh_module_close,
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

namespace {

// A working array from the engine's allocator, released with its scope.
// Failure records 0x80000013 for the mesh family.
template <class T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { mem_free(p_); }
  bool allocate(std::size_t n) {
    mem_free(p_);
    p_ = static_cast<T*>(mem_alloc(sizeof(T) * std::max<std::size_t>(n, 1)));
    if (!p_) error_set(2, kErrNoMemory);
    return p_ != nullptr;
  }
  bool fill(std::size_t n, T value) {
    if (!allocate(n)) return false;
    std::fill(p_, p_ + n, value);
    return true;
  }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }
  T* data() { return p_; }

 private:
  T* p_ = nullptr;
};

// Pixel formats whose pixels carry alpha: 1555, 4444, 8888. The mip and
// palette bits beside them do not change that.
bool has_alpha_format(std::int32_t format) {
  const std::int32_t pixels = format & 0x0F00;
  return pixels == 0x0100 || pixels == 0x0300 || pixels == 0x0500;
}

// Opaque groups first, so that blending draws over what they left; then the
// objects whose change costs a device state change, most costly first.
struct MaterialKey {
  std::uintptr_t translucent, raster, pipeline, texture, material;
  auto operator<=>(const MaterialKey&) const = default;
};

MaterialKey material_key(const Material* m) {
  if (!m) return {};
  const Texture* texture = m->texture;
  const Raster* raster = texture ? texture->raster : nullptr;
  const bool translucent = m->color.alpha != 255 || (raster && has_alpha_format(raster_format(raster)));
  return {translucent ? 1u : 0u, reinterpret_cast<std::uintptr_t>(raster), reinterpret_cast<std::uintptr_t>(m->pipeline),
          reinterpret_cast<std::uintptr_t>(texture), reinterpret_cast<std::uintptr_t>(m)};
}

// The triangles of one Material: [begin, begin + count) of the ordered triangle indices.
struct Group {
  Material* material;
  std::int32_t begin;
  std::int32_t count;
};

struct Grouping {
  Scratch<std::int32_t> order;  // triangle indices, group after group, input order inside a group
  Scratch<Group> groups;
  std::int32_t groupCount = 0;
};

// Triangles of one Material keep their input order; every Material is one group.
bool group_by_material(const MeshTriangle* triangles, std::int32_t count, Grouping& out) {
  struct Entry {
    std::uintptr_t material;
    std::int32_t triangle;
  };
  Scratch<Entry> entries;
  if (!entries.allocate(static_cast<std::size_t>(count)) || !out.order.allocate(static_cast<std::size_t>(count))) {
    return false;
  }
  for (std::int32_t t = 0; t < count; ++t) entries[t] = {reinterpret_cast<std::uintptr_t>(triangles[t].material), t};
  const auto byMaterial = [](const Entry& a, const Entry& b) {
    return a.material != b.material ? a.material < b.material : a.triangle < b.triangle;
  };
  // Geometries mostly come with one Material or already sorted by it.
  if (!std::is_sorted(entries.data(), entries.data() + count, byMaterial)) {
    std::sort(entries.data(), entries.data() + count, byMaterial);
  }
  std::int32_t groups = 0;
  for (std::int32_t i = 0; i < count; ++i) groups += (i == 0 || entries[i].material != entries[i - 1].material);
  if (!out.groups.allocate(static_cast<std::size_t>(groups))) return false;
  out.groupCount = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    if (i == 0 || entries[i].material != entries[i - 1].material) {
      out.groups[out.groupCount++] = {triangles[entries[i].triangle].material, i, 0};
    }
    ++out.groups[out.groupCount - 1].count;
    out.order[i] = entries[i].triangle;
  }
  // Each group still points into the address-sorted run; order the runs by
  // their keys and rewrite the triangle order to match.
  Scratch<std::int32_t> byAddress;
  if (!byAddress.allocate(static_cast<std::size_t>(count))) return false;
  std::copy(out.order.data(), out.order.data() + count, byAddress.data());
  std::sort(out.groups.data(), out.groups.data() + groups,
            [](const Group& a, const Group& b) { return material_key(a.material) < material_key(b.material); });
  std::int32_t next = 0;
  for (std::int32_t g = 0; g < groups; ++g) {
    Group& group = out.groups[g];
    std::copy(byAddress.data() + group.begin, byAddress.data() + group.begin + group.count, out.order.data() + next);
    group.begin = next;
    next += group.count;
  }
  return true;
}

std::uint32_t largest_vertex(const MeshTriangle* triangles, std::int32_t count) {
  std::uint32_t most = 0;
  for (std::int32_t t = 0; t < count; ++t) {
    for (std::uint32_t v : triangles[t].vertices) most = std::max(most, v);
  }
  return most;
}

// Index lists. Inside a mesh the triangles are taken in passes, each pass
// taking (in order) every remaining triangle that shares no vertex with one
// already taken in that pass. A triangle thus lands in the first pass not
// used by an earlier triangle at one of its vertices; computing that per
// triangle from the passes recorded at its vertices gives the same order as
// walking the passes, without rescanning what is left.
MeshHeader* build_lists(const MeshTriangle* triangles, std::int32_t count, const Grouping& grouping) {
  const std::size_t vertices = static_cast<std::size_t>(largest_vertex(triangles, count)) + 1;
  const auto n = static_cast<std::size_t>(count);
  Scratch<std::int32_t> cornerStart, cornerFill, cornerPass, pass, seen, passStart, sorted;
  if (!cornerStart.fill(vertices + 1, 0) || !cornerFill.allocate(vertices) || !cornerPass.allocate(3 * n) ||
      !pass.allocate(n) || !seen.fill(n + 2, -1) || !passStart.allocate(n + 2) || !sorted.allocate(n)) {
    return nullptr;
  }
  for (std::int32_t t = 0; t < count; ++t) {
    for (std::uint32_t v : triangles[t].vertices) ++cornerStart[v + 1];
  }
  for (std::size_t v = 0; v < vertices; ++v) cornerStart[v + 1] += cornerStart[v];

  MeshHeader* h = mesh_allocate(grouping.groupCount, 3 * count, 0);
  if (!h) return nullptr;
  for (std::int32_t g = 0; g < grouping.groupCount; ++g) {
    mesh_records(h)[g].material = grouping.groups[g].material;
    mesh_records(h)[g].indexCount = 3 * grouping.groups[g].count;
  }
  mesh_layout_indices(h);

  for (std::int32_t g = 0; g < grouping.groupCount; ++g) {
    const Group& group = grouping.groups[g];
    const std::int32_t* order = &grouping.order[static_cast<std::size_t>(group.begin)];
    // The passes recorded at a vertex belong to this mesh only.
    for (std::int32_t i = 0; i < group.count; ++i) {
      for (std::uint32_t v : triangles[order[i]].vertices) cornerFill[v] = cornerStart[v];
    }
    std::int32_t passes = 0;
    for (std::int32_t i = 0; i < group.count; ++i) {
      const MeshTriangle& tri = triangles[order[i]];
      for (std::uint32_t v : tri.vertices) {
        for (std::int32_t c = cornerStart[v]; c < cornerFill[v]; ++c) seen[static_cast<std::size_t>(cornerPass[c])] = i;
      }
      std::int32_t p = 0;
      while (seen[static_cast<std::size_t>(p)] == i) ++p;
      for (std::uint32_t v : tri.vertices) cornerPass[cornerFill[v]++] = p;
      pass[i] = p;
      passes = std::max(passes, p + 1);
    }
    // Stable counting sort by pass.
    std::fill(passStart.data(), passStart.data() + passes + 1, 0);
    for (std::int32_t i = 0; i < group.count; ++i) ++passStart[pass[i] + 1];
    for (std::int32_t p = 0; p < passes; ++p) passStart[p + 1] += passStart[p];
    for (std::int32_t i = 0; i < group.count; ++i) sorted[passStart[pass[i]]++] = order[i];
    // Stamps of this group must not match the next group's positions.
    for (std::int32_t p = 0; p <= passes; ++p) seen[p] = -1;

    Mesh& mesh = mesh_records(h)[g];
    std::int32_t k = 0;
    for (std::int32_t i = 0; i < group.count; ++i) {
      for (std::uint32_t v : triangles[sorted[i]].vertices) mesh_set_index(mesh, k++, v);
    }
  }
  h->serial = mesh_take_serial();
  return h;
}

// Strips of one group. Triangles are neighbours across an edge that one holds
// as a->b and the other as b->a: a strip steps only between triangles wound
// alike, so every triangle it yields keeps the winding it was given.
// Triangles with a repeated vertex have no neighbours and become strips of
// their own.
class GroupStripper {
 public:
  // localId: one entry per vertex value, all kNone; left so.
  GroupStripper(const MeshTriangle* triangles, const std::int32_t* order, std::int32_t count, FreeList* records,
                std::int32_t* localId)
      : localId_(localId), tris_(triangles), order_(order), k_(count), records_(records) {}
  GroupStripper(const GroupStripper&) = delete;
  GroupStripper& operator=(const GroupStripper&) = delete;
  ~GroupStripper() {
    if (local_.data()) forget_local_ids();
    release_records();
  }

  // Appends the group's joined strip to out (room for 7 indices per triangle)
  // and answers its length, or -1 when memory ran out.
  std::int32_t build(std::uint32_t* out) {
    if (!prepare()) return -1;
    std::int32_t stripCount = 0;
    for (;;) {
      std::int32_t start = pop(0);
      std::int32_t strip;
      if (start >= 0) {
        take(start);
        strip = used_;
        for (int c = 0; c < 3; ++c) strips_[used_++] = vertex(start, c);
      } else {
        for (int b = 1; b <= 3 && start < 0; ++b) start = pop(b);
        if (start < 0) break;
        strip = grow_from(start);
      }
      auto* record = static_cast<StripRecord*>(freelist_alloc(records_));
      if (!record) {
        error_set(2, kErrNoMemory);
        return -1;
      }
      *record = {head_, strip, used_ - strip};
      head_ = record;
      ++stripCount;
    }
    return join(out, stripCount);
  }

 private:
  struct HalfEdge {
    std::int32_t to;  // local vertex number
    std::int32_t triangle;
    std::int32_t slot;
  };
  static constexpr std::int32_t kNone = -1;

  std::uint32_t vertex(std::int32_t t, std::int32_t slot) const {
    return tris_[order_[t]].vertices[slot % 3];
  }
  bool degenerate(std::int32_t t) const {
    return vertex(t, 0) == vertex(t, 1) || vertex(t, 1) == vertex(t, 2) || vertex(t, 0) == vertex(t, 2);
  }

  // Half-edges listed by their first vertex (numbered locally in order of
  // appearance), each list in triangle order.
  bool prepare() {
    const auto n = static_cast<std::size_t>(k_);
    if (!local_.allocate(3 * n) || !listStart_.fill(3 * n + 1, 0) || !edges_.allocate(3 * n) ||
        !ownGroup_.fill(3 * n, kNone) || !twinFirst_.fill(3 * n, kNone) || !freeInGroup_.fill(3 * n, 0) ||
        !nextLike_.fill(3 * n, kNone) || !position_.allocate(3 * n) ||
        !free_.fill(n, 1) || !count_.fill(n, 0) || !bucketNodes_.allocate(4 * n) || !strips_.allocate(4 * n + 4) ||
        !forward_.allocate(2 * n + 4) || !backward_.allocate(2 * n + 4)) {
      return false;
    }
    std::int32_t locals = 0;
    for (std::int32_t t = 0; t < k_; ++t) {
      for (std::int32_t s = 0; s < 3; ++s) {
        std::int32_t& id = localId_[vertex(t, s)];
        if (id == kNone) id = locals++;
        local_[corner(t, s)] = id;
      }
    }
    for (std::int32_t t = 0; t < k_; ++t) {
      if (degenerate(t)) continue;
      for (std::int32_t s = 0; s < 3; ++s) ++listStart_[static_cast<std::size_t>(from(t, s)) + 1];
    }
    for (std::int32_t v = 0; v < locals; ++v) listStart_[v + 1] += listStart_[v];
    {
      Scratch<std::int32_t> fill;
      if (!fill.allocate(static_cast<std::size_t>(locals))) return false;
      std::copy(listStart_.data(), listStart_.data() + locals, fill.data());
      for (std::int32_t t = 0; t < k_; ++t) {
        if (degenerate(t)) continue;
        for (std::int32_t s = 0; s < 3; ++s) {
          position_[corner(t, s)] = fill[from(t, s)];
          edges_[fill[from(t, s)]++] = {to(t, s), t, s};
        }
      }
    }
    // Chain the half-edges alike (same vertices, same direction) in triangle order.
    Scratch<std::int32_t> lastLike;
    if (!lastLike.allocate(3 * n)) return false;
    for (std::int32_t t = 0; t < k_; ++t) {
      if (degenerate(t)) continue;
      for (std::int32_t s = 0; s < 3; ++s) {
        const std::size_t c = corner(t, s);
        const std::int32_t p = position_[c];
        ownGroup_[c] = first_edge(from(t, s), to(t, s));
        if (p != ownGroup_[c]) nextLike_[static_cast<std::size_t>(lastLike[static_cast<std::size_t>(ownGroup_[c])])] = p;
        lastLike[static_cast<std::size_t>(ownGroup_[c])] = p;
        ++freeInGroup_[static_cast<std::size_t>(ownGroup_[c])];
        twinFirst_[c] = first_edge(to(t, s), from(t, s));
        if (twinFirst_[c] != kNone) ++count_[static_cast<std::size_t>(t)];
      }
    }
    for (auto& b : bucketTop_) b = kNone;
    for (std::int32_t t = 0; t < k_; ++t) push(t);
    return true;
  }

  // The shared vertex numbering is left clear for the next group.
  void forget_local_ids() {
    for (std::int32_t t = 0; t < k_; ++t) {
      for (std::int32_t s = 0; s < 3; ++s) localId_[vertex(t, s)] = kNone;
    }
  }

  std::size_t corner(std::int32_t t, std::int32_t slot) const {
    return 3 * static_cast<std::size_t>(t) + static_cast<std::size_t>(slot % 3);
  }
  std::int32_t from(std::int32_t t, std::int32_t slot) const { return local_[corner(t, slot)]; }
  std::int32_t to(std::int32_t t, std::int32_t slot) const { return local_[corner(t, slot + 1)]; }

  // The position of the first half-edge a->b in a's list; its group's counter lives there.
  std::int32_t first_edge(std::int32_t a, std::int32_t b) const {
    for (std::int32_t p = listStart_[a]; p < listStart_[a + 1]; ++p) {
      if (edges_[p].to == b) return p;
    }
    return kNone;
  }

  // Calls f(half-edge) for every half-edge running against (t, slot), in
  // triangle order, until f answers false.
  template <class F>
  void for_each_twin(std::int32_t t, std::int32_t slot, F&& f) const {
    for (std::int32_t p = twinFirst_[corner(t, slot)]; p != kNone; p = nextLike_[static_cast<std::size_t>(p)]) {
      if (!f(edges_[p])) return;
    }
  }

  // Whether the edge (t, slot) leads to a free triangle.
  bool leads_to_free(std::int32_t t, std::int32_t slot) const {
    const std::size_t c = corner(t, slot);
    return twinFirst_[c] != kNone && freeInGroup_[static_cast<std::size_t>(twinFirst_[c])] > 0;
  }

  void push(std::int32_t t) {
    const std::int32_t b = count_[static_cast<std::size_t>(t)];
    bucketNodes_[static_cast<std::size_t>(nodes_)] = {t, bucketTop_[b]};
    bucketTop_[b] = nodes_++;
  }
  // The top of the bucket, dropping entries left behind by triangles taken
  // or moved down since they were pushed.
  std::int32_t pop(std::int32_t b) {
    while (bucketTop_[b] != kNone) {
      const Node& node = bucketNodes_[static_cast<std::size_t>(bucketTop_[b])];
      const auto t = static_cast<std::size_t>(node.triangle);
      if (free_[t] && count_[t] == b) return node.triangle;
      bucketTop_[b] = node.next;
    }
    return kNone;
  }

  void take(std::int32_t x) {
    free_[static_cast<std::size_t>(x)] = 0;
    if (degenerate(x)) return;
    for (std::int32_t s = 0; s < 3; ++s) {
      const std::size_t c = corner(x, s);
      if (--freeInGroup_[static_cast<std::size_t>(ownGroup_[c])] > 0) continue;
      // The last free triangle with this edge is gone: its twins lose a neighbour.
      for_each_twin(x, s, [&](const HalfEdge& h) {
        const auto y = static_cast<std::size_t>(h.triangle);
        if (free_[y]) {
          --count_[y];
          push(h.triangle);
        }
        return true;
      });
    }
  }

  // Walks on from the edge (t, slot) whose ends are the walk's last two
  // indices; answers the new length.
  std::int32_t grow(std::uint32_t* walk, std::int32_t length, std::int32_t t, std::int32_t slot) {
    for (;;) {
      std::int32_t y = kNone, ySlot = 0;
      for_each_twin(t, slot, [&](const HalfEdge& h) {
        if (!free_[static_cast<std::size_t>(h.triangle)]) return true;
        y = h.triangle;
        ySlot = h.slot;
        return false;
      });
      if (y == kNone) return length;
      take(y);
      // y holds the edge as (near, far) at ySlot; its third vertex follows.
      const std::uint32_t near = vertex(y, ySlot);
      const std::uint32_t third = vertex(y, ySlot + 2);
      const bool lastIsNear = walk[length - 1] == near;
      const std::int32_t onward = lastIsNear ? ySlot + 2 : ySlot + 1;  // last index -> third
      const std::int32_t other = lastIsNear ? ySlot + 1 : ySlot + 2;
      if (leads_to_free(y, onward)) {
        walk[length++] = third;
        t = y;
        slot = onward % 3;
      } else if (leads_to_free(y, other) && length % 2 == 0) {
        walk[length] = walk[length - 2];
        walk[length + 1] = third;
        length += 2;
        t = y;
        slot = other % 3;
      } else {
        walk[length++] = third;
        return length;
      }
    }
  }

  // Rotates the start to the corner whose edges lead on, grows both ways and
  // stores the strip; answers its offset.
  std::int32_t grow_from(std::int32_t s) {
    const bool e0 = leads_to_free(s, 0), e1 = leads_to_free(s, 1), e2 = leads_to_free(s, 2);
    std::int32_t corner;
    if (e2 && e1) {
      corner = 1;
    } else if (e0 && e2) {
      corner = 2;
    } else if (e1 && e0) {
      corner = 0;
    } else {
      corner = e0 ? 2 : e1 ? 0 : 1;
    }
    take(s);
    const std::uint32_t a = vertex(s, corner), b = vertex(s, corner + 1), c = vertex(s, corner + 2);
    forward_[0] = a;
    forward_[1] = b;
    forward_[2] = c;
    const std::int32_t forwardLength = grow(forward_.data(), 3, s, (corner + 1) % 3);
    backward_[0] = b;
    backward_[1] = a;
    std::int32_t backwardLength = grow(backward_.data(), 2, s, corner);
    if (backwardLength % 2 == 1) {
      backward_[static_cast<std::size_t>(backwardLength)] = backward_[static_cast<std::size_t>(backwardLength - 2)];
      ++backwardLength;
    }
    const std::int32_t offset = used_;
    for (std::int32_t i = backwardLength - 1; i >= 2; --i) strips_[used_++] = backward_[i];
    for (std::int32_t i = 0; i < forwardLength; ++i) strips_[used_++] = forward_[i];
    return offset;
  }

  // Joins the strips into one, keeping every triangle's winding: a strip
  // always continues at an even position of the joined strip.
  std::int32_t join(std::uint32_t* out, std::int32_t stripCount) {
    Scratch<StripRecord*> list;
    struct ByFirst {
      std::uint32_t first;
      std::int32_t position;
    };
    Scratch<ByFirst> byFirst;
    Scratch<std::int32_t> runHead;
    Scratch<std::uint8_t> joined;
    const auto m = static_cast<std::size_t>(stripCount);
    if (!list.allocate(m) || !byFirst.allocate(m) || !runHead.allocate(m) || !joined.fill(m, 0)) return -1;
    std::int32_t i = 0;
    for (StripRecord* r = head_; r; r = r->next) list[static_cast<std::size_t>(i++)] = r;
    for (std::int32_t p = 0; p < stripCount; ++p) byFirst[static_cast<std::size_t>(p)] = {strips_[static_cast<std::size_t>(list[p]->start)], p};
    // Position 0 is the joined strip's beginning; it never waits in byFirst's runs.
    std::sort(byFirst.data(), byFirst.data() + m, [](const ByFirst& x, const ByFirst& y) {
      return x.first != y.first ? x.first < y.first : x.position < y.position;
    });
    for (std::size_t j = 0; j < m; ++j) runHead[j] = static_cast<std::int32_t>(j);
    joined[0] = 1;

    // The earliest strip in list order that begins with v and is not joined yet.
    auto find_first = [&](std::uint32_t v) -> std::int32_t {
      const ByFirst* run = std::lower_bound(byFirst.data(), byFirst.data() + m, v,
                                            [](const ByFirst& x, std::uint32_t k) { return x.first < k; });
      if (run == byFirst.data() + m || run->first != v) return kNone;
      const auto start = static_cast<std::size_t>(run - byFirst.data());
      auto j = static_cast<std::size_t>(runHead[start]);
      while (j < m && byFirst[j].first == v && joined[static_cast<std::size_t>(byFirst[j].position)]) ++j;
      runHead[start] = static_cast<std::int32_t>(j);
      return (j < m && byFirst[j].first == v) ? byFirst[j].position : kNone;
    };

    std::int32_t n = 0;
    auto append = [&](std::int32_t p) {
      const StripRecord* r = list[static_cast<std::size_t>(p)];
      std::copy(strips_.data() + r->start, strips_.data() + r->start + r->length, out + n);
      n += r->length;
      joined[static_cast<std::size_t>(p)] = 1;
    };
    append(0);
    std::int32_t nextInOrder = 1;
    for (std::int32_t left = stripCount - 1; left > 0; --left) {
      const std::uint32_t last = out[n - 1], beforeLast = out[n - 2];
      std::int32_t p = find_first(last);
      if (p != kNone) {
        if (n % 2 == 1) out[n++] = last;
      } else if ((p = find_first(beforeLast)) != kNone) {
        out[n++] = beforeLast;
        if (n % 2 == 1) out[n++] = beforeLast;
      } else {
        while (joined[static_cast<std::size_t>(nextInOrder)]) ++nextInOrder;
        p = nextInOrder;
        const std::uint32_t first = strips_[static_cast<std::size_t>(list[p]->start)];
        out[n++] = last;
        out[n++] = first;
        if (n % 2 == 1) out[n++] = first;
      }
      append(p);
    }
    return n;
  }

  void release_records() {
    while (head_) {
      StripRecord* next = head_->next;
      freelist_free(records_, head_);
      head_ = next;
    }
  }

  struct Node {
    std::int32_t triangle;
    std::int32_t next;
  };

  std::int32_t* localId_;  // per vertex value: its local number, or kNone
  const MeshTriangle* tris_;
  const std::int32_t* order_;
  std::int32_t k_;
  FreeList* records_;
  StripRecord* head_ = nullptr;

  Scratch<std::int32_t> local_;        // per corner: its vertex's local number
  Scratch<std::int32_t> listStart_;    // per local vertex: where its half-edges begin
  Scratch<HalfEdge> edges_;
  Scratch<std::int32_t> ownGroup_;     // per corner: the first half-edge like it
  Scratch<std::int32_t> twinFirst_;    // per corner: the first half-edge running the other way
  Scratch<std::int32_t> freeInGroup_;  // per first half-edge: free triangles holding it
  Scratch<std::int32_t> nextLike_;     // per half-edge: the next one from the same vertex to the same vertex
  Scratch<std::int32_t> position_;     // per corner: its half-edge
  Scratch<std::uint8_t> free_;
  Scratch<std::int32_t> count_;        // edges that still lead to a free triangle
  Scratch<Node> bucketNodes_;
  std::int32_t bucketTop_[4] = {};
  std::int32_t nodes_ = 0;
  Scratch<std::uint32_t> strips_;      // every strip of the group, one after another
  std::int32_t used_ = 0;
  Scratch<std::uint32_t> forward_;
  Scratch<std::uint32_t> backward_;
};

MeshHeader* build_strips(const MeshTriangle* triangles, std::int32_t count, const Grouping& grouping) {
  MeshModule* module = module_data<MeshModule>(g_slot);
  if (!module || !module->stripRecords) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  // A strip of m triangles holds at most 2m + 2 indices and a join adds at most 3.
  const auto n = static_cast<std::size_t>(count);
  Scratch<std::uint32_t> joined;
  Scratch<std::int32_t> lengths, localId;
  if (!joined.allocate(7 * n) || !lengths.allocate(static_cast<std::size_t>(grouping.groupCount)) ||
      !localId.fill(static_cast<std::size_t>(largest_vertex(triangles, count)) + 1, -1)) {
    return nullptr;
  }
  std::int32_t total = 0;
  for (std::int32_t g = 0; g < grouping.groupCount; ++g) {
    const Group& group = grouping.groups[g];
    GroupStripper stripper(triangles, &grouping.order[static_cast<std::size_t>(group.begin)], group.count,
                           module->stripRecords, localId.data());
    const std::int32_t length = stripper.build(joined.data() + total);
    if (length < 0) return nullptr;
    lengths[g] = length;
    total += length;
  }
  MeshHeader* h = mesh_allocate(grouping.groupCount, total, kMeshStrips);
  if (!h) return nullptr;
  for (std::int32_t g = 0; g < grouping.groupCount; ++g) {
    mesh_records(h)[g].material = grouping.groups[g].material;
    mesh_records(h)[g].indexCount = lengths[g];
  }
  mesh_layout_indices(h);
  std::int32_t k = 0;
  for (std::int32_t g = 0; g < grouping.groupCount; ++g) {
    Mesh& mesh = mesh_records(h)[g];
    for (std::int32_t i = 0; i < mesh.indexCount; ++i) mesh_set_index(mesh, i, joined[static_cast<std::size_t>(k++)]);
  }
  h->serial = mesh_take_serial();
  return h;
}

}  // namespace

MeshHeader* mesh_build(const MeshTriangle* triangles, std::int32_t count, std::uint32_t geometryFlags) {
  if (count <= 0) return mesh_empty();
  Grouping grouping;
  if (!group_by_material(triangles, count, grouping)) return nullptr;
  return (geometryFlags & kGeometryTristrip) ? build_strips(triangles, count, grouping)
                                             : build_lists(triangles, count, grouping);
}

}  // namespace rw
