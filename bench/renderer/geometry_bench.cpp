// Vertex normals of a million vertices: the engine's angle-weighted
// calculation (plain and seamless) against a plain reference loop of
// area-weighted face normals over the same meshes, in the same run. A
// Geometry holds at most 65535 vertices, so the million is 16 height fields
// of 250 x 250 vertices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench_engine.h"
#include "engine/rw.h"
#include "geometry/geometry.h"
#include "scene/math.h"

namespace {

constexpr int kGeometries = 16;
constexpr int kSide = 250;  // 62,500 vertices each, 1,000,000 in all
constexpr int kVertices = kSide * kSide;
constexpr int kTriangles = 2 * (kSide - 1) * (kSide - 1);

using rwbench::Engine;

// Height fields, each a little different, with normals.
struct Meshes {
  Engine engine;
  std::vector<rw::Geometry*> geometries;
  Meshes() {
    for (int k = 0; k < kGeometries; ++k) {
      rw::Geometry* g = rw::geometry_create(kVertices, kTriangles, rw::kGeometryNormals);
      RwV3d* p = g->morphTargets[0].vertices;
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
          const float fx = static_cast<float>(x), fy = static_cast<float>(y);
          p[y * kSide + x] = {fx, fy, std::sin(0.1f * fx + static_cast<float>(k)) * std::cos(0.13f * fy)};
        }
      }
      int t = 0;
      for (int y = 0; y + 1 < kSide; ++y) {
        for (int x = 0; x + 1 < kSide; ++x) {
          const auto v = static_cast<std::uint16_t>(y * kSide + x);
          const auto right = static_cast<std::uint16_t>(v + 1), up = static_cast<std::uint16_t>(v + kSide);
          const auto diag = static_cast<std::uint16_t>(v + kSide + 1);
          g->triangles[t++] = {{v, right, diag}, -1};
          g->triangles[t++] = {{v, diag, up}, -1};
        }
      }
      geometries.push_back(g);
    }
  }
  ~Meshes() {
    for (rw::Geometry* g : geometries) rw::geometry_destroy(g);
  }
  void clear_normals() {
    for (rw::Geometry* g : geometries) std::memset(g->morphTargets[0].normals, 0, sizeof(RwV3d) * kVertices);
  }
};

// One iteration covers the million vertices: its time is the time per million.
void count_million(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kGeometries) * kVertices);
}

void BM_CalcNormals(benchmark::State& state) {
  Meshes m;
  for (auto _ : state) {
    m.clear_normals();
    for (rw::Geometry* g : m.geometries) benchmark::DoNotOptimize(rw::geometry_calc_normals(g));
  }
  count_million(state);
}
BENCHMARK(BM_CalcNormals)->Unit(benchmark::kMillisecond);

void BM_CalcNormalsSeamless(benchmark::State& state) {
  Meshes m;
  for (auto _ : state) {
    for (rw::Geometry* g : m.geometries) benchmark::DoNotOptimize(rw::geometry_calc_normals_seamless(g));
  }
  count_million(state);
}
BENCHMARK(BM_CalcNormalsSeamless)->Unit(benchmark::kMillisecond);

// The peer: face normals weighted by area (the unnormalised cross product),
// summed per vertex and normalised with the processor's square root.
void reference_normals(rw::Geometry* g) {
  const RwV3d* p = g->morphTargets[0].vertices;
  RwV3d* n = g->morphTargets[0].normals;
  for (int t = 0; t < g->numTriangles; ++t) {
    const rw::Triangle& tri = g->triangles[t];
    const RwV3d& a = p[tri.vertIndex[0]];
    const RwV3d face = rw::cross(rw::sub(p[tri.vertIndex[1]], a), rw::sub(p[tri.vertIndex[2]], a));
    for (std::uint16_t v : tri.vertIndex) n[v] = rw::add(n[v], face);
  }
  for (int v = 0; v < g->numVertices; ++v) {
    const float len = std::sqrt(rw::dot(n[v], n[v]));
    if (len > 0) n[v] = rw::scale(n[v], 1.0f / len);
  }
}

void BM_ReferenceAreaWeightedNormals(benchmark::State& state) {
  Meshes m;
  for (auto _ : state) {
    m.clear_normals();
    for (rw::Geometry* g : m.geometries) reference_normals(g);
    benchmark::ClobberMemory();
  }
  count_million(state);
}
BENCHMARK(BM_ReferenceAreaWeightedNormals)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
