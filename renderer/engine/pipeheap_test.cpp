// PipelineHeap: blocks split and merge, realloc grows in place when it can,
// reset makes every super-block one free block again.
#include "engine/pipeheap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "testing/engine_fixture.h"

namespace {

class Heap : public rwtest::InitialisedEngine {
 protected:
  void SetUp() override {
    InitialisedEngine::SetUp();
    // Super-blocks of 4096 bytes, so small requests share one and large ones force their own.
    heap_ = rw::pipeheap_create(4096);
  }
  void TearDown() override {
    rw::pipeheap_destroy(heap_);
    InitialisedEngine::TearDown();
  }
  static std::uintptr_t addr(void* p) { return reinterpret_cast<std::uintptr_t>(p); }
  int super_blocks() const {
    int n = 0;
    for (auto* sb = heap_->head; sb; sb = sb->next) ++n;
    return n;
  }
  rw::PipelineHeap* heap_ = nullptr;
};

TEST_F(Heap, SmallAllocationsShareOneSuperBlockAndFreeingMergesThem) {
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) {
    // Each 100-byte request rounds to 128, a 160-byte block with its header; eight take 1280 bytes
    // of the first super-block.
    void* p = rw::pipeheap_alloc(heap_, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(addr(p) % 32, 0u);
    std::memset(p, i, 100);
    blocks.push_back(p);
  }
  EXPECT_EQ(super_blocks(), 1);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(static_cast<std::uint8_t*>(blocks[i])[99], i) << "blocks do not overlap";
  }
  for (std::size_t i = 1; i < blocks.size(); i += 2) rw::pipeheap_free(heap_, blocks[i]);
  for (std::size_t i = 0; i < blocks.size(); i += 2) rw::pipeheap_free(heap_, blocks[i]);
  // The odd frees leave gaps between used blocks; each even free then merges with the free
  // neighbours on both sides.
  EXPECT_EQ(heap_->slotsUsed, 1u) << "everything merged into one free block";
}

TEST_F(Heap, LargeRequestsGetTheirOwnSuperBlock) {
  // 100000 is already a multiple of 32, so the heap adds a single super-block of 100096 bytes for
  // it.
  void* big = rw::pipeheap_alloc(heap_, 100000);
  ASSERT_NE(big, nullptr);
  std::memset(big, 0xAB, 100000);
  EXPECT_EQ(super_blocks(), 1);
  EXPECT_NE(rw::pipeheap_alloc(heap_, 64), nullptr);
}

TEST_F(Heap, ReallocKeepsContentsAndGrowsInPlaceIntoAFreeNeighbour) {
  void* a = rw::pipeheap_alloc(heap_, 64);
  void* b = rw::pipeheap_alloc(heap_, 1024);
  void* c = rw::pipeheap_alloc(heap_, 64);
  std::memset(a, 0x5A, 64);
  rw::pipeheap_free(heap_, b);
  // a's 64 bytes plus b's header and 1024-byte payload give 1120, enough for 512; the 608 spare
  // bytes are split off again.
  EXPECT_EQ(rw::pipeheap_realloc(heap_, a, 512), a) << "absorbs the freed neighbour";
  EXPECT_EQ(static_cast<std::uint8_t*>(a)[63], 0x5A);
  // 8000 bytes exceed the free tail, so c moves to a new super-block and its old block is freed.
  void* moved = rw::pipeheap_realloc(heap_, c, 8000);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, c);
  EXPECT_EQ(rw::pipeheap_realloc(heap_, moved, 32), moved) << "shrinking never moves";
}

TEST_F(Heap, ResetMakesEverythingFreeAgain) {
  // Each 200-byte request takes a 256-byte block, so fifty spread over several 4096-byte
  // super-blocks.
  for (int i = 0; i < 50; ++i) rw::pipeheap_alloc(heap_, 200);
  const int supers = super_blocks();
  EXPECT_TRUE(heap_->dirty);
  rw::pipeheap_reset(heap_);
  EXPECT_FALSE(heap_->dirty);
  // After reset each super-block is exactly one free block, hence one slot apiece.
  EXPECT_EQ(heap_->slotsUsed, static_cast<std::uint32_t>(supers));
  for (int i = 0; i < 10; ++i) EXPECT_NE(rw::pipeheap_alloc(heap_, 200), nullptr);
  EXPECT_EQ(super_blocks(), supers) << "reused, not grown";
}

}  // namespace
