// ResourceArena best fit, split and merge; the instance cache's eviction and
// ageing; the arena sizing rule applied after a show.
#include "engine/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "testing/engine_fixture.h"

namespace {

struct Arena : ::testing::Test {
  alignas(32) std::uint8_t memory[4096];
  rw::ResourceArena arena{};
  void SetUp() override { ASSERT_TRUE(rw::arena_init(&arena, memory, sizeof memory)); }
  std::uintptr_t addr(void* p) { return reinterpret_cast<std::uintptr_t>(p); }
};

TEST_F(Arena, PayloadsAreAlignedAndBestFitReusesTheSmallestHole) {
  void* a = rw::arena_alloc(&arena, 100, nullptr);  // 128 after rounding
  void* b = rw::arena_alloc(&arena, 32, nullptr);
  void* c = rw::arena_alloc(&arena, 300, nullptr);  // 320
  void* d = rw::arena_alloc(&arena, 32, nullptr);
  for (void* p : {a, b, c, d}) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(addr(p) % 32, 0u);
  }
  EXPECT_EQ(addr(b) - addr(a), 128u + 32u);
  rw::arena_free(&arena, a);
  rw::arena_free(&arena, c);
  // Both holes fit 96 bytes; the 128-byte one is the better fit.
  EXPECT_EQ(rw::arena_alloc(&arena, 96, nullptr), a);
}

TEST_F(Arena, FreeMergesNeighboursSoTheWholeBlockComesBack) {
  std::vector<void*> blocks;
  while (void* p = rw::arena_alloc(&arena, 64, nullptr)) blocks.push_back(p);
  ASSERT_GT(blocks.size(), 10u);
  // Free in an order that needs merging on both sides.
  for (std::size_t i = 0; i < blocks.size(); i += 2) rw::arena_free(&arena, blocks[i]);
  for (std::size_t i = 1; i < blocks.size(); i += 2) rw::arena_free(&arena, blocks[i]);
  void* all = rw::arena_alloc(&arena, 4096 - 64, nullptr);
  EXPECT_EQ(all, blocks[0]);
}

TEST_F(Arena, TooSmallMemoryIsRefused) {
  rw::ResourceArena tiny{};
  EXPECT_FALSE(rw::arena_init(&tiny, memory + 1, 70));  // 64 bytes at most after aligning both ends
  EXPECT_TRUE(rw::arena_init(&tiny, memory, 64));
}

class InstanceCache : public rwtest::StartedEngine {
 protected:
  static void destroyed(rw::ResourceEntry* e) { ++*static_cast<int*>(e->owner); }
};

TEST_F(InstanceCache, EvictsOlderEntriesFirstAndMeasuresUse) {
  ASSERT_TRUE(rw::resource_arena_resize(64 * 1024));
  int destroyedOld = 0, destroyedNew = 0;
  rw::ResourceEntry* old1 = nullptr;
  rw::ResourceEntry* old2 = nullptr;
  // old2 lies first, so evicting old1 joins its room to the free tail.
  rw::resource_alloc(&destroyedOld, &old2, 20000, destroyed);
  rw::resource_alloc(&destroyedOld, &old1, 20000, destroyed);
  EXPECT_EQ(rw::resource_measure_use(), 40000);
  rw::resource_age();  // a frame was shown
  EXPECT_EQ(rw::resource_measure_use(), 0);
  rw::resource_use(old2);  // still needed this frame
  EXPECT_EQ(rw::resource_measure_use(), 20000);

  rw::ResourceEntry* fresh = nullptr;
  ASSERT_NE(rw::resource_alloc(&destroyedNew, &fresh, 30000, destroyed), nullptr);
  EXPECT_EQ(old1, nullptr) << "the older entry made room and its owner's slot was cleared";
  EXPECT_NE(old2, nullptr);
  EXPECT_EQ(destroyedOld, 1);

  rw::ResourceEntry* huge = reinterpret_cast<rw::ResourceEntry*>(1);
  EXPECT_EQ(rw::resource_alloc(&destroyedNew, &huge, 1 << 20, destroyed), nullptr);
  EXPECT_EQ(huge, nullptr);
  EXPECT_EQ(fresh, nullptr) << "everything was evicted trying";
  EXPECT_EQ(rw_error(), 12);
}

TEST_F(InstanceCache, ResizeDestroysEveryEntry) {
  int destroyedCount = 0;
  rw::ResourceEntry* slots[3] = {};
  for (auto*& slot : slots) rw::resource_alloc(&destroyedCount, &slot, 1000, destroyed);
  rw::resource_age();
  ASSERT_TRUE(rw::resource_arena_resize(0xA00000));
  EXPECT_EQ(destroyedCount, 3);
  for (auto* slot : slots) EXPECT_EQ(slot, nullptr);
}

TEST_F(InstanceCache, SizingFollowsTheMeasuredUse) {
  struct Case {
    std::int32_t size;
    std::int32_t use;
    std::int32_t expected;
  };
  const Case cases[] = {
      {0xA00000, 0x980000, 0xB00000},  // 10 MB, 9.5 MB used: grow
      {0xC00000, 0x900000, 0xB00000},  // 12 MB, 9 MB used: shrink
      {0xA00000, 0x100000, 0xA00000},  // 10 MB, 1 MB used: never below 10 MB
      {0xB00000, 0x900000, 0xB00000},  // 11 MB, 9 MB used: not 2 MB below, stays
  };
  for (const auto& c : cases) {
    rw::g_lib.arenaSize = c.size;
    rw::arena_resize_after_show(c.use);
    int size = 0, used = 0;
    rw_engine_get_arena_stats(&size, &used);
    EXPECT_EQ(size, c.expected) << std::hex << c.size << " " << c.use;
    EXPECT_EQ(used, c.use);
  }
}

}  // namespace
