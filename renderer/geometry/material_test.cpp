// Materials and material lists on the statically linked engine: defaults,
// reference counts of Materials and their textures, host extensions through
// clone and destroy, and list growth.
#include "geometry/geometry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "geometry/material.h"
#include "imaging/texture.h"
#include "testing/dl_engine.h"
#include "testing/engine_fixture.h"

namespace {

class Materials : public rwtest::StartedEngine {};

// A fresh Material holds exactly one reference, owned by the caller; the single material_destroy
// at the end releases it.
TEST_F(Materials, CreateGivesTheDefaults) {
  rw::Material* m = rw::material_create();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->texture, nullptr);
  EXPECT_EQ(m->pipeline, nullptr);
  EXPECT_EQ(m->refCount, 1);
  const RwRGBA white{255, 255, 255, 255};
  EXPECT_EQ(0, std::memcmp(&m->color, &white, 4));
  EXPECT_EQ(m->surface.ambient, 1.0f);
  EXPECT_EQ(m->surface.specular, 1.0f);
  EXPECT_EQ(m->surface.diffuse, 1.0f);
  rw::material_destroy(m);
}

// Counts traced: texture_create leaves each texture at 1. Setting a on m makes it 2, and setting
// the same texture again adds nothing. Cloning m adds the clone's reference (3), and destroying
// the clone drops it back to 2.
TEST_F(Materials, TextureCountsFollowSetCloneAndDestroy) {
  rw::Texture* a = rw::texture_create(nullptr);
  rw::Texture* b = rw::texture_create(nullptr);
  rw::Material* m = rw::material_create();
  ASSERT_TRUE(a && b && m);

  rw::material_set_texture(m, a);
  EXPECT_EQ(a->refCount, 2);
  rw::material_set_texture(m, a);  // already set: unchanged
  EXPECT_EQ(a->refCount, 2);
  EXPECT_EQ(m->texture, a);

  // Non-default colour, surface and pipeline values let the clone checks tell copied fields from
  // fields reset to the defaults. The pipeline points at a local int whose address alone is
  // compared.
  m->color = {1, 2, 3, 4};
  m->surface = {0.2f, 0.3f, 0.4f};
  int reserved = 0;
  m->pipeline = &reserved;
  rw::Material* c = rw::material_clone(m);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(a->refCount, 3);
  EXPECT_EQ(c->refCount, 1);
  EXPECT_EQ(c->texture, a);
  EXPECT_EQ(c->color.red, 1);
  EXPECT_EQ(c->color.alpha, 4);
  EXPECT_EQ(c->pipeline, &reserved);
  EXPECT_EQ(c->surface.specular, 0.3f);
  rw::material_destroy(c);
  EXPECT_EQ(a->refCount, 2);

  // Replacing the texture releases a (2 -> 1) and takes b (1 -> 2). Setting null then releases b
  // without taking anything.
  rw::material_set_texture(m, b);  // the old texture is released
  EXPECT_EQ(a->refCount, 1);
  EXPECT_EQ(b->refCount, 2);
  rw::material_set_texture(m, nullptr);
  EXPECT_EQ(b->refCount, 1);

  // A second holder keeps the Material (and its texture) alive.
  rw::material_set_texture(m, a);
  // The extra reference makes the first destroy only decrement (2 -> 1), leaving m and a alive.
  // The second destroy frees m and releases a (2 -> 1), so m is not read after it.
  ++m->refCount;
  rw::material_destroy(m);
  EXPECT_EQ(m->refCount, 1);
  EXPECT_EQ(a->refCount, 2);
  rw::material_destroy(m);
  EXPECT_EQ(a->refCount, 1);
  rw::texture_release(a);
  rw::texture_release(b);
}

// The host's extension: a word that counts constructions, copies and destructions.
struct HostLog {
  // Counters of the host callbacks; g_log is global, so each extension test resets it before
  // counting.
  int constructed, copied, destroyed;
};
HostLog g_log;

