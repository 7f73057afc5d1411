// FreeLists in pooled mode: layout of entries, growth, purge and for-each.
#include "engine/freelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "engine/error.h"
#include "testing/engine_fixture.h"

namespace {

using Addr = std::uintptr_t;
Addr addr(void* p) { return reinterpret_cast<Addr>(p); }

class FreeListTest : public rwtest::StartedEngine {};

TEST_F(FreeListTest, EntriesAreAlignedAndComeOutInAscendingOrder) {
  rw::FreeList* list = rw::freelist_create(10, 3, 4);
  ASSERT_NE(list, nullptr);
  void* a = rw::freelist_alloc(list);
  void* b = rw::freelist_alloc(list);
  void* c = rw::freelist_alloc(list);
  EXPECT_EQ(addr(b) - addr(a), 12u);
  EXPECT_EQ(addr(c) - addr(b), 12u);
  EXPECT_EQ(addr(a) % 4, 0u);
  EXPECT_EQ(list->totalEntries, 3);
  void* d = rw::freelist_alloc(list);  // a second block
  EXPECT_EQ(list->totalEntries, 6);
  EXPECT_TRUE(addr(d) < addr(a) || addr(d) > addr(c) + 12);
  for (void* p : {a, b, c, d}) rw::freelist_free(list, p);
  rw::freelist_destroy(list);
}

TEST_F(FreeListTest, PurgeReleasesOnlyWholeFreeBlocks) {
  rw::FreeList* list = rw::freelist_create(16, 4, 8);
  std::vector<void*> entries;
  for (int i = 0; i < 12; ++i) entries.push_back(rw::freelist_alloc(list));  // a block per four
  for (int i = 4; i < 8; ++i) rw::freelist_free(list, entries[i]);           // the whole second block
  rw::freelist_free(list, entries[0]);                                        // part of the first

  EXPECT_EQ(rw::freelist_purge_all(), list->blockSize);
  EXPECT_EQ(list->totalEntries, 8);
  EXPECT_EQ(rw::freelist_purge_all(), 0) << "nothing more is wholly free";

  // The remaining entries still work: the freed slot comes back, then a new block.
  std::set<void*> got;
  for (int i = 0; i < 2; ++i) got.insert(rw::freelist_alloc(list));
  EXPECT_EQ(got.count(entries[0]), 1u);
  EXPECT_EQ(list->totalEntries, 12);
  rw::freelist_destroy(list);
}

TEST_F(FreeListTest, ForEachVisitsExactlyTheEntriesInUse) {
  rw::FreeList* list = rw::freelist_create(24, 5, 8);
  std::vector<void*> entries;
  for (int i = 0; i < 7; ++i) entries.push_back(rw::freelist_alloc(list));
  rw::freelist_free(list, entries[1]);
  rw::freelist_free(list, entries[5]);
  std::set<void*> seen;
  rw::freelist_for_each_in_use(
      list, [](void* e, void* data) { static_cast<std::set<void*>*>(data)->insert(e); }, &seen);
  const std::set<void*> expected = {entries[0], entries[2], entries[3], entries[4], entries[6]};
  EXPECT_EQ(seen, expected);
  rw::freelist_destroy(list);
}

TEST_F(FreeListTest, ASecondFreeOfAnEntryIsRefusedAndThePoolStaysSound) {
  rw::FreeList* list = rw::freelist_create(64, 4, 4);
  void* a = rw::freelist_alloc(list);
  void* b = rw::freelist_alloc(list);
  rw::error_take();
  EXPECT_TRUE(rw::freelist_free(list, a));
  EXPECT_FALSE(rw::freelist_free(list, a));
  EXPECT_EQ(rw::error_take().code, static_cast<std::int32_t>(0x80000003u));
  // The entry comes back once only.
  void* c = rw::freelist_alloc(list);
  void* d = rw::freelist_alloc(list);
  EXPECT_NE(c, d);
  // A live entry whose bytes look like the mark is still freed.
  const std::uintptr_t mark = rw::freelist_mark_of(b);
  std::memcpy(b, &mark, sizeof mark);
  EXPECT_TRUE(rw::freelist_free(list, b));
  // With every entry free, a purge releases the block and nothing in use.
  for (void* p : {c, d}) EXPECT_TRUE(rw::freelist_free(list, p));
  for (void* p : {c, d}) EXPECT_FALSE(rw::freelist_free(list, p));
  EXPECT_EQ(rw::freelist_purge_all(), list->blockSize);
  rw::freelist_destroy(list);
}

TEST_F(FreeListTest, BadArgumentsAreRefused) {
  EXPECT_EQ(rw::freelist_create(0, 4, 4), nullptr);
  EXPECT_EQ(rw::freelist_create(8, 0, 4), nullptr);
  rw::FreeList* odd = rw::freelist_create(10, 2, 3);  // rounded up to 4
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->entrySize, 12);
  rw::freelist_destroy(odd);
}

}  // namespace
