// FreeList pooled allocation against the C library, and ResourceArena
// allocate/free, for small fixed-size entries.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "engine/arena.h"
#include "engine/freelist.h"
#include "engine/rw.h"

namespace {

constexpr int kBatch = 256;

// Starts the engine for one benchmark run and terminates it when that run's scope ends, so the
// FreeList lives wholly inside a started engine.
struct Engine {
  Engine() {
    rw_engine_init(nullptr, nullptr, 1);
    rw_engine_open(nullptr);
    rw_engine_start(0, nullptr);
  }
  ~Engine() { rw_term(); }
};

void BM_FreeListPooled64(benchmark::State& state) {
  Engine engine;
  rw::FreeList* list = rw::freelist_create(64, 50, 8);
  void* entries[kBatch];
  for (auto _ : state) {
    for (void*& e : entries) e = rw::freelist_alloc(list);
    benchmark::DoNotOptimize(entries);
    // Frees in reverse allocation order, so the last entry handed out is the first returned.
    for (int i = kBatch; i-- > 0;) rw::freelist_free(list, entries[i]);
  }
  // Each item is one allocation with its matching free, 256 per iteration.
  state.SetItemsProcessed(state.iterations() * kBatch);
  rw::freelist_destroy(list);
}
BENCHMARK(BM_FreeListPooled64);

void BM_Malloc64(benchmark::State& state) {
  void* entries[kBatch];
  for (auto _ : state) {
    for (void*& e : entries) e = std::malloc(64);
    benchmark::DoNotOptimize(entries);
    for (int i = kBatch; i-- > 0;) std::free(entries[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Malloc64);

void BM_ArenaAllocFree(benchmark::State& state) {
  // 4 << 20 = 4,194,304 bytes; the largest argument needs only 256 x 1024 = 262,144 bytes per
  // batch.
  std::vector<unsigned char> memory(4 << 20);
  rw::ResourceArena arena{};
  rw::arena_init(&arena, memory.data(), static_cast<std::uint32_t>(memory.size()));
  void* blocks[kBatch];
  const auto size = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    for (void*& b : blocks) b = rw::arena_alloc(&arena, size, nullptr);
    benchmark::DoNotOptimize(blocks);
    // Unlike the two loops above, frees in allocation order.
    for (void* b : blocks) rw::arena_free(&arena, b);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ArenaAllocFree)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
