// Extension registries: offsets, constructor undo, and the extension chunk
// written and read through memory Streams, byte for byte.
#include "engine/plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/modules.h"
#include "geometry/stream.h"
#include "testing/engine_fixture.h"

namespace {

using rwtest::InitialisedEngine;
using rwtest::StartedEngine;

// Sixty-four bytes hold the 8-byte base and every extension these tests register; the largest
// layout, in FailedConstructorUndoesTheOnesBefore, ends at offset 24.
struct Object {
  std::uint8_t bytes[64];
};

// The engine is initialised but not opened, so registrations are still accepted, and base size 8
// makes 8 the first extension offset.
class Registry : public InitialisedEngine {
 protected:
  void SetUp() override {
    InitialisedEngine::SetUp();
    rw::registry_init(&registry_, 8);
  }
  rw::PluginRegistry registry_{};
};

// A hundred registries are made known to the engine; rw_term must reset each one to its base size
// with no entries, not just the first few.
TEST_F(Registry, EveryRegistryIsResetAtTerminateHoweverManyThereAre) {
  std::vector<rw::PluginRegistry> many(100);
  for (rw::PluginRegistry& r : many) {
    rw::registry_init(&r, 8);
    ASSERT_EQ(rw::registry_register(&r, 4, 0x10, nullptr, nullptr, nullptr), 8);
  }
  rw_term();
  for (const rw::PluginRegistry& r : many) {
    EXPECT_EQ(r.currentSize, 8);
    EXPECT_EQ(r.first, nullptr);
  }
  // After a new init, many[0] has not been passed to registry_init again, so registering on it
  // returns -1.
  ASSERT_EQ(rw_engine_init(nullptr, nullptr, 1), 1);
  EXPECT_EQ(rw::registry_register(&many[0], 4, 0x10, nullptr, nullptr, nullptr), -1)
      << "a registry not made known since this init is refused";
}

// extensionsRequired must be true for ids 0x11E and 0x116 and false for every other descriptor;
// the id is printed in hex on a failure.
TEST(ModuleList, OnlyAnimationAndSkinningRegistrationsFailTheInit) {
  for (const rw::ModuleDescriptor* m : rw::modules()) {
    EXPECT_EQ(m->extensionsRequired, m->id == 0x11E || m->id == 0x116) << std::hex << m->id;
  }
}

// Size 5 at offset 8 moves the next offset to 16, while size 4 at 16 ends at 20. Registering
// 0x1234 a second time returns its first offset, 8, and ignores the new size of 100.
TEST_F(Registry, OffsetsAdvanceByRoundedSizesAndRepeatsChangeNothing) {
  EXPECT_EQ(rw::registry_register(&registry_, 5, 0x1234, nullptr, nullptr, nullptr), 8);
  EXPECT_EQ(rw::registry_register(&registry_, 4, 0x1235, nullptr, nullptr, nullptr), 16);
  EXPECT_EQ(rw::registry_register(&registry_, 100, 0x1234, nullptr, nullptr, nullptr), 8);
  EXPECT_EQ(registry_.currentSize, 20);
  EXPECT_EQ(rw::registry_offset(&registry_, 0x1235), 16);
  EXPECT_EQ(rw::registry_offset(&registry_, 0x9999), -1);
  EXPECT_EQ(rw::registry_set_stream(&registry_, 0x9999, nullptr, nullptr, nullptr), -1);
}

TEST_F(Registry, MaximumSizeIsEnforced) {
  // Calling registry_init again replaces the fixture's registry with a maximum of 16: 8 + 8 fills
  // it exactly, so even one more byte is refused.
  rw::registry_init(&registry_, 8, 16);
  EXPECT_EQ(rw::registry_register(&registry_, 8, 1, nullptr, nullptr, nullptr), 8);
  EXPECT_EQ(rw::registry_register(&registry_, 1, 2, nullptr, nullptr, nullptr), -1);
}

// Once the engine is open, the registry layout is fixed: registering fails with -1 and leaves
// error code 0x80000017 for rw_error.
TEST_F(Registry, RegisteringAfterOpenIsRefused) {
  int window = 0;
  ASSERT_EQ(rw_engine_open(&window), 1);
  EXPECT_EQ(rw::registry_register(&registry_, 4, 0x77, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(rw_error(), static_cast<int>(0x80000017u));
}

// Each callback appends its kind and offset, so a test can compare the exact order of calls.
std::vector<std::string> g_calls;
void* ctor_ok(void* o, std::int32_t off, std::int32_t) {
  g_calls.push_back("ctor" + std::to_string(off));
  return o;
}
void* ctor_fail(void*, std::int32_t off, std::int32_t) {
  g_calls.push_back("ctor" + std::to_string(off));
  return nullptr;
}
void* dtor(void* o, std::int32_t off, std::int32_t) {
  g_calls.push_back("dtor" + std::to_string(off));
  return o;
}

// Extensions sit at 8, 12, 16 and 20, and the one at 16 fails to construct. Only the two that
// succeeded are destroyed, in reverse order. The failing one and the fourth never see a
// destructor, and construct returns null.
TEST_F(Registry, FailedConstructorUndoesTheOnesBefore) {
  rw::registry_register(&registry_, 4, 1, ctor_ok, dtor, nullptr);
  rw::registry_register(&registry_, 4, 2, ctor_ok, dtor, nullptr);
  rw::registry_register(&registry_, 4, 3, ctor_fail, dtor, nullptr);
  rw::registry_register(&registry_, 4, 4, ctor_ok, dtor, nullptr);
  Object o{};
  g_calls.clear();
  EXPECT_EQ(rw::registry_construct(&registry_, &o), nullptr);
  const std::vector<std::string> expected = {"ctor8", "ctor12", "ctor16", "dtor12", "dtor8"};
  EXPECT_EQ(g_calls, expected);
  g_calls.clear();
  // A full destruct reaches every extension, from the last registered to the first.
  rw::registry_destruct(&registry_, &o);
  const std::vector<std::string> reverse = {"dtor20", "dtor16", "dtor12", "dtor8"};
  EXPECT_EQ(g_calls, reverse);
}

// A four-byte tag extension like the Frame tag: size 4 when non-zero.
std::int32_t tag_size(const void* o, std::int32_t off, std::int32_t) {
  // memcpy reads the four bytes whatever the alignment of the offset; a result of 0 leaves the
  // extension out of the chunk.
  std::uint32_t v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(o) + off, 4);
  return v ? 4 : 0;
}
rw::Stream* tag_write(rw::Stream* s, std::int32_t, const void* o, std::int32_t off, std::int32_t) {
  return rw::stream_write(s, static_cast<const std::uint8_t*>(o) + off, 4);
}
rw::Stream* tag_read(rw::Stream* s, std::int32_t, void* o, std::int32_t off, std::int32_t) {
  // Any short read returns null, which the registry takes as a failed extension.
  return rw::stream_read(s, static_cast<std::uint8_t*>(o) + off, 4) == 4 ? s : nullptr;
}
// Reads nothing of its chunk; the rest must be skipped for it.
rw::Stream* lazy_read(rw::Stream* s, std::int32_t, void*, std::int32_t, std::int32_t) { return s; }
// Tries to read 8 bytes whatever its chunk holds.
rw::Stream* greedy_read(rw::Stream* s, std::int32_t, void* o, std::int32_t off, std::int32_t) {
  // The stream gives all eight bytes only if the reader can reach past its own four-byte chunk.
  std::uint8_t buf[8];
  const bool ok = rw::stream_read(s, buf, 8) == 8;
  std::memcpy(static_cast<std::uint8_t*>(o) + off, buf, 4);
  return ok ? s : nullptr;
}

// SetUp here does not call StartedEngine::SetUp; it builds the engine itself, because registration
// must come before rw_engine_open.
class ExtensionChunk : public StartedEngine {
 protected:
  // Registers before open, so build the registry in a fresh engine.
  void SetUp() override {
    rwtest::script_reset(rwtest_script());
    ASSERT_EQ(rw_engine_init(nullptr, nullptr, 1), 1);
    rw::registry_init(&registry_, 8);
    // 0xFF03 is registered before 0x120, so it takes offset 8 and 0x120 takes 12; chunks are
    // written in this order, not in id order.
    tagOffset_ = rw::registry_register(&registry_, 4, 0xFF03, nullptr, nullptr, nullptr);
    rw::registry_set_stream(&registry_, 0xFF03, tag_read, tag_write, tag_size);
    otherOffset_ = rw::registry_register(&registry_, 4, 0x120, nullptr, nullptr, nullptr);
    rw::registry_set_stream(&registry_, 0x120, tag_read, tag_write, tag_size);
    ASSERT_EQ(rw_engine_open(&window_), 1);
    ASSERT_EQ(rw_engine_start(0, nullptr), 1);
    // Clears any error left by startup, so later rw_error checks see only what the test itself
    // caused.
    rw::error_take();
  }

  std::vector<std::uint8_t> write(const Object& o) {
    // A write stream opened with no block gets its buffer on close; the caller receives it in out
    // and frees it with rw_free.
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
    EXPECT_NE(rw::registry_extension_write(&registry_, s, &o), nullptr);
    RwMemoryBlock out{};
    rw::stream_close(s, &out);
    std::vector<std::uint8_t> bytes(out.start, out.start + out.length);
    rw_free(out.start);
    return bytes;
  }
  // bytes is taken by value, so the block points at this copy and stays valid until the stream is
  // closed.
  bool read(std::vector<std::uint8_t> bytes, Object* o, std::vector<std::uint8_t>* rest = nullptr) {
    RwMemoryBlock block{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
    const bool ok = rw::registry_extension_read(&registry_, s, o) != nullptr;
    if (rest) {
      // rest is sized to the whole input and then shrunk to the number of bytes actually left
      // after the chunk.
      rest->resize(bytes.size());
      rest->resize(rw::stream_read(s, rest->data(), static_cast<std::uint32_t>(rest->size())));
    }
    rw::stream_close(s, nullptr);
    return ok;
  }
  void set(Object& o, std::int32_t off, std::uint32_t v) { std::memcpy(o.bytes + off, &v, 4); }
  std::uint32_t get(const Object& o, std::int32_t off) {
    std::uint32_t v;
    std::memcpy(&v, o.bytes + off, 4);
    return v;
  }

  rw::PluginRegistry registry_{};
  std::int32_t tagOffset_ = -1;
  std::int32_t otherOffset_ = -1;
};

TEST_F(ExtensionChunk, WritesOnlyExtensionsWithContentInRegistrationOrder) {
  Object o{};
  // With both tags zero, each tag_size returns 0. Only the 12-byte header is written: id 3, length
  // 0 and the four bytes FF FF 00 08 that end every header here.
  EXPECT_EQ(write(o), (std::vector<std::uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 8}));
  set(o, tagOffset_, 0x11223344);
  set(o, otherOffset_, 0xAABBCCDD);
  // Each sub-chunk is a 12-byte header plus 4 bytes of content, so two of them give the outer
  // length 32. All values are little-endian.
  const std::vector<std::uint8_t> expected = {
      3,    0,    0,    0,    32,   0, 0, 0, 0xFF, 0xFF, 0,    8,     // extension chunk, 32 bytes
      0x03, 0xFF, 0,    0,    4,    0, 0, 0, 0xFF, 0xFF, 0,    8,     // 0xFF03, 4 bytes
      0x44, 0x33, 0x22, 0x11,                                          //
      0x20, 0x01, 0,    0,    4,    0, 0, 0, 0xFF, 0xFF, 0,    8,     // 0x120, 4 bytes
      0xDD, 0xCC, 0xBB, 0xAA};
  EXPECT_EQ(write(o), expected);
  Object back{};
  ASSERT_TRUE(read(expected, &back));
  EXPECT_EQ(get(back, tagOffset_), 0x11223344u);
  EXPECT_EQ(get(back, otherOffset_), 0xAABBCCDDu);
}

TEST_F(ExtensionChunk, UnknownChunksAreSkippedAndShortReadersRealigned) {
  // Outer length 36 = 16 for the unknown chunk (header plus 4) + 20 for the tag chunk (header plus
  // 8). tag_read takes 78 56 34 12, and the registry must skip the four 9s it leaves.
  const std::vector<std::uint8_t> bytes = {
      3,    0,    0,    0,    36, 0, 0, 0, 0xFF, 0xFF, 0, 8,  //
      0x99, 0x99, 0,    0,    4,  0, 0, 0, 0xFF, 0xFF, 0, 8,  // nobody registered 0x9999
      1,    2,    3,    4,                                    //
      0x03, 0xFF, 0,    0,    8,  0, 0, 0, 0xFF, 0xFF, 0, 8,  // tag chunk longer than its reader
      0x78, 0x56, 0x34, 0x12, 9,  9, 9, 9,                    //
      0xEE};                                                  // the next object's first byte
  Object o{};
  std::vector<std::uint8_t> rest;
  ASSERT_TRUE(read(bytes, &o, &rest));
  EXPECT_EQ(get(o, tagOffset_), 0x12345678u);
  EXPECT_EQ(rest, std::vector<std::uint8_t>{0xEE}) << "the stream ends up right after the chunk";
}

TEST_F(ExtensionChunk, ReadersCannotLeaveTheirChunk) {
  // Rebuilds the engine from scratch because greedy_read and lazy_read must be registered before
  // open.
  rw_term();
  rwtest::script_reset(rwtest_script());
  ASSERT_EQ(rw_engine_init(nullptr, nullptr, 1), 1);
  rw::registry_init(&registry_, 8);
  rw::registry_register(&registry_, 4, 0xFF03, nullptr, nullptr, nullptr);
  rw::registry_set_stream(&registry_, 0xFF03, greedy_read, tag_write, tag_size);
  rw::registry_register(&registry_, 4, 0x120, nullptr, nullptr, nullptr);
  rw::registry_set_stream(&registry_, 0x120, lazy_read, tag_write, tag_size);
  ASSERT_EQ(rw_engine_open(&window_), 1);
  ASSERT_EQ(rw_engine_start(0, nullptr), 1);

  // Without a bound, greedy_read would take its 4 bytes plus the next sub-chunk's header. Instead
  // the read fails, and rw_error reports 5.
  const std::vector<std::uint8_t> greedy = {
      3,    0,    0, 0, 32, 0, 0, 0, 0xFF, 0xFF, 0, 8,  //
      0x03, 0xFF, 0, 0, 4,  0, 0, 0, 0xFF, 0xFF, 0, 8,  // the reader wants 8 of these 4
      1,    2,    3, 4,                                 //
      0x20, 0x01, 0, 0, 4,  0, 0, 0, 0xFF, 0xFF, 0, 8,  //
      5,    6,    7, 8};
  Object o{};
  rw::error_take();
  EXPECT_FALSE(read(greedy, &o));
  EXPECT_EQ(rw_error(), 5);
}

TEST_F(ExtensionChunk, CorruptLengthsFailCleanly) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The cases are: a sub-chunk of 0xF0 inside 16 bytes, an outer length of 0x7FFFFFFF, 6 bytes
  // that cannot hold a 12-byte header, a header whose last four bytes are not FF FF 00 08, and
  // three bytes of header.
  const Case cases[] = {
      {"sub-chunk longer than the extension chunk",
       {3, 0, 0, 0, 16, 0, 0, 0, 0xFF, 0xFF, 0, 8, 0x03, 0xFF, 0, 0, 0xF0, 0, 0, 0, 0xFF, 0xFF, 0, 8, 1, 2, 3, 4}},
      {"extension chunk longer than the data",
       {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0, 8, 0x99, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 8}},
      {"a partial header inside the chunk", {3, 0, 0, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0, 8, 1, 2, 3, 4, 5, 6}},
      {"unsupported version", {3, 0, 0, 0, 0, 0, 0, 0, 0x0F, 0x03, 0, 0}},
      {"truncated header", {3, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Object o{};
    EXPECT_FALSE(read(c.bytes, &o));
    // Each failure must report some error other than 0x80000000.
    EXPECT_NE(rw_error(), static_cast<int>(0x80000000u));
  }
}

TEST_F(ExtensionChunk, SkipPassesOverTheWholeChunk) {
  // The written chunk is 12 + 12 + 4 = 28 bytes, and skip must pass all of them, leaving the
  // stream at the appended 0x42.
  Object o{};
  set(o, tagOffset_, 7);
  std::vector<std::uint8_t> bytes = write(o);
  bytes.push_back(0x42);
  RwMemoryBlock block{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
  rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
  EXPECT_NE(rw::registry_extension_skip(&registry_, s), nullptr);
  std::uint8_t next = 0;
  EXPECT_EQ(rw::stream_read(s, &next, 1), 1u);
  EXPECT_EQ(next, 0x42);
  rw::stream_close(s, nullptr);
}

int rights_seen = 0;
int record_rights(void*, std::int32_t, std::int32_t, std::uint32_t value) {
  rights_seen = static_cast<int>(value);
  return 1;
}

// Only the entry whose id matches answers. 0x117 has no entry, so the call returns false without
// running any callback.
TEST_F(Registry, RightsCallbackAnswersOnlyForItsId) {
  rw::registry_register(&registry_, 4, 0x116, nullptr, nullptr, nullptr);
  rw::registry_set_rights(&registry_, 0x116, record_rights);
  Object o{};
  EXPECT_TRUE(rw::registry_call_rights(&registry_, 0x116, &o, 5));
  EXPECT_EQ(rights_seen, 5);
  EXPECT_FALSE(rw::registry_call_rights(&registry_, 0x117, &o, 5));
}

}  // namespace