// The callbacks get the object, the extension's offset and a size they ignore. Construction writes
// 7 into the 4-byte word at that offset.
void* host_construct(void* object, std::int32_t offset, std::int32_t) {
  ++g_log.constructed;
  *reinterpret_cast<std::int32_t*>(static_cast<char*>(object) + offset) = 7;
  return object;
}
void* host_destroy(void* object, std::int32_t, std::int32_t) {
  ++g_log.destroyed;
  return object;
}
// Copying moves the source's word into the clone, so a clone shows the source's value (42 below)
// rather than the constructor's 7.
void* host_copy(void* dst, const void* src, std::int32_t offset, std::int32_t) {
  ++g_log.copied;
  const auto value = *reinterpret_cast<const std::int32_t*>(static_cast<const char*>(src) + offset);
  *reinterpret_cast<std::int32_t*>(static_cast<char*>(dst) + offset) = value;
  return dst;
}

class MaterialExtensions : public rwtest::InitialisedEngine {
 protected:
  // Registration sits after InitialisedEngine::SetUp and before rw_engine_open and
  // rw_engine_start. The last test shows that a registration after start answers -1.
  void SetUp() override {
    InitialisedEngine::SetUp();
    g_log = {};
    offset_ = rw::registry_register(&rw::g_materialRegistry, 4, rw::kMaterialHostExtension, host_construct,
                                    host_destroy, host_copy);
    // An offset at or past sizeof(rw::Material) puts the host's word after the Material's own
    // fields.
    ASSERT_GE(offset_, static_cast<std::int32_t>(sizeof(rw::Material)));
    ASSERT_EQ(rw_engine_open(&window_), 1);
    ASSERT_EQ(rw_engine_start(0, nullptr), 1);
  }
  // Reads or writes the extension word at offset_ inside the Material's block; offset_ stays -1
  // until SetUp registers.
  std::int32_t& word(rw::Material* m) { return *reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(m) + offset_); }
  std::int32_t offset_ = -1;
  int window_ = 0;
};

// Traced: create and clone each construct (2), and only the clone copies (1). With c's count
// raised to 2, its first destroy destructs nothing. The second destroy of c and the destroy of m
// then destruct one each (2).
TEST_F(MaterialExtensions, CloneCopiesAndLastDestroyDestructs) {
  rw::Material* m = rw::material_create();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(word(m), 7);
  word(m) = 42;
  rw::Material* c = rw::material_clone(m);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(g_log.constructed, 2);
  EXPECT_EQ(g_log.copied, 1);
  EXPECT_EQ(word(c), 42);
  ++c->refCount;
  rw::material_destroy(c);
  EXPECT_EQ(g_log.destroyed, 0);
  rw::material_destroy(c);
  rw::material_destroy(m);
  EXPECT_EQ(g_log.destroyed, 2);
}

TEST_F(Materials, ListsHoldAReferencePerEntry) {
  rw::Material* a = rw::material_create();
  rw::Material* b = rw::material_create();
  ASSERT_TRUE(a && b);
  rw::MaterialList list;
  rw::material_list_init(&list);
  // Past the first block of 20 entries the list grows.
  for (int i = 0; i < 25; ++i) ASSERT_EQ(rw::material_list_append(&list, i % 2 ? b : a), i);
  EXPECT_EQ(list.count, 25);
  EXPECT_EQ(list.capacity, 40);
  EXPECT_EQ(a->refCount, 1 + 13);
  EXPECT_EQ(b->refCount, 1 + 12);
  // find answers the highest index holding the Material (24 for a), not its first (0).
  EXPECT_EQ(rw::material_list_find(&list, a), 24);
  EXPECT_EQ(rw::material_list_find(&list, b), 23);

  rw::MaterialList copy;
  // The copy answers its destination and takes a reference per entry, so a reaches 1 + 26.
  // Destroying a list releases those references and leaves it empty with null items, where find
  // answers -1.
  ASSERT_EQ(rw::material_list_copy(&copy, &list), &copy);
  EXPECT_EQ(copy.count, 25);
  EXPECT_EQ(a->refCount, 1 + 26);
  rw::material_list_destroy(&list);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.items, nullptr);
  EXPECT_EQ(a->refCount, 1 + 13);
  rw::material_list_destroy(&copy);
  EXPECT_EQ(a->refCount, 1);
  EXPECT_EQ(b->refCount, 1);
  EXPECT_EQ(rw::material_list_find(&copy, a), -1);
  rw::material_destroy(a);
  rw::material_destroy(b);
}

// Through the exports of the loaded library, as the host calls them.
class MaterialExports : public rwtest::DlEngine {};

