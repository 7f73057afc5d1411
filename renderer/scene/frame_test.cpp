// Frames: hierarchy edits, the dirty list, synchronisation of attached
// objects, clone, and the Frame tag through its extension chunk.
#include "scene/frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/plugin.h"
#include "geometry/stream.h"
#include "testing/dl_engine.h"
#include "testing/engine_fixture.h"

namespace {

using FramesViaExports = rwtest::DlEngine;

RwV3d pos_of(const RwMatrix* m) { return m->pos; }

// p moves +x and c moves +y locally, so c's LTM, combining both, lands at (1,1,0).
TEST_F(FramesViaExports, ChildLtmCombinesBothTranslations) {
  RwFrame* p = RW(rw_frame_create)();
  RwFrame* c = RW(rw_frame_create)();
  ASSERT_TRUE(p && c);
  RwV3d x{1, 0, 0}, y{0, 1, 0};
  RW(rw_frame_translate)(p, &x, 0);
  RW(rw_frame_translate)(c, &y, 0);
  EXPECT_EQ(RW(rw_frame_add_child)(p, c), p);
  const RwV3d ltm = pos_of(RW(rw_frame_get_ltm)(c));
  EXPECT_EQ(ltm.x, 1);
  EXPECT_EQ(ltm.y, 1);
  EXPECT_EQ(ltm.z, 0);
  EXPECT_EQ(RW(rw_frame_get_parent)(c), p);
  EXPECT_EQ(pos_of(RW(rw_frame_get_matrix)(c)).y, 1) << "the modelling matrix stays local";

  // Moving the child to another parent keeps its modelling matrix.
  RwFrame* q = RW(rw_frame_create)();
  RwV3d z{0, 0, 5};
  RW(rw_frame_translate)(q, &z, 0);
  // Reparenting detaches c from p, so its LTM becomes q's offset plus its own: (0,1,5).
  RW(rw_frame_add_child)(q, c);
  const RwV3d moved = pos_of(RW(rw_frame_get_ltm)(c));
  EXPECT_EQ(moved.x, 0);
  EXPECT_EQ(moved.y, 1);
  EXPECT_EQ(moved.z, 5);
  for (RwFrame* f : {c, p, q}) EXPECT_EQ(RW(rw_frame_destroy)(f), 1);
}

// frame_add_child pushes at the front of the child list, so the later child is visited first.
TEST_F(FramesViaExports, NewChildrenComeFirst) {
  RwFrame* p = RW(rw_frame_create)();
  RwFrame* c1 = RW(rw_frame_create)();
  RwFrame* c2 = RW(rw_frame_create)();
  RW(rw_frame_add_child)(p, c1);
  RW(rw_frame_add_child)(p, c2);
  std::vector<RwFrame*> seen;
  RW(rw_frame_for_all_children)(
      p,
      [](RwFrame* f, void* data) {
        static_cast<std::vector<RwFrame*>*>(data)->push_back(f);
        return f;
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<RwFrame*>{c2, c1}));
  seen.clear();
  RW(rw_frame_for_all_children)(
      p,
      [](RwFrame* f, void* data) -> RwFrame* {
        static_cast<std::vector<RwFrame*>*>(data)->push_back(f);
        return nullptr;  // stop at the first
      },
      &seen);
  // A null return ends the walk after one child.
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(FramesViaExports, TagAndBadArguments) {
  RwFrame* f = RW(rw_frame_create)();
  // The tag extension zeroes a new Frame's tag.
  EXPECT_EQ(RW(rw_frame_get_tag)(f), 0);
  RW(rw_frame_set_tag)(f, 1234);
  EXPECT_EQ(RW(rw_frame_get_tag)(f), 1234);
  RwV3d x{1, 0, 0};
  // The matrix routine rejects mode 7, yet the export still marks and returns the Frame, and the
  // error shows in rw_error.
  EXPECT_EQ(RW(rw_frame_translate)(f, &x, 7), f) << "the Frame comes back even with a bad mode";
  EXPECT_EQ(RW(rw_error)(), static_cast<int>(0x80000003u));
  EXPECT_EQ(RW(rw_frame_translate)(nullptr, &x, 0), nullptr);
  // A null Frame fails the argument check with its own error code.
  EXPECT_EQ(RW(rw_error)(), static_cast<int>(0x80000016u));
  RwFrame* child = RW(rw_frame_create)();
  RW(rw_frame_add_child)(f, child);
  // f is an ancestor of child, so making f its child would close a loop.
  EXPECT_EQ(RW(rw_frame_add_child)(child, f), nullptr) << "no cycles";
}

// White-box: the dirty list and object synchronisation.
class Frames : public rwtest::StartedEngine {
 protected:
  // Static because the sync callback receives only the object, leaving nowhere else to record the
  // order.
  static std::vector<rw::FrameObject*>& synced() {
    static std::vector<rw::FrameObject*> list;
    return list;
  }
  static rw::FrameObject* record(rw::FrameObject* o) {
    synced().push_back(o);
    return o;
  }
  // Objects are stack values with the recording callback; tests detach them before returning,
  // because the Frame's list points into their storage.
  rw::FrameObject object(std::uint8_t type) {
    rw::FrameObject o{};
    o.type = type;
    o.sync = record;
    return o;
  }
  // Counts entries on the engine's dirty list, where only roots are linked.
  static int dirty_roots() {
    int n = 0;
    for (auto* l = static_cast<rw::LinkList*>(rw::g_engine->dirtyFrames.next); l != &rw::g_engine->dirtyFrames;
         l = static_cast<rw::LinkList*>(l->next)) {
      ++n;
    }
    return n;
  }
  void SetUp() override {
    StartedEngine::SetUp();
    // The record list is static, so entries from earlier tests are cleared.
    synced().clear();
  }
};

TEST_F(Frames, ChangesAreBatchedUntilTheNextSynchronisation) {
  rw::Frame* root = rw::frame_create();
  rw::Frame* child = rw::frame_create();
  rw::frame_add_child(root, child);
  rw::FrameObject a = object(1), b = object(2);
  rw::object_set_frame(&a, root);
  rw::object_set_frame(&b, child);
  // Flushes the setup so only the later changes are counted.
  rw::frames_sync_dirty();
  synced().clear();

  rw::V3d x{1, 0, 0};
  rw::matrix_translate(&root->modelling, &x, rw::kCombinePost);
  rw::frame_mark_dirty(root);
  rw::matrix_translate(&root->modelling, &x, rw::kCombinePost);
  rw::frame_mark_dirty(root);
  // Two marks on the same root queue it once.
  EXPECT_EQ(dirty_roots(), 1);

  // Reading an LTM brings it up to date without any object callback.
  EXPECT_EQ(rw::frame_get_ltm(child)->pos.x, 2);
  EXPECT_TRUE(synced().empty());
  EXPECT_EQ(dirty_roots(), 1) << "objects still to be synchronised";

  rw::frames_sync_dirty();
  EXPECT_EQ(synced(), (std::vector<rw::FrameObject*>{&a, &b})) << "each object once, root first";
  EXPECT_EQ(dirty_roots(), 0);
  rw::object_set_frame(&a, nullptr);
  rw::object_set_frame(&b, nullptr);
  rw::frame_destroy_hierarchy(root);
}

TEST_F(Frames, TheDirtyListHoldsOnlyRoots) {
  rw::Frame* a = rw::frame_create();
  rw::Frame* b = rw::frame_create();
  rw::frame_mark_dirty(a);
  rw::frame_mark_dirty(b);
  EXPECT_EQ(dirty_roots(), 2);
  // b stops being a root, so its entry leaves the list and only a remains.
  rw::frame_add_child(a, b);
  EXPECT_EQ(dirty_roots(), 1);
  rw::frames_sync_dirty();

  // Destroying the parent leaves the child a clean root that keeps its LTM.
  rw::V3d y{0, 3, 0};
  rw::matrix_translate(&a->modelling, &y, rw::kCombineReplace);
  // Replace puts a at y=3, and b, identity locally, follows it.
  rw::frame_mark_dirty(a);
  rw::frames_sync_dirty();
  EXPECT_EQ(b->ltm.pos.y, 3);
  rw::frame_destroy(a);
  EXPECT_EQ(b->parent, nullptr);
  EXPECT_EQ(b->root, b);
  EXPECT_EQ(dirty_roots(), 0);
  EXPECT_EQ(b->ltm.pos.y, 3);
  rw::frame_destroy(b);
}

TEST_F(Frames, CloneCopiesTheHierarchyWithChildrenReversed) {
  rw::Frame* root = rw::frame_create();
  rw::Frame* c1 = rw::frame_create();
  rw::Frame* c2 = rw::frame_create();
  rw::frame_add_child(root, c1);
  rw::frame_add_child(root, c2);  // children: c2, c1
  rw::V3d t{1, 2, 3};
  rw::matrix_translate(&c1->modelling, &t, rw::kCombineReplace);
  rw::frame_set_tag(c1, 77);

  rw::Frame* clone = rw::frame_clone_hierarchy(root);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(c1->root, clone->child) << "sources point at their clones until restored";
  rw::frame_restore_roots(root);
  EXPECT_EQ(c1->root, root);
  EXPECT_EQ(rw::frame_count_hierarchy(clone), 3);
  // Cloning pushes each child at the front, which turns the source order c2, c1 back into c1
  // first.
  rw::Frame* first = clone->child;  // the clone of c1
  EXPECT_EQ(first->modelling.pos.z, 3);
  // The tag reached the clone through registry_copy and tag_copy.
  EXPECT_EQ(rw::frame_get_tag(first), 77);
  EXPECT_EQ(first->root, clone);
  // The clone root's LTM is identity, so the child's LTM is its own translation.
  EXPECT_EQ(rw::frame_get_ltm(first)->pos.x, 1);
  rw::frame_destroy_hierarchy(clone);
  rw::frame_destroy_hierarchy(root);
}

TEST_F(Frames, TagTravelsInTheExtensionChunk) {
  rw::Frame* f = rw::frame_create();
  rw::frame_set_tag(f, 0x01020304);
  rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
  ASSERT_NE(rw::registry_extension_write(&rw::g_frameRegistry, s, f), nullptr);
  RwMemoryBlock block{};
  rw::stream_close(s, &block);
  const std::vector<std::uint8_t> bytes(block.start, block.start + block.length);
  const std::vector<std::uint8_t> expected = {3, 0, 0, 0, 16, 0, 0, 0, 0xFF, 0xFF, 0, 8,    //
                                              3, 0xFF, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 8,  //
                                              4, 3, 2, 1};
  EXPECT_EQ(bytes, expected);

  // A fresh Frame starts with tag 0, so the value read can only come from the stream.
  rw::Frame* g = rw::frame_create();
  s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
  EXPECT_NE(rw::registry_extension_read(&rw::g_frameRegistry, s, g), nullptr);
  rw::stream_close(s, nullptr);
  EXPECT_EQ(rw::frame_get_tag(g), 0x01020304);
  // stream_close hands the memory stream's buffer to the caller in block, and it is freed here.
  rw_free(block.start);
  rw::frame_destroy(f);
  rw::frame_destroy(g);
}

// The engine on memory that runs out after a given number of allocations, in
// direct free-list mode so that every Frame is one allocation.
class FramesShortOfMemory : public ::testing::Test {
 protected:
  // Shared with the allocator lambda, which cannot capture; -1 means no limit and 0 fails every
  // request.
  static int& allocations_left() {
    static int left = -1;  // -1: no limit
    return left;
  }
  void SetUp() override {
    static const RwMemoryFunctions kLimited = {
        [](std::size_t n) -> void* {
          int& left = allocations_left();
          if (left == 0) return nullptr;
          if (left > 0) --left;
          return std::malloc(n);
        },
        [](void* p) { std::free(p); },
        [](void* p, std::size_t n) { return std::realloc(p, n); },
        [](std::size_t count, std::size_t n) { return std::calloc(count, n); },
    };
    rwtest::script_reset(rwtest_script());
    ASSERT_EQ(rw_engine_init(&kLimited, nullptr, 0), 1);
    ASSERT_EQ(rw_engine_open(&window_), 1);
    ASSERT_EQ(rw_engine_start(0, nullptr), 1);
    // Discards any error from startup, so each later error_take sees only the clone's error.
    rw::error_take();
  }
  void TearDown() override {
    // The limit is static, so it is lifted before shutdown for engine teardown and later tests.
    allocations_left() = -1;
    rw_term();
    rw::error_take();
  }
  int window_ = 0;
};

TEST_F(FramesShortOfMemory, AFailedCloneGivesTheSourceItsRootsBack) {
  // root -> {c1, c2}, c2 -> g: the clone fails after each number of Frames made.
  rw::Frame* root = rw::frame_create();
  rw::Frame* c1 = rw::frame_create();
  rw::Frame* c2 = rw::frame_create();
  rw::Frame* g = rw::frame_create();
  rw::frame_add_child(root, c1);
  rw::frame_add_child(root, c2);
  rw::frame_add_child(c2, g);
  rw::frames_sync_dirty();
  // The hierarchy has four Frames, so allowing 0 to 3 allocations makes the clone fail at every
  // depth, from the top clone to the last one.
  for (int made = 0; made < 4; ++made) {
    allocations_left() = made;
    EXPECT_EQ(rw::frame_clone_hierarchy(root), nullptr) << made;
    allocations_left() = -1;
    EXPECT_EQ(rw::error_take().code, rw::kErrNoMemory) << made;
    // Every source Frame must point at the real root again, since clone_one redirected each one it
    // reached.
    for (rw::Frame* f : {root, c1, c2, g}) ASSERT_EQ(f->root, root) << "after " << made << " Frames were cloned";
  }

  // Marking the source dirty reaches its own hierarchy.
  rw::V3d y{0, 1, 0};
  rw::matrix_translate(&c2->modelling, &y, rw::kCombineReplace);
  rw::frame_mark_dirty(c2);
  // c2's change reaches g only through c2->root being the source root; root and g are identity, so
  // g ends at y=1.
  EXPECT_EQ(rw::frame_get_ltm(g)->pos.y, 1);
  rw::frames_sync_dirty();
  rw::frame_destroy_hierarchy(root);
}

}  // namespace
