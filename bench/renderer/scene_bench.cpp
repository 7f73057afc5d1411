// Math, Frame synchronisation and stream throughput.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench_engine.h"
#include "engine/rw.h"
#include "geometry/stream.h"
#include "scene/frame.h"
#include "scene/math.h"

namespace {

using rwbench::Engine;

// Builds 4096 floats from an mt19937 with the fixed seed 1, uniform in [0.001, 1000). Each
// benchmark that calls it gets the same sequence, so the table and std variants are timed on
// identical values. The lower bound keeps every input away from zero, so the reciprocal benchmarks
// never divide by zero.
std::vector<float> inputs() {
  std::vector<float> v(4096);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(0.001f, 1000.0f);
  for (float& x : v) x = d(rng);
  return v;
}

// The sum is handed to DoNotOptimize so the calls cannot be dropped as dead code. Items processed
// is iterations times 4096, so the reported rate is per square root and compares directly with
// BM_StdSqrt.
void BM_TableSqrt(benchmark::State& state) {
  const auto v = inputs();
  for (auto _ : state) {
    float sum = 0;
    for (float x : v) sum += rw::table_sqrt(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
}
BENCHMARK(BM_TableSqrt);

void BM_StdSqrt(benchmark::State& state) {
  const auto v = inputs();
  for (auto _ : state) {
    float sum = 0;
    for (float x : v) sum += std::sqrt(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
}
BENCHMARK(BM_StdSqrt);

void BM_TableRsqrt(benchmark::State& state) {
  const auto v = inputs();
  for (auto _ : state) {
    float sum = 0;
    for (float x : v) sum += rw::table_rsqrt(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
}
BENCHMARK(BM_TableRsqrt);

// This is the reference for BM_TableRsqrt: a float division after std::sqrt, so two operations per
// element against the table's one call.
void BM_StdRsqrt(benchmark::State& state) {
  const auto v = inputs();
  for (auto _ : state) {
    float sum = 0;
    for (float x : v) sum += 1.0f / std::sqrt(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
}
BENCHMARK(BM_StdRsqrt);

// Both operands are built once outside the timed loop: a 30-degree rotation about (1, 2, 3), then
// a translation combined after it. b is a copy of a, so only the multiply itself is timed.
void BM_MatrixMultiply(benchmark::State& state) {
  rw::Matrix a, b, out;
  rw::matrix_set_identity(&a);
  rw::V3d axis{1, 2, 3}, t{1, 2, 3};
  rw::matrix_rotate(&a, &axis, 30, rw::kCombineReplace);
  rw::matrix_translate(&a, &t, rw::kCombinePost);
  b = a;
  for (auto _ : state) {
    rw::matrix_multiply(&out, &a, &b);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_MatrixMultiply);

void BM_TransformPoints1M(benchmark::State& state) {
  // Both vectors are allocated before the loop, so allocation is not timed. The point count of
  // 1,000,000 fits the int32_t that g_transformPoints takes.
  std::vector<rw::V3d> pts(1'000'000, rw::V3d{1, 2, 3}), out(pts.size());
  rw::Matrix m;
  rw::matrix_set_identity(&m);
  rw::V3d axis{0, 1, 0};
  rw::matrix_rotate(&m, &axis, 45, rw::kCombineReplace);
  for (auto _ : state) {
    rw::g_transformPoints(out.data(), pts.data(), static_cast<std::int32_t>(pts.size()), &m);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pts.size()));
}
BENCHMARK(BM_TransformPoints1M);

// A hierarchy of n Frames (a root with chains of ten), all marked dirty, synchronised.
void BM_SyncDirtyHierarchy(benchmark::State& state) {
  // The Engine is constructed before any Frame and destroyed at scope exit, after
  // frame_destroy_hierarchy has run.
  Engine engine;
  const int n = static_cast<int>(state.range(0));
  std::vector<rw::Frame*> frames;
  rw::Frame* root = rw::frame_create();
  frames.push_back(root);
  for (int i = 1; i < n; ++i) {
    rw::Frame* f = rw::frame_create();
    // When i % 10 == 1 the frame goes under the root, otherwise under the previous frame. Example:
    // i = 1 hangs from the root, i = 2..10 chain below it, and i = 11 starts a new chain. For n =
    // 1000 that gives 99 chains of ten and a last chain of nine (i = 991..999).
    rw::frame_add_child(i % 10 == 1 ? root : frames.back(), f);
    frames.push_back(f);
  }
  rw::V3d step{0.1f, 0, 0};
  for (auto _ : state) {
    // Every frame is moved and marked dirty on each iteration, so each sync handles all n frames.
    // The translations accumulate across iterations but the dirty count stays n.
    for (rw::Frame* f : frames) {
      rw::matrix_translate(&f->modelling, &step, rw::kCombinePost);
      rw::frame_mark_dirty(f);
    }
    rw::frames_sync_dirty();
  }
  state.SetItemsProcessed(state.iterations() * n);
  // Together with Complexity(oN) on the registration, this lets the library fit the time to a
  // linear function of n.
  state.SetComplexityN(n);
  rw::frame_destroy_hierarchy(root);
}
BENCHMARK(BM_SyncDirtyHierarchy)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN);

// 100 MB of 4 KiB chunks read back through a memory Stream, against memcpy.
std::vector<std::uint8_t>& chunked() {
  // Built once on first call and shared by both stream benchmarks. Each chunk is a 12-byte header
  // of three 32-bit words in host byte order, followed by 4096 bytes of 0x5A. The loop stops only
  // after reaching 100 MiB (104,857,600 bytes). Because a chunk is 4108 bytes, the last one
  // overshoots: 25,526 chunks come to 104,860,808 bytes.
  static std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d;
    const std::uint32_t payload = 4096;
    const std::uint32_t header[3] = {1, payload, 0x0800FFFF};
    while (d.size() < 100u << 20) {
      d.insert(d.end(), reinterpret_cast<const std::uint8_t*>(header), reinterpret_cast<const std::uint8_t*>(header) + 12);
      d.resize(d.size() + payload, 0x5A);
    }
    return d;
  }();
  return data;
}

void BM_StreamReadChunks100MB(benchmark::State& state) {
  Engine engine;
  auto& data = chunked();
  std::vector<std::uint8_t> buffer(4096);
  for (auto _ : state) {
    // The block and stream are re-created on each iteration so reading starts at offset 0. The
    // loop ends when no further chunk header can be read. Each read of h.length fits the 4096-byte
    // buffer because every chunk declares 4096.
    RwMemoryBlock block{data.data(), static_cast<std::uint32_t>(data.size())};
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
    rw::ChunkHeaderInfo h{};
    while (rw::stream_read_chunk_header(s, &h)) rw::stream_read(s, buffer.data(), h.length);
    rw::stream_close(s, nullptr);
    benchmark::DoNotOptimize(buffer.data());
  }
  // Counts the whole buffer, headers included, so the rate is directly comparable with
  // BM_Memcpy100MB.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_StreamReadChunks100MB)->Unit(benchmark::kMillisecond);

void BM_Memcpy100MB(benchmark::State& state) {
  auto& data = chunked();
  std::vector<std::uint8_t> buffer(4096);
  for (auto _ : state) {
    for (std::size_t off = 0; off < data.size(); off += 4096) {
      // The 4096-byte steps do not line up with the 4108-byte chunks. The min() clamps the final
      // copy to the 3208 bytes that remain. ClobberMemory makes each copy count as observed.
      std::memcpy(buffer.data(), data.data() + off, std::min<std::size_t>(4096, data.size() - off));
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Memcpy100MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
