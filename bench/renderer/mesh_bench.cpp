// Building the meshes of two 100,000-triangle index buffers, a regular grid
// and an irregular mesh (a grid whose edges were flipped at random, its
// triangles shuffled and turned), as index lists and as joined strips, beside
// meshoptimizer's stripifier on the same buffers (as given, and after its
// vertex-cache ordering, which its stripifier expects). Each reports its time
// and its strip length; the builder's time also as a ratio to the peer's.
#include <benchmark/benchmark.h>

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/rw.h"
#include "geometry/geometry.h"

namespace {

using Tri = std::array<std::uint32_t, 3>;

// Three indices per triangle; vertices is the vertex count handed to meshoptimizer.
struct IndexBuffer {
  std::vector<std::uint32_t> indices;
  std::uint32_t vertices = 0;
};

// 250 x 200 quads, row by row.
std::vector<Tri> grid_triangles(std::uint32_t w, std::uint32_t h) {
  std::vector<Tri> out;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Vertices lie in rows of w + 1: a at (x, y), b to its right, c above, d diagonal; for w =
      // 250, x = 0, y = 1 gives a = 251, b = 252, c = 502, d = 503, and both triangles share edge
      // b-c.
      const std::uint32_t a = y * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
      out.push_back({a, c, b});
      out.push_back({b, c, d});
    }
  }
  return out;
}

IndexBuffer flatten(const std::vector<Tri>& tris, std::uint32_t vertices) {
  IndexBuffer b;
  b.vertices = vertices;
  for (const Tri& t : tris) b.indices.insert(b.indices.end(), t.begin(), t.end());
  return b;
}

const IndexBuffer& grid() {
  // 250 x 200 quads x 2 = 100,000 triangles, 300,000 indices, over 251 x 201 = 50,451 vertices.
  static const IndexBuffer b = flatten(grid_triangles(250, 200), 251 * 201);
  return b;
}

// The grid with 150,000 random edge flips (vertex valences from 3 upwards,
// winding kept), then shuffled and every triangle turned to a random corner.
const IndexBuffer& irregular() {
  // Built once, on the first call, by an immediately invoked lambda.
  static const IndexBuffer b = [] {
    std::vector<Tri> tris = grid_triangles(250, 200);
    std::mt19937 rng(20261213);
    // Packs a directed edge into 64 bits, its start in the high half, so a->b and b->a are
    // distinct keys.
    auto key = [](std::uint32_t from, std::uint32_t to) { return static_cast<std::uint64_t>(from) << 32 | to; };
    std::unordered_map<std::uint64_t, std::uint32_t> owner;  // half-edge -> triangle
    owner.reserve(tris.size() * 4);
    for (std::uint32_t t = 0; t < tris.size(); ++t) {
      // Each triangle registers its three directed edges in winding order.
      for (int s = 0; s < 3; ++s) owner[key(tris[t][s], tris[t][(s + 1) % 3])] = t;
    }
    for (int flip = 0; flip < 150000; ++flip) {
      const std::uint32_t t = rng() % static_cast<std::uint32_t>(tris.size());
      const int s = static_cast<int>(rng() % 3);
      const std::uint32_t a = tris[t][s], bb = tris[t][(s + 1) % 3], c = tris[t][(s + 2) % 3];
      const auto twin = owner.find(key(bb, a));
      // A boundary edge has no twin and cannot be flipped.
      if (twin == owner.end()) continue;
      const std::uint32_t u = twin->second;
      std::uint32_t d = 0;
      // d is the neighbour's corner opposite the shared edge.
      for (std::uint32_t v : tris[u]) {
        if (v != a && v != bb) d = v;
      }
      // Skips a flip that would be degenerate or would duplicate an edge already present in either
      // direction.
      if (c == d || owner.count(key(c, d)) || owner.count(key(d, c))) continue;
      for (std::uint32_t x : {t, u}) {
        for (int k = 0; k < 3; ++k) owner.erase(key(tris[x][k], tris[x][(k + 1) % 3]));
      }
      // The diagonal a-bb becomes c-d; the quad's outer edges a->d, d->bb, bb->c, c->a keep their
      // direction, so winding holds.
      tris[t] = {a, d, c};
      tris[u] = {d, bb, c};
      for (std::uint32_t x : {t, u}) {
        for (int k = 0; k < 3; ++k) owner[key(tris[x][k], tris[x][(k + 1) % 3])] = x;
      }
    }
    std::shuffle(tris.begin(), tris.end(), rng);
    // Rotating by 0 to 2 picks a random first corner without changing winding.
    for (Tri& t : tris) std::rotate(t.begin(), t.begin() + rng() % 3, t.end());
    return flatten(tris, 251 * 201);
  }();
  return b;
}

