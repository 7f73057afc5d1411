// Vertex normals from angle-weighted face normals, per vertex or shared by
// vertices at equal positions; the seamless pass keeps its buffers between
// calls and gives them back with the engine's other scratch memory.
#include <cmath>
#include <cstring>

#include "engine/error.h"
#include "engine/memory.h"
#include "geometry/geometry.h"
#include "geometry/geometry_module.h"
#include "scene/math.h"

namespace rw {
namespace {

constexpr float kMinLength = 0.000001f;
constexpr float kPi = 3.1415927f;

// One triangle's unit face normal and its angles at V0 and V1; false for a
// triangle that contributes nothing (a short edge, no area, no angle).
bool face(const V3d& p0, const V3d& p1, const V3d& p2, V3d* n, float* a0, float* a1) {
  V3d a = sub(p0, p1), b = sub(p2, p0), c = sub(p1, p2);
  const float la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b)), lc = std::sqrt(dot(c, c));
  if (la < kMinLength || lb < kMinLength || lc < kMinLength) return false;
  a = scale(a, 1.0f / la);
  b = scale(b, 1.0f / lb);
  c = scale(c, 1.0f / lc);
  const V3d raw = cross(b, a);
  const float len2 = dot(raw, raw);
  if (!(table_sqrt(len2) > kMinLength)) return false;
  *n = scale(raw, table_rsqrt(len2));
  *a0 = std::acos(-dot(b, a));
  *a1 = std::acos(-dot(c, a));
  return !std::isnan(*a0) && !std::isnan(*a1);
}

void normalise(V3d* v) {
  const float len2 = dot(*v, *v);
  if (table_sqrt(len2) != 0.0f) *v = scale(*v, table_rsqrt(len2));
}

bool in_range(const Triangle& t, std::int32_t numVertices) {
  return t.vertIndex[0] < numVertices && t.vertIndex[1] < numVertices && t.vertIndex[2] < numVertices;
}

// Adds each usable triangle's weighted normal to out[slot(vertex)].
template <class Slot>
void accumulate(const Geometry* g, V3d* out, Slot slot) {
  const V3d* p = g->morphTargets[0].vertices;
  for (std::int32_t i = 0; i < g->numTriangles; ++i) {
    const Triangle& t = g->triangles[i];
    // Triangles are the host's to write: one naming a missing vertex is left out.
    if (!in_range(t, g->numVertices)) continue;
    V3d n;
    float a0, a1;
    if (!face(p[t.vertIndex[0]], p[t.vertIndex[1]], p[t.vertIndex[2]], &n, &a0, &a1)) continue;
    const float w[3] = {a0, a1, kPi - a0 - a1};
    for (int k = 0; k < 3; ++k) {
      V3d& acc = out[slot(t.vertIndex[k])];
      acc = add(acc, scale(n, w[k]));
    }
  }
}

bool can_calculate(const Geometry* g) {
  return g->numMorphTargets > 0 && g->morphTargets[0].normals && g->morphTargets[0].vertices && g->numVertices > 0 &&
         g->triangles && g->numTriangles > 0;
}

// Seamless scratch: unique positions, their accumulators, the vertex-to-unique
// map and a hash table over the unique positions, sized for `capacity` vertices.
struct Scratch {
  V3d* unique = nullptr;
  V3d* sums = nullptr;
  std::int32_t* map = nullptr;
  std::int32_t* table = nullptr;  // -1: empty
  std::int32_t capacity = 0;
  std::uint32_t tableMask = 0;
};
Scratch g_scratch;

std::uint32_t table_size_for(std::int32_t vertices) {
  std::uint32_t n = 16;
  while (n < 2u * static_cast<std::uint32_t>(vertices)) n <<= 1;
  return n;
}

bool reserve(std::int32_t vertices) {
  if (vertices <= g_scratch.capacity) return true;
  geometry_free_scratch();
  const auto v = static_cast<std::size_t>(vertices);
  const std::uint32_t tableSize = table_size_for(vertices);
  auto* block = static_cast<std::uint8_t*>(
      mem_alloc(2 * sizeof(V3d) * v + sizeof(std::int32_t) * (v + tableSize)));
  if (!block) {
    error_set(kGeometryErrorPlugin, kErrNoMemory);
    return false;
  }
  g_scratch.unique = reinterpret_cast<V3d*>(block);
  g_scratch.sums = g_scratch.unique + v;
  g_scratch.map = reinterpret_cast<std::int32_t*>(g_scratch.sums + v);
  g_scratch.table = g_scratch.map + v;
  g_scratch.capacity = vertices;
  g_scratch.tableMask = tableSize - 1;
  return true;
}

// Positions are equal when their components compare equal: -0 meets +0 and a
// NaN meets nothing, so the key treats both zeros alike.
std::uint32_t position_hash(const V3d& p) {
  auto bits = [](float f) { return f == 0.0f ? 0u : std::bit_cast<std::uint32_t>(f); };
  std::uint32_t h = bits(p.x) * 0x9E3779B1u;
  h = (h ^ (h >> 15) ^ bits(p.y)) * 0x85EBCA77u;
  h = (h ^ (h >> 13) ^ bits(p.z)) * 0xC2B2AE3Du;
  return h ^ (h >> 16);
}

bool same(const V3d& a, const V3d& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Numbers the distinct positions in order of first appearance, which is the
// answer of comparing each vertex with every earlier unique position.
std::int32_t map_unique(const V3d* positions, std::int32_t count) {
  std::memset(g_scratch.table, 0xFF, sizeof(std::int32_t) * (g_scratch.tableMask + 1));
  std::int32_t unique = 0;
  for (std::int32_t v = 0; v < count; ++v) {
    const V3d& p = positions[v];
    std::uint32_t slot = position_hash(p) & g_scratch.tableMask;
    while (g_scratch.table[slot] >= 0 && !same(g_scratch.unique[g_scratch.table[slot]], p)) {
      slot = (slot + 1) & g_scratch.tableMask;
    }
    if (g_scratch.table[slot] < 0) {
      g_scratch.table[slot] = unique;
      g_scratch.unique[unique++] = p;
    }
    g_scratch.map[v] = g_scratch.table[slot];
  }
  return unique;
}

}  // namespace

void geometry_free_scratch() {
  if (g_scratch.unique) mem_free(g_scratch.unique);
  g_scratch = Scratch{};
}

Geometry* geometry_calc_normals(Geometry* g) {
  if (!can_calculate(g)) return nullptr;
  V3d* normals = g->morphTargets[0].normals;
  accumulate(g, normals, [](std::uint32_t v) { return v; });
  for (std::int32_t v = 0; v < g->numVertices; ++v) normalise(&normals[v]);
  return g;
}

Geometry* geometry_calc_normals_seamless(Geometry* g) {
  if (!can_calculate(g) || !reserve(g->numVertices)) return nullptr;
  const std::int32_t unique = map_unique(g->morphTargets[0].vertices, g->numVertices);
  std::memset(g_scratch.sums, 0, sizeof(V3d) * static_cast<std::size_t>(unique));
  accumulate(g, g_scratch.sums, [](std::uint32_t v) { return g_scratch.map[v]; });
  for (std::int32_t u = 0; u < unique; ++u) normalise(&g_scratch.sums[u]);
  V3d* normals = g->morphTargets[0].normals;
  for (std::int32_t v = 0; v < g->numVertices; ++v) normals[v] = g_scratch.sums[g_scratch.map[v]];
  return g;
}

}  // namespace rw