// The exported setter and getter take ambient, diffuse and specular in that order; the getter
// writes through three out pointers.
TEST_F(MaterialExports, SurfacePropertiesTakeAmbientDiffuseSpecular) {
  RwMaterial* m = RW(rw_material_create)();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(RW(rw_material_set_surface_properties)(m, 0.25f, 0.5f, 0.75f), m);
  EXPECT_EQ(m->surface.ambient, 0.25f);
  EXPECT_EQ(m->surface.diffuse, 0.5f);
  EXPECT_EQ(m->surface.specular, 0.75f);
  float a = 0, d = 0, s = 0;
  ASSERT_EQ(RW(rw_material_get_surface_properties)(m, &a, &d, &s), m);
  EXPECT_EQ(a, 0.25f);
  EXPECT_EQ(d, 0.5f);
  EXPECT_EQ(s, 0.75f);

  const RwRGBA colour{10, 20, 30, 40};
  ASSERT_EQ(RW(rw_material_set_color)(m, &colour), m);
  const RwRGBA* got = RW(rw_material_get_color)(m);
  // The colour getter answers the address of the Material's own colour field, not a copy.
  EXPECT_EQ(got, &m->color);  // the host keeps this address
  EXPECT_EQ(0, std::memcmp(got, &colour, 4));
  EXPECT_EQ(RW(rw_material_destroy)(m), 1);
}

TEST_F(MaterialExports, NullMaterialsAreRefused) {
  // The code rw_error is expected to answer after each refused call. The cast is needed because
  // the unsigned constant lies beyond int's range.
  const auto null_argument = static_cast<int>(0x80000016u);
  EXPECT_EQ(RW(rw_material_destroy)(nullptr), 0);
  EXPECT_EQ(RW(rw_error)(), null_argument);
  EXPECT_EQ(RW(rw_material_clone)(nullptr), nullptr);
  EXPECT_EQ(RW(rw_error)(), null_argument);
  EXPECT_EQ(RW(rw_material_set_texture)(nullptr, nullptr), nullptr);
  EXPECT_EQ(RW(rw_error)(), null_argument);
  RwMaterial* m = RW(rw_material_create)();
  EXPECT_EQ(RW(rw_material_set_color)(m, nullptr), nullptr);
  EXPECT_EQ(RW(rw_error)(), null_argument);
  RW(rw_material_destroy)(m);
}

// The host registers its extension between init and start; registering the
// same id again answers the same offset.
TEST(MaterialHostExtension, OneExtensionPerMaterialBeforeStart) {
  // No fixture here: the test resets the library's script and drives init, registration, open,
  // start and term itself.
  auto& lib = rwtest::DlEngine::lib();
  rwtest::script_reset(lib.fn<rwtest::Script*()>("rwtest_script")());
  ASSERT_EQ(RW_BIND(lib, rw_engine_init)(nullptr, nullptr, 1), 1);
  const int offset = RW_BIND(lib, rw_material_register_plugin)(8, host_construct, host_destroy, host_copy);
  EXPECT_GE(offset, static_cast<int>(sizeof(RwMaterial)));
  // Registering again answers the first offset. The counts at the end show the first callbacks
  // stay in effect even though this call passes nulls.
  EXPECT_EQ(RW_BIND(lib, rw_material_register_plugin)(8, nullptr, nullptr, nullptr), offset);
  int window = 0;
  ASSERT_EQ(RW_BIND(lib, rw_engine_open)(&window), 1);
  ASSERT_EQ(RW_BIND(lib, rw_engine_start)(0, nullptr), 1);
  EXPECT_EQ(RW_BIND(lib, rw_material_register_plugin)(4, nullptr, nullptr, nullptr), -1);  // too late
  // Reset only now, so that just the create, clone and destroys below are counted.
  g_log = {};
  RwMaterial* m = RW_BIND(lib, rw_material_create)();
  RwMaterial* c = RW_BIND(lib, rw_material_clone)(m);
  EXPECT_EQ(g_log.constructed, 2);
  EXPECT_EQ(g_log.copied, 1);
  RW_BIND(lib, rw_material_destroy)(c);
  RW_BIND(lib, rw_material_destroy)(m);
  EXPECT_EQ(g_log.destroyed, 2);
  // Ends the engine this test started itself.
  RW_BIND(lib, rw_term)();
}

}  // namespace