const IndexBuffer& buffer(int which) { return which == 0 ? grid() : irregular(); }
const char* name(int which) { return which == 0 ? "grid" : "irregular"; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peer's mean time per buffer.
std::map<int, double> g_peerSeconds;

// The peer runs first and stores its mean per buffer for mesh_build's ratio; restart index 0 means
// strips are joined by degenerate triangles, not restart markers.
void meshopt_stripify_as_given(benchmark::State& state) {
  const IndexBuffer& b = buffer(static_cast<int>(state.range(0)));
  state.SetLabel(name(static_cast<int>(state.range(0))));
  // Sized to the largest output meshopt_stripify can write for this index count.
  std::vector<std::uint32_t> out(meshopt_stripifyBound(b.indices.size()));
  double total = 0;
  std::size_t length = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    length = meshopt_stripify(out.data(), b.indices.data(), b.indices.size(), b.vertices, 0u);
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    total += s;
  }
  g_peerSeconds[static_cast<int>(state.range(0))] = total / static_cast<double>(state.iterations());
  state.counters["strip_indices"] = static_cast<double>(length);
}

void meshopt_vertex_cache_then_stripify(benchmark::State& state) {
  const IndexBuffer& b = buffer(static_cast<int>(state.range(0)));
  state.SetLabel(name(static_cast<int>(state.range(0))));
  std::vector<std::uint32_t> ordered(b.indices.size());
  std::vector<std::uint32_t> out(meshopt_stripifyBound(b.indices.size()));
  std::size_t length = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The reordering is timed along with the stripifying; this figure is reported but never stored
    // as the peer.
    meshopt_optimizeVertexCache(ordered.data(), b.indices.data(), b.indices.size(), b.vertices);
    length = meshopt_stripify(out.data(), ordered.data(), ordered.size(), b.vertices, 0u);
    state.SetIterationTime(seconds_since(start));
  }
  state.counters["strip_indices"] = static_cast<double>(length);
}

// flags: 0 index lists, 1 strips.
void mesh_build(benchmark::State& state) {
  // Each registered Args pair starts its own engine here and ends it with rw_term below.
  static int window = 0;
  rw_engine_init(nullptr, nullptr, 1);
  rw_engine_open(&window);
  rw_engine_start(0, nullptr);
  const int which = static_cast<int>(state.range(0));
  const auto flags = static_cast<std::uint32_t>(state.range(1));
  const IndexBuffer& b = buffer(which);
  state.SetLabel(std::string(name(which)) + (flags ? " strips" : " lists"));
  std::vector<rw::MeshTriangle> tris(b.indices.size() / 3);
  for (std::size_t t = 0; t < tris.size(); ++t) {
    // Regroups the flat buffer into triangles of three indices, each with its second field left
    // null.
    tris[t] = {{b.indices[3 * t], b.indices[3 * t + 1], b.indices[3 * t + 2]}, nullptr};
  }
  double total = 0;
  std::int32_t length = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Only the build is timed; destroying the result stays outside the measured span.
    rw::MeshHeader* h = rw::mesh_build(tris.data(), static_cast<std::int32_t>(tris.size()), flags);
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    total += s;
    // A null result stops the run after its time is recorded.
    if (!h) {
      state.SkipWithError("mesh build failed");
      break;
    }
    length = h->totalIndexCount;
    rw::mesh_destroy(h);
  }
  state.counters[flags ? "strip_indices" : "list_indices"] = length;
  // The ratio needs both a strip build and a peer figure for the same buffer, e.g. 20 ms against 5
  // ms gives 4.
  if (flags && g_peerSeconds.count(which)) {
    state.counters["x_meshopt_stripify"] = total / static_cast<double>(state.iterations()) / g_peerSeconds[which];
  }
  rw_term();
}

// The peer first: the builder reports its ratio to it.
BENCHMARK(meshopt_stripify_as_given)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(meshopt_vertex_cache_then_stripify)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
// Args are {buffer, flags}: 0 grid, 1 irregular; 0 lists, 1 strips.
BENCHMARK(mesh_build)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

// Benchmarks run in registration order, so both peers finish before the builder reads
// g_peerSeconds.
BENCHMARK_MAIN();
