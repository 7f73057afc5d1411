// Segment queries against a 200k-triangle terrain through collision trees,
// against the same queries testing every triangle, measured first in the same
// run; each tree figure reports its speed-up over that peer in processor time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/rw.h"
#include "scene/collision.h"
#include "testing/collision_builder.h"

namespace {

struct Engine {
  Engine() {
    static int window = 0;
    rw_engine_init(nullptr, nullptr, 1);
    rw_engine_open(&window);
    rw_engine_start(0, nullptr);
  }
};

// One Geometry holds at most 65535 vertices and its map names triangles with
// 16 bits, so the terrain is four tiles of 160 x 160 vertices sharing their
// edges: 4 x 159 x 159 x 2 = 202,248 triangles, each tile with its own tree.
constexpr int kTileVertices = 160;
constexpr int kTiles = 2;  // per side
constexpr int kQueries = 256;

struct Tile {
  std::vector<rw::V3d> positions;
  std::vector<rw::Triangle> triangles;
  rw::CollisionData* tree = nullptr;
  rw::CollisionMesh mesh() const {
    return {triangles.data(), static_cast<std::int32_t>(triangles.size()), positions.data(),
            static_cast<std::int32_t>(positions.size())};
  }
};

struct Segment {
  rw::V3d start, end;
};

struct Terrain {
  Engine engine;
  std::vector<Tile> tiles;
  std::map<std::string, std::vector<Segment>> segments;
  std::int64_t triangles = 0;

  Terrain() {
    std::mt19937 rng(20261213);
    std::uniform_real_distribution<float> height(0.0f, 3.0f);
    const int side = kTiles * (kTileVertices - 1) + 1;
    std::vector<float> heights(static_cast<std::size_t>(side) * side);
    for (float& h : heights) h = height(rng);
    for (int ty = 0; ty < kTiles; ++ty) {
      for (int tx = 0; tx < kTiles; ++tx) {
        Tile t;
        for (int y = 0; y < kTileVertices; ++y) {
          for (int x = 0; x < kTileVertices; ++x) {
            const int gx = tx * (kTileVertices - 1) + x, gy = ty * (kTileVertices - 1) + y;
            t.positions.push_back({static_cast<float>(gx), static_cast<float>(gy),
                                   heights[static_cast<std::size_t>(gy) * side + gx]});
          }
        }
        for (int y = 0; y + 1 < kTileVertices; ++y) {
          for (int x = 0; x + 1 < kTileVertices; ++x) {
            const auto v = static_cast<std::uint16_t>(y * kTileVertices + x);
            const auto right = static_cast<std::uint16_t>(v + 1), up = static_cast<std::uint16_t>(v + kTileVertices),
                       diagonal = static_cast<std::uint16_t>(v + kTileVertices + 1);
            // Both facing +z: the queries come from above.
            t.triangles.push_back({{v, right, up}, -1});
            t.triangles.push_back({{right, diagonal, up}, -1});
          }
        }
        t.tree = rwtest::build_collision_tree(t.mesh(), {.leafSize = 4});
        triangles += static_cast<std::int64_t>(t.triangles.size());
        tiles.push_back(std::move(t));
      }
    }
    const float extent = static_cast<float>(side - 1);
    std::uniform_real_distribution<float> place(0.0f, extent), drift(-5.0f, 5.0f), start(0.0f, 1.0f);
    // Picking: short, steep segments from above the terrain to below it.
    for (int i = 0; i < kQueries; ++i) {
      const float x = place(rng), y = place(rng);
      segments["picking"].push_back({{x, y, 10.0f}, {x + drift(rng), y + drift(rng), -10.0f}});
    }
    // Line of sight: long segments grazing the terrain from edge to edge.
    for (int i = 0; i < kQueries; ++i) {
      const float a = place(rng), b = place(rng);
      segments["sight"].push_back({{0.0f, a, 3.5f}, {extent, b, 3.0f * start(rng)}});
    }
  }
};

Terrain& terrain() {
  static Terrain t;
  return t;
}

bool keep_nearest(const rw::CollisionTriangle*, float distance, void* data) {
  auto* nearest = static_cast<float*>(data);
  if (distance < *nearest) *nearest = distance;
  return true;
}

// The nearest hit of every segment, summed, so both ways can be compared.
double run(const std::vector<Segment>& segments, bool useTrees) {
  double sum = 0;
  for (const Segment& s : segments) {
    float nearest = 2.0f;
    for (const Tile& t : terrain().tiles) {
      rw::collision_query_line(t.mesh(), s.start, s.end, useTrees ? t.tree : nullptr, keep_nearest, &nearest);
    }
    sum += nearest;
  }
  return sum;
}

std::map<std::string, double> g_peerSeconds;
std::map<std::string, double> g_peerSums;

// Answers the mean processor time of an iteration: the machine is shared, and
// wall time there counts the other programs' turns too.
template <class F>
double timed(benchmark::State& state, F&& f) {
  double total = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const std::clock_t cpuBegin = std::clock();
    f();
    total += static_cast<double>(std::clock() - cpuBegin) / CLOCKS_PER_SEC;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
  state.counters["triangles"] = static_cast<double>(terrain().triangles);
  return total / static_cast<double>(state.iterations());
}

void every_triangle(benchmark::State& state, const char* kind) {
  const auto& segments = terrain().segments[kind];
  double sum = 0;
  g_peerSeconds[kind] = timed(state, [&] { benchmark::DoNotOptimize(sum = run(segments, false)); });
  g_peerSums[kind] = sum;
}

void trees(benchmark::State& state, const char* kind) {
  const auto& segments = terrain().segments[kind];
  double sum = 0;
  const double seconds = timed(state, [&] { benchmark::DoNotOptimize(sum = run(segments, true)); });
  if (sum != g_peerSums[kind]) state.SkipWithError("the trees found other hits than testing every triangle");
  state.counters["speedup"] = g_peerSeconds[kind] / seconds;
}

}  // namespace

// The peer first: the trees report their ratio to it.
BENCHMARK_CAPTURE(every_triangle, picking, "picking")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(trees, picking, "picking")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(every_triangle, sight, "sight")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(trees, sight, "sight")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);

BENCHMARK_MAIN();
