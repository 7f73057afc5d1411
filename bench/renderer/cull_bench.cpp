// Culling 10,000 Clumps for a Camera through the visible-Clump iteration,
// against a plain loop testing the same 10,000 bounding spheres against the
// same six frustum planes, measured first in the same run; the iteration
// reports its ratio to that peer in processor time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <random>
#include <vector>

#include "engine/rw.h"
#include "scene/world.h"

namespace {

constexpr int kClumps = 10000;

struct Scene {
  std::vector<rw::Sphere> spheres;  // world bounding spheres, as the Atomics have them
  rw::Camera* camera = nullptr;

  Scene() {
    static int window = 0;
    rw_engine_init(nullptr, nullptr, 1);
    rw_engine_open(&window);
    rw_engine_start(0, nullptr);
    rw_world_create(2000.0f);
    camera = rw_camera_create(0);
    rw_camera_set_frame(camera, rw_frame_create());
    rw_camera_set_far_clip_plane(camera, 1000.0f);
    rw_world_add_camera(camera);
    std::mt19937 rng(20261213);
    std::uniform_real_distribution<float> place(-1000.0f, 1000.0f), size(0.5f, 5.0f);
    for (int i = 0; i < kClumps; ++i) {
      rw::Clump* c = rw_clump_create();
      rw::Frame* f = rw_frame_create();
      rw::V3d p{place(rng), place(rng), place(rng)};
      rw_frame_translate(f, &p, 0);
      rw_clump_set_frame(c, f);
      rw::Atomic* a = rw_atomic_create();
      a->boundingSphere = {{0, 0, 0}, size(rng)};
      rw_atomic_set_frame(a, f);
      rw_clump_add_atomic(c, a);
      rw_clump_set_callback(c, [](rw::Clump* c, void* data) { return ++*static_cast<int*>(data), c; });
      rw_world_add_clump(c);
      spheres.push_back({p, a->boundingSphere.radius});
    }
    rw_camera_begin_update(camera);  // ties every Atomic and lists the Camera's sectors
    rw_camera_end_update(camera);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

double g_peerSeconds = 0;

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
  state.SetItemsProcessed(state.iterations() * kClumps);
  return total / static_cast<double>(state.iterations());
}

void plain_sphere_loop(benchmark::State& state) {
  const Scene& s = scene();
  int inside = 0;
  g_peerSeconds = timed(state, [&] {
    inside = 0;
    for (const rw::Sphere& sphere : s.spheres) inside += rw::camera_frustum_test_sphere(s.camera, &sphere) != 0;
    benchmark::DoNotOptimize(inside);
  });
  state.counters["in view"] = inside;
}

void clumps_in_frustum(benchmark::State& state) {
  Scene& s = scene();
  int called = 0;
  const double seconds = timed(state, [&] {
    called = 0;
    rw_camera_for_all_clumps_in_frustum(s.camera, &called);
    benchmark::DoNotOptimize(called);
  });
  // One sector: every Clump of the World is handed over; the callback decides.
  if (called != kClumps) state.SkipWithError("not every Clump of the visible sector was called");
  state.counters["ratio to peer"] = g_peerSeconds / seconds;
}

}  // namespace

BENCHMARK(plain_sphere_loop)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(clumps_in_frustum)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);

BENCHMARK_MAIN();
