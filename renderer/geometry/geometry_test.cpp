// Geometries on the statically linked engine: create limits and flags, the
// two-block layout, lock and mesh rebuilds, triangle accessors, normals plain
// and seamless, bounding spheres, transforms, sorting by material and the
// host's extension carried through a sort.
#include "geometry/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "geometry/geometry_module.h"
#include "geometry/geometry_test_helpers.h"
#include "scene/math.h"
#include "testing/engine_fixture.h"

namespace {

using rw::Geometry;
using rw::Material;

// Fixture whose tests run on an engine the base class has already started; make fills only morph
// target 0 and the triangle table and never unlocks, so a Geometry it returns has no mesh until a
// test unlocks it or calls something that builds one.
class Geometries : public rwtest::StartedEngine {
 protected:
  // A Geometry with the given positions and triangles (three vertices and a
  // material index each), unlocked.
  Geometry* make(const std::vector<RwV3d>& positions, const std::vector<std::vector<int>>& triangles,
                 std::uint32_t flags = rw::kGeometryNormals) {
    // Counts come straight from the vectors, so an empty positions or triangles vector asks for
    // zero of that kind; the default flags ask for a normals array.
    Geometry* g = rw::geometry_create(static_cast<int>(positions.size()), static_cast<int>(triangles.size()), flags);
    EXPECT_NE(g, nullptr);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // the null return lets the calling test fail on its own next step.
    if (!g) return nullptr;
    for (std::size_t v = 0; v < positions.size(); ++v) g->morphTargets[0].vertices[v] = positions[v];
    for (std::size_t t = 0; t < triangles.size(); ++t) {
      const auto& tri = triangles[t];
      for (int k = 0; k < 3; ++k) g->triangles[t].vertIndex[k] = static_cast<std::uint16_t>(tri[k]);
      // A triangle given with three entries gets material index -1, which the later tests treat as
      // having no Material: {0, 1, 2} stores -1, while {0, 1, 2, 1} stores 1.
      g->triangles[t].matIndex = static_cast<std::int16_t>(tri.size() > 3 ? tri[3] : -1);
    }
    return g;
  }
  std::vector<Material*> add_materials(Geometry* g, int n) { return rwtest::append_new_materials(g, n); }
};

// Compares component by component; a tolerance of 0 demands exact equality, which the tests use
// where values are copied rather than computed.
void expect_near(const RwV3d& got, const RwV3d& want, float tolerance = 2e-3f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST_F(Geometries, CreateKeepsTheLimitsAndFormatRules) {
  struct Case {
    int vertices, triangles;
    std::uint32_t flags;
    bool ok;
    std::int32_t errorPlugin, errorCode;  // when refused (engine-wide codes carry plugin id 0)
    std::uint32_t storedFlags;
    int texCoordSets;
  };
  // Rows read as vertices, triangles, flags, accepted, error plugin, error code, stored flags and
  // coordinate-set count. 65535 vertices is the largest count accepted, and one more is refused
  // with a non-zero plugin id. The set count comes from bits 16-23 when they are non-zero,
  // otherwise 0x80 gives 2 and 0x4 gives 1; the stored flags then carry 0x4 for one set, 0x80 for
  // more and neither for none. 0x7B has neither bit, so it gives 0 sets.
  const Case cases[] = {
      {65536, 0, 0, false, 2, 6, 0, 0},
      {65535, 0, 0, true, 0, 0, 0, 0},
      {4, 2, 0x84, true, 0, 0, 0x80, 2},  // the 0x4 bit is replaced
      {4, 2, 0x4, true, 0, 0, 0x4, 1},
      {4, 2, 0x00030004, true, 0, 0, 0x80, 3},  // bits 16-23 give the count
      {4, 2, 0x00010080, true, 0, 0, 0x4, 1},
      {4, 2, 0xF200017B, true, 0, 0, 0x0200007B, 0},  // 0x100 and the top nibble dropped
      {-1, 0, 0, false, 0, rw::kErrInvalidValue, 0, 0},
      {4, -1, 0, false, 0, rw::kErrInvalidValue, 0, 0},
      {4, 2, 0x00090000, false, 0, rw::kErrInvalidValue, 0, 0},  // at most 8 sets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vertices << " vertices, flags 0x" << std::hex << c.flags);
    // Clears any pending error so that the record read after a refusal belongs to this call alone.
    rw::error_take();
    Geometry* g = rw::geometry_create(c.vertices, c.triangles, c.flags);
    // ASSERT stops the test on a mismatch, so an unexpected null is never dereferenced below.
    ASSERT_EQ(g != nullptr, c.ok);
    if (!g) {
      const rw::ErrorRecord e = rw::error_take();
      EXPECT_EQ(e.pluginId, c.errorPlugin);
      EXPECT_EQ(e.code, c.errorCode);
      continue;
    }
    // Record fields every freshly created Geometry must carry, whatever its flags: one reference,
    // one morph target, no mesh and unit ambient and diffuse.
    EXPECT_EQ(g->type, 8);
    EXPECT_EQ(g->flags, c.storedFlags);
    EXPECT_EQ(g->numTexCoordSets, c.texCoordSets);
    EXPECT_EQ(g->refCount, 1);
    EXPECT_EQ(g->numMorphTargets, 1);
    EXPECT_EQ(g->mesh, nullptr);
    EXPECT_EQ(g->surface.ambient, 1.0f);
    EXPECT_EQ(g->surface.diffuse, 1.0f);
    // Exactly the first texCoordSets of the eight coordinate pointers are set; the rest stay null.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(g->texCoords[k] != nullptr, k < c.texCoordSets) << k;
    // New triangles start with no Material.
    for (int t = 0; t < c.triangles; ++t) EXPECT_EQ(g->triangles[t].matIndex, -1);
    rw::geometry_destroy(g);
  }
}

// Counts allocations through the engine's memory functions.
int g_allocations = 0;
// Each allocation route bumps the counter, so a block obtained through calloc or realloc is
// counted as well.
void* counting_alloc(std::size_t n) {
  ++g_allocations;
  return std::malloc(n);
}
void* counting_calloc(std::size_t n, std::size_t s) {
  ++g_allocations;
  return std::calloc(n, s);
}
void* counting_realloc(void* p, std::size_t n) {
  ++g_allocations;
  return std::realloc(p, n);
}

// Starts its own engine instead of using the fixture, because the counting memory functions have
// to be handed over at initialisation.
TEST(GeometryBlocks, ArraysLiveInOneBlockAndMorphTargetsInASecond) {
  rwtest::script_reset(rwtest_script());
  // Frees pass straight through and are not counted.
  const RwMemoryFunctions counting = {counting_alloc, std::free, counting_realloc, counting_calloc};
  int window = 0;
  // The engine needs init, then open, then start, in that order, before Geometries can be created.
  ASSERT_EQ(rw_engine_init(&counting, nullptr, 1), 1);
  ASSERT_EQ(rw_engine_open(&window), 1);
  ASSERT_EQ(rw_engine_start(0, nullptr), 1);
  // Reset after start so that only the create below is counted.
  g_allocations = 0;
  // 100 vertices, 50 triangles, prelight colours, normals and two coordinate sets taken from bits
  // 16-23.
  Geometry* g = rw::geometry_create(100, 50, rw::kGeometryPrelit | rw::kGeometryNormals | 0x00020000);
  ASSERT_NE(g, nullptr);
  // Two allocations: one block for the record and its arrays, a second for the morph targets.
  EXPECT_EQ(g_allocations, 2);
  // Record, extensions, prelight colours, both coordinate sets and triangles in
  // one block; then the targets' records before their arrays.
  auto* base = reinterpret_cast<std::uint8_t*>(g);
  // The prelight colours begin no earlier than the end of the registered record size, which covers
  // the record and every extension.
  EXPECT_GE(reinterpret_cast<std::uint8_t*>(g->preLitLum), base + rw::g_geometryRegistry.currentSize);
  // 100 colours of four bytes make 400, and 100 coordinate pairs of two floats make 800 per set.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(g->texCoords[0]), reinterpret_cast<std::uint8_t*>(g->preLitLum) + 400);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(g->texCoords[1]), reinterpret_cast<std::uint8_t*>(g->texCoords[0]) + 800);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(g->triangles), reinterpret_cast<std::uint8_t*>(g->texCoords[1]) + 800);
  // A second target grows the targets' block, which must keep the same layout.
  ASSERT_TRUE(rw::geometry_add_morph_target(g));
  ASSERT_EQ(g->numMorphTargets, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(g->morphTargets[i].parent, g);
    // Both target records come first, then each target's 2400 bytes: 100 vertices followed by 100
    // normals, 12 bytes each.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(g->morphTargets[i].vertices),
              reinterpret_cast<std::uint8_t*>(g->morphTargets) + 2 * sizeof(rw::MorphTarget) + i * 2400);
    // A target's normals follow its own vertices directly.
    EXPECT_EQ(g->morphTargets[i].normals, g->morphTargets[i].vertices + 100);
  }
  rw::geometry_destroy(g);
  // Shuts down the engine that was started with the counting functions.
  rw_term();
}

// Adding targets moves the targets' block, so the data already written to target 0 must come
// along, while a new target starts zeroed.
TEST_F(Geometries, AddingMorphTargetsKeepsTheEarlierTargetsData) {
  Geometry* g = make({{1, 2, 3}, {4, 5, 6}}, {}, rw::kGeometryNormals);
  g->morphTargets[0].normals[1] = {0, 0, 1};
  g->morphTargets[0].boundingSphere = {{1, 1, 1}, 7};
  ASSERT_TRUE(rw::geometry_add_morph_target(g));
  ASSERT_TRUE(rw::geometry_add_morph_target(g));
  EXPECT_EQ(g->morphTargets[0].vertices[1].y, 5.0f);
  EXPECT_EQ(g->morphTargets[0].normals[1].z, 1.0f);
  EXPECT_EQ(g->morphTargets[0].boundingSphere.radius, 7.0f);
  // Index 2 is the second target added, so it was never written.
  EXPECT_EQ(g->morphTargets[2].vertices[1].y, 0.0f);
  EXPECT_EQ(g->morphTargets[2].boundingSphere.radius, 0.0f);
  rw::geometry_destroy(g);
}

TEST_F(Geometries, DestroyDropsOneReference) {
  Geometry* g = make({{0, 0, 0}}, {});
  Material* m = rw::material_create();
  // The list takes its own reference: one from material_create plus one for the list makes 2.
  rw::material_list_append(&g->matList, m);
  EXPECT_EQ(m->refCount, 2);
  rw::geometry_add_ref(g);
  // With two references, destroy only drops one and frees nothing.
  rw::geometry_destroy(g);
  EXPECT_EQ(g->refCount, 1);
  EXPECT_EQ(m->refCount, 2);
  // The last reference frees the Geometry and releases the list's hold on its Materials.
  rw::geometry_destroy(g);
  EXPECT_EQ(m->refCount, 1) << "the list's reference went with the Geometry";
  // Drops the test's own reference from material_create.
  rw::material_destroy(m);
}

TEST_F(Geometries, LockingTrianglesDropsTheMeshAndUnlockRebuildsIt) {
  // The third triangle has index -1, so the mesh gets a record for the null Material.
  Geometry* g = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2, 0}, {1, 3, 2, 1}, {0, 2, 3, -1}});
  const auto mats = add_materials(g, 2);
  // Unlocking builds the mesh: 3 triangles of 3 indices make 9.
  ASSERT_EQ(rw::geometry_unlock(g), g);
  ASSERT_NE(g->mesh, nullptr);
  EXPECT_EQ(g->mesh->totalIndexCount, 9);
  std::set<Material*> meshMaterials;
  for (int i = 0; i < g->mesh->meshCount; ++i) meshMaterials.insert(rw::mesh_records(g->mesh)[i].material);
  EXPECT_EQ(meshMaterials, (std::set<Material*>{mats[0], mats[1], nullptr})) << "index -1 gives the null Material";
  // The serial tells a rebuilt mesh from the kept one.
  const std::uint16_t serial = g->mesh->serial;

  rw::MeshHeader* kept = g->mesh;
  // A lock that leaves the polygons alone keeps the mesh.
  rw::geometry_lock(g, rw::kLockAllButPolygons);
  EXPECT_EQ(g->mesh, kept) << "vertex locks keep the mesh";
  // Locking the polygons discards the mesh, so the next unlock has to build a new one.
  rw::geometry_lock(g, rw::kLockPolygons);
  EXPECT_EQ(g->mesh, nullptr);
  ASSERT_EQ(rw::geometry_unlock(g), g);
  ASSERT_NE(g->mesh, nullptr);
  // Each rebuild raises the serial by one.
  EXPECT_EQ(g->mesh->serial, static_cast<std::uint16_t>(serial + 1));
  EXPECT_EQ(g->lockFlags, 0xFFF) << "unlock does not clear the lock flags";

  // Cleared by hand to show that set_flags sets the lock flags itself.
  g->lockFlags = 0;
  // Changing the flags locks everything and rebuilds the mesh straight away: the lock flags come
  // back as 0xFFF and the serial is two past the first.
  ASSERT_EQ(rw::geometry_set_flags(g, rw::kGeometryNormals | rw::kGeometryLight), g);
  EXPECT_EQ(g->flags, rw::kGeometryNormals | rw::kGeometryLight);
  EXPECT_EQ(g->lockFlags, 0xFFF);
  ASSERT_NE(g->mesh, nullptr);
  EXPECT_EQ(g->mesh->serial, static_cast<std::uint16_t>(serial + 2));
  rw::geometry_destroy(g);

  Geometry* empty = make({{0, 0, 0}}, {});
  ASSERT_EQ(rw::geometry_unlock(empty), empty);
  EXPECT_EQ(empty->mesh, rw::mesh_empty()) << "no triangles: the shared empty mesh";
  rw::geometry_destroy(empty);
}

TEST_F(Geometries, TriangleMaterialsJoinTheListOnce) {
  Geometry* g = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 0}});
  Material* a = rw::material_create();
  Material* b = rw::material_create();
  // Triangle accessors work on this table, so the set and get calls below act on it in place.
  RwTriangle* tris = rw_geometry_get_triangles(g);
  // Setting the same Material on two triangles adds it to the list once.
  ASSERT_EQ(rw_geometry_triangle_set_material(g, tris, 0, b), g);
  ASSERT_EQ(rw_geometry_triangle_set_material(g, tris, 1, b), g);
  EXPECT_EQ(g->matList.count, 1);
  EXPECT_EQ(b->refCount, 2) << "one reference for the list, not one per triangle";
  // a was not yet in the list, so it is appended at index 1 behind b.
  ASSERT_EQ(rw_geometry_triangle_set_material(g, tris, 1, a), g);
  EXPECT_EQ(tris[1].matIndex, 1);
  EXPECT_EQ(rw_geometry_triangle_get_material(g, tris, 1), a);
  // A null Material stores -1 and removes nothing from the list, which still holds 2 entries with
  // b at index 0.
  ASSERT_EQ(rw_geometry_triangle_set_material(g, tris, 0, nullptr), g);
  EXPECT_EQ(tris[0].matIndex, -1);
  EXPECT_EQ(rw_geometry_triangle_get_material(g, tris, 0), nullptr);
  EXPECT_EQ(rw_geometry_get_num_materials(g), 2);
  EXPECT_EQ(rw_geometry_get_material(g, 0), b);

  // Triangle 1 now names vertices 2, 0, 1 in that order.
  ASSERT_EQ(rw_geometry_triangle_set_vertex_indices(g, tris, 1, 2, 0, 1), g);
  // Prefilled with 9 so that each output must actually be written.
  std::uint16_t v[3] = {9, 9, 9};
  ASSERT_EQ(rw_geometry_triangle_get_vertex_indices(g, 1, &v[0], &v[1], &v[2]), g);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 1);

  struct Refused {
    const char* what;
    bool refused;
  };
  // Clears the record so that the code checked after the refusals comes from them.
  rw::error_take();
  // Each call runs while the array is built, in order. With 2 triangles, 2 list entries and 1
  // morph target, the indices 2, -1, 2, 2, 2 and 1 each fall outside their range.
  const Refused refused[] = {
      {"set vertices past the end", rw_geometry_triangle_set_vertex_indices(g, tris, 2, 0, 0, 0) == nullptr},
      {"set vertices before the start", rw_geometry_triangle_set_vertex_indices(g, tris, -1, 0, 0, 0) == nullptr},
      {"get material past the end", rw_geometry_triangle_get_material(g, tris, 2) == nullptr},
      {"set material past the end", rw_geometry_triangle_set_material(g, tris, 2, a) == nullptr},
      {"material index past the list", rw_geometry_get_material(g, 2) == nullptr},
      {"morph target past the end", rw_geometry_get_morph_target(g, 1) == nullptr},
  };
  for (const auto& r : refused) {
    EXPECT_TRUE(r.refused) << r.what;
  }
  // After the refusals, the recorded error is the invalid-value code.
  EXPECT_EQ(rw::error_take().code, rw::kErrInvalidValue);
  // The refused set_material added no reference: a keeps its own and the list's.
  EXPECT_EQ(a->refCount, 2);
  rw::material_destroy(a);
  rw::material_destroy(b);
  rw::geometry_destroy(g);
}

TEST_F(Geometries, ForAllMaterialsStopsAtAFalseAnswer) {
  Geometry* g = make({{0, 0, 0}}, {});
  const auto mats = add_materials(g, 3);
  std::vector<Material*> seen;
  // Returns null at the second Material, which ends the walk, so the third is never visited.
  auto visit = [](Material* m, void* data) -> Material* {
    auto* seen = static_cast<std::vector<Material*>*>(data);
    seen->push_back(m);
    return seen->size() == 2 ? nullptr : m;
  };
  // Stopping early still returns the Geometry, not null.
  EXPECT_EQ(rw_geometry_for_all_materials(g, visit, &seen), g);
  EXPECT_EQ(seen, (std::vector<Material*>{mats[0], mats[1]}));
  rw::geometry_destroy(g);
}

// A square of two triangles in the z = 0 plane, wound so that its normal is +z.
const std::vector<RwV3d> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
// Both triangles run counter-clockwise seen from +z: (1,0,0) crossed with (1,1,0) gives (0,0,1).
const std::vector<std::vector<int>> kSquareTriangles = {{0, 1, 2}, {0, 2, 3}};

TEST_F(Geometries, SquareNormalsAreThePlaneNormal) {
  Geometry* g = make(kSquare, kSquareTriangles);
  ASSERT_EQ(rw::geometry_calc_normals(g), g);
  // Every vertex lies in at least one triangle, so all four get the plane normal.
  for (int v = 0; v < 4; ++v) expect_near(g->morphTargets[0].normals[v], {0, 0, 1});
  rw::geometry_destroy(g);
}

TEST_F(Geometries, PlainNormalsAddToTheArrayAndSeamlessOnesReplaceIt) {
  Geometry* plain = make(kSquare, kSquareTriangles);
  Geometry* seamless = make(kSquare, kSquareTriangles);
  // Both arrays start at (0, 0, -10) so that the results show whether the old values are kept.
  for (int v = 0; v < 4; ++v) plain->morphTargets[0].normals[v] = seamless->morphTargets[0].normals[v] = {0, 0, -10};
  ASSERT_EQ(rw::geometry_calc_normals(plain), plain);
  ASSERT_EQ(rw::geometry_calc_normals_seamless(seamless), seamless);
  for (int v = 0; v < 4; ++v) {
    // The plain pass adds the face contributions onto -10 and normalises; the sum still points
    // down, so the result is (0,0,-1). The seamless pass overwrites the array, giving (0,0,+1).
    expect_near(plain->morphTargets[0].normals[v], {0, 0, -1});
    expect_near(seamless->morphTargets[0].normals[v], {0, 0, 1});
  }
  rw::geometry_destroy(plain);
  rw::geometry_destroy(seamless);
}

TEST_F(Geometries, DegenerateAndStrayTrianglesContributeNothing) {
  // Vertices 4 and 5 lie on vertex 0; triangle (0, 4, 1) has two equal
  // positions and (0, 5, 4) none apart; (1, 2, 40) names a missing vertex.
  std::vector<RwV3d> positions = kSquare;
  // Vertices 4 and 5 sit on vertex 0.
  positions.push_back({0, 0, 0});
  positions.push_back({0, 0, 0});
  // Only the first two triangles have area; the other three must be skipped without touching any
  // normal, and index 40 must not be read or written.
  Geometry* g = make(positions, {{0, 1, 2}, {0, 2, 3}, {0, 4, 1}, {0, 5, 4}, {1, 2, 40}});
  ASSERT_EQ(rw::geometry_calc_normals(g), g);
  for (int v = 0; v < 4; ++v) expect_near(g->morphTargets[0].normals[v], {0, 0, 1});
  // Vertices 4 and 5 appear only in skipped triangles, so they get no contribution and come out
  // exactly zero.
  for (int v = 4; v < 6; ++v) expect_near(g->morphTargets[0].normals[v], {0, 0, 0}, 0);
  rw::geometry_destroy(g);
}

// A unit cube of 24 vertices, four per face, each face two triangles facing out.
TEST_F(Geometries, CubeNormalsArePerFacePlainAndPerCornerSeamless) {
  // The six outward face normals; each face gets its own four vertices, so corners are duplicated
  // three times.
  const RwV3d axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  std::vector<RwV3d> positions;
  std::vector<std::vector<int>> triangles;
  std::vector<RwV3d> faceNormal;
  for (const RwV3d& n : axes) {
    // Two axes spanning the face, ordered so that u x w = n.
    const RwV3d u = n.x != 0 ? RwV3d{0, 1, 0} : n.y != 0 ? RwV3d{0, 0, 1} : RwV3d{1, 0, 0};
    const RwV3d w = rw::cross(n, u);
    const int base = static_cast<int>(positions.size());
    // Corner signs in order around the face, so the triangles (0,1,2) and (0,2,3) wind with u x w
    // and face outwards.
    const float s[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : s) {
      // Position is n/2 + u*c0/2 + w*c1/2; for n = +x and corner (1, 1) this is (0.5, 0.5, 0.5).
      positions.push_back(rw::add(rw::add(rw::scale(n, 0.5f), rw::scale(u, 0.5f * c[0])), rw::scale(w, 0.5f * c[1])));
      faceNormal.push_back(n);
    }
    triangles.push_back({base, base + 1, base + 2});
    triangles.push_back({base, base + 2, base + 3});
  }
  Geometry* plain = make(positions, triangles);
  Geometry* seamless = make(positions, triangles);
  ASSERT_EQ(rw::geometry_calc_normals(plain), plain);
  ASSERT_EQ(rw::geometry_calc_normals_seamless(seamless), seamless);
  // The seamless pass treats the three vertices at one cube corner as one, giving the normalised
  // sum of three face normals: each component ±1/sqrt 3, with its sign following the position.
  const float k = 1.0f / std::sqrt(3.0f);
  for (std::size_t v = 0; v < positions.size(); ++v) {
    SCOPED_TRACE(v);
    // The plain pass only sees a vertex's own face triangles, so it keeps the face normal.
    expect_near(plain->morphTargets[0].normals[v], faceNormal[v]);
    const RwV3d& p = positions[v];
    expect_near(seamless->morphTargets[0].normals[v], {p.x > 0 ? k : -k, p.y > 0 ? k : -k, p.z > 0 ? k : -k});
  }
  rw::geometry_destroy(plain);
  rw::geometry_destroy(seamless);
}

TEST_F(Geometries, SeamlessBuffersGrowForALargerGeometry) {
  Geometry* small = make(kSquare, kSquareTriangles);
  // The small Geometry runs first, so the 8000-vertex one below needs more room than this run
  // used.
  ASSERT_EQ(rw::geometry_calc_normals_seamless(small), small);
  // A strip of 2000 squares side by side: each inner edge's vertices are
  // duplicated, so every vertex must find its twin.
  std::vector<RwV3d> positions;
  std::vector<std::vector<int>> triangles;
  for (int i = 0; i < 2000; ++i) {
    const int b = static_cast<int>(positions.size());
    const float x = static_cast<float>(i);
    // Square i spans x to x+1, so its right edge lies on the next square's left edge with separate
    // vertices.
    positions.insert(positions.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}});
    triangles.push_back({b, b + 1, b + 2});
    triangles.push_back({b, b + 2, b + 3});
  }
  Geometry* large = make(positions, triangles);
  ASSERT_EQ(rw::geometry_calc_normals_seamless(large), large);
  // Flat strip: every vertex, merged with its twin or not, has the plane normal.
  for (std::size_t v = 0; v < positions.size(); ++v) expect_near(large->morphTargets[0].normals[v], {0, 0, 1});
  // Releases the scratch memory, so the next seamless call must allocate again.
  rw::geometry_free_scratch();
  ASSERT_EQ(rw::geometry_calc_normals_seamless(small), small) << "buffers come back after being freed";
  rw::geometry_destroy(small);
  rw::geometry_destroy(large);
}

TEST_F(Geometries, NormalsNeedNormalsVerticesAndTriangles) {
  struct Case {
    const char* what;
    std::vector<RwV3d> positions;
    std::vector<std::vector<int>> triangles;
    std::uint32_t flags;
  };
  // Each case lacks one requirement: flags 0 means no normals array, and the "no vertices" case
  // has no triangles either.
  const Case cases[] = {
      {"no normals array", kSquare, kSquareTriangles, 0},
      {"no triangles", kSquare, {}, rw::kGeometryNormals},
      {"no vertices", {}, {}, rw::kGeometryNormals},
  };
  for (const Case& c : cases) {
    Geometry* g = make(c.positions, c.triangles, c.flags);
    // Both passes refuse with null rather than compute anything.
    EXPECT_EQ(rw::geometry_calc_normals(g), nullptr) << c.what;
    EXPECT_EQ(rw::geometry_calc_normals_seamless(g), nullptr) << c.what;
    rw::geometry_destroy(g);
  }
}

TEST_F(Geometries, BoundingSphereIsTheBoxCentreWithTheFarthestPoint) {
  // No triangles are needed: the sphere uses only the vertices of the target.
  Geometry* g = make({{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {1, 1, 0}}, {});
  RwMorphTarget* t = rw_geometry_get_morph_target(g, 0);
  ASSERT_EQ(rw_morph_target_calc_bounding_sphere(t), t);
  const RwSphere* s = rw_morph_target_get_bounding_sphere(t);
  EXPECT_EQ(s->center.x, 1.0f);
  EXPECT_EQ(s->center.y, 2.0f);
  EXPECT_EQ(s->center.z, 0.0f);
  // The box spans (0,0,0) to (2,4,0), centre (1,2,0). The farthest vertices, (0,0,0), (2,0,0) and
  // (0,4,0), lie sqrt 5 away; exact equality means the same table square root and a 1.001
  // enlargement.
  EXPECT_EQ(s->radius, rw::table_sqrt(5.0f) * 1.001f);
  rw::geometry_destroy(g);
}

TEST_F(Geometries, TransformMovesPointsTurnsNormalsAndRefreshesTheSphere) {
  Geometry* g = make(kSquare, kSquareTriangles);
  ASSERT_TRUE(rw::geometry_add_morph_target(g));
  // Both targets are the square with +z normals, so the transform must reach every target.
  for (int i = 0; i < 2; ++i) {
    for (int v = 0; v < 4; ++v) {
      g->morphTargets[i].vertices[v] = kSquare[static_cast<std::size_t>(v)];
      g->morphTargets[i].normals[v] = {0, 0, 1};
    }
  }
  // Cleared so that the check below shows which locks the transform sets.
  g->lockFlags = 0;
  // Scale by 2 about the origin, then move by (10, 0, 0).
  RwMatrix m{};
  rw::matrix_set_identity(&m);
  const RwV3d two{2, 2, 2}, move{10, 0, 0};
  // Replace with a scale, then combine the translation afterwards: points are doubled first and
  // moved second.
  rw::matrix_scale(&m, &two, rw::kCombineReplace);
  rw::matrix_translate(&m, &move, rw::kCombinePost);
  ASSERT_EQ(rw::geometry_transform(g, &m), g);
  EXPECT_EQ(g->lockFlags, rw::kLockVertices | rw::kLockNormals);
  EXPECT_NE(g->mesh, nullptr) << "a missing mesh is built";
  for (int i = 0; i < 2; ++i) {
    // Vertex 2, (1,1,0), doubles to (2,2,0) and moves to (12,2,0).
    expect_near(g->morphTargets[i].vertices[2], {12, 2, 0}, 1e-6f);
    // The scaled normal comes back with unit length.
    expect_near(g->morphTargets[i].normals[2], {0, 0, 1});
    // The moved square spans x 10 to 12 and y 0 to 2, so the centre is (11,1,0) and the radius is
    // sqrt 2 from centre to corner, times 1.001.
    EXPECT_EQ(g->morphTargets[i].boundingSphere.center.x, 11.0f);
    EXPECT_EQ(g->morphTargets[i].boundingSphere.radius, rw::table_sqrt(2.0f) * 1.001f);
  }
  rw::geometry_destroy(g);
}

TEST_F(Geometries, CorrectlySortedMeansOneVertexRangePerMaterial) {
  struct Case {
    const char* what;
    std::vector<std::vector<int>> triangles;
    bool sorted;
  };
  // The second case fails because material 1 touches vertex 2, which lies in material 0's range.
  // The fourth passes although its triangles without a Material touch vertices 6 and 7 of material
  // 1's range, so those triangles are left out of the check.
  const Case cases[] = {
      {"material 0 on 0-3, material 1 on 4-7", {{0, 1, 2, 0}, {0, 2, 3, 0}, {4, 5, 6, 1}, {4, 6, 7, 1}}, true},
      {"material 1 on vertex 2 as well", {{0, 1, 2, 0}, {0, 2, 3, 0}, {4, 5, 6, 1}, {2, 6, 7, 1}}, false},
      {"material 2 is listed but unused", {{0, 1, 2, 0}, {0, 2, 3, 0}, {4, 5, 6, 1}, {4, 6, 7, 1}}, true},
      {"triangles without material", {{0, 1, 2, -1}, {0, 6, 7, -1}, {4, 5, 6, 1}, {4, 6, 7, 1}}, true},
  };
  for (const Case& c : cases) {
    // Eight zeroed vertices and flags 0: only the triangles and the list matter to the check.
    Geometry* g = make(std::vector<RwV3d>(8), c.triangles, 0);
    // Three Materials in every case, so material 2 is unused in all of them.
    add_materials(g, 3);
    EXPECT_EQ(rw::geometry_is_correctly_sorted(g), c.sorted) << c.what;
    rw::geometry_destroy(g);
  }
  // A native Geometry counts as sorted.
  Geometry* native = rw::geometry_create(8, 0, rw::kGeometryNative);
  EXPECT_TRUE(rw::geometry_is_correctly_sorted(native));
  rw::geometry_destroy(native);
}

struct SortSeen {
  Geometry* source = nullptr;
  Geometry* sorted = nullptr;
  std::vector<std::uint16_t> map;
};
SortSeen g_sortSeen;
// Records the sort callback's arguments; the map is copied into a vector so that the test can read
// it after the sort returns.
void remember_sort(Geometry* source, Geometry* sorted, std::uint16_t* map, std::int32_t n) {
  g_sortSeen = {source, sorted, std::vector<std::uint16_t>(map, map + n)};
}

TEST_F(Geometries, SortingSplitsSharedVerticesByMaterial) {
  // A square whose two triangles have different Materials share vertices 0 and 2.
  Geometry* g = make(kSquare, {{0, 1, 2, 1}, {0, 2, 3, 0}}, rw::kGeometryNormals | rw::kGeometryPrelit | 0x4);
  const auto mats = add_materials(g, 2);
  ASSERT_TRUE(rw::geometry_add_morph_target(g));
  for (int v = 0; v < 4; ++v) {
    // Target 1 is the square scaled by 3, distinct from target 0.
    g->morphTargets[1].vertices[v] = rw::scale(kSquare[static_cast<std::size_t>(v)], 3);
    // Each vertex gets values equal to its own index, so a copied vertex can be traced to its
    // source.
    g->morphTargets[0].normals[v] = {0, 0, static_cast<float>(v)};
    g->preLitLum[v] = {static_cast<std::uint8_t>(v), 0, 0, 255};
    g->texCoords[0][v] = {static_cast<float>(v), 0};
  }
  g->surface = {0.1f, 0.2f, 0.3f};
  // Vertices 0 and 2 belong to both Materials, so the source is not sorted.
  ASSERT_FALSE(rw::geometry_is_correctly_sorted(g));

  Geometry* s = rw::geometry_sort_by_material(g, remember_sort);
  ASSERT_NE(s, nullptr);
  // Material 0 takes 3 vertices and material 1 takes 3, so the 2 shared vertices are duplicated: 4
  // + 2 = 6.
  EXPECT_EQ(s->numVertices, 6);
  EXPECT_EQ(s->numTriangles, 2);
  EXPECT_EQ(s->numMorphTargets, 2);
  EXPECT_EQ(s->flags, g->flags);
  EXPECT_TRUE(rw::geometry_is_correctly_sorted(s));
  EXPECT_NE(s->mesh, nullptr) << "unlocked, so the mesh is built";
  EXPECT_EQ(s->surface.specular, 0.2f);
  // The callback is given the source, the copy and a map in which entry i is the source vertex of
  // sorted vertex i.
  EXPECT_EQ(g_sortSeen.source, g);
  EXPECT_EQ(g_sortSeen.sorted, s);
  // Sorted by (material, vertex): material 0 takes 0, 2, 3; material 1 takes 0, 1, 2.
  EXPECT_EQ(g_sortSeen.map, (std::vector<std::uint16_t>{0, 2, 3, 0, 1, 2}));
  ASSERT_EQ(s->matList.count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(s->matList.items[i], mats[static_cast<std::size_t>(i)]);
    // Both lists hold the same Materials; the drop to 1 after the copy is destroyed shows that the
    // copy held one reference each.
    EXPECT_EQ(mats[static_cast<std::size_t>(i)]->refCount, 2);
  }
  // Every corner of every triangle still shows what the source showed there.
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(s->triangles[t].matIndex, g->triangles[t].matIndex);
    for (int k = 0; k < 3; ++k) {
      const int nv = s->triangles[t].vertIndex[k], ov = g->triangles[t].vertIndex[k];
      for (int i = 0; i < 2; ++i) {
        expect_near(s->morphTargets[i].vertices[nv], g->morphTargets[i].vertices[ov], 0);
      }
      expect_near(s->morphTargets[0].normals[nv], g->morphTargets[0].normals[ov], 0);
      EXPECT_EQ(s->preLitLum[nv].red, g->preLitLum[ov].red);
      EXPECT_EQ(s->texCoords[0][nv].u, g->texCoords[0][ov].u);
    }
  }
  // Target 1 spans 0 to 3 in x and y, centre (1.5,1.5,0); the corner lies sqrt(1.5² + 1.5²) = sqrt
  // 4.5 away, times 1.001.
  EXPECT_EQ(s->morphTargets[1].boundingSphere.radius, rw::table_sqrt(4.5f) * 1.001f);
  rw::geometry_destroy(s);
  EXPECT_EQ(mats[0]->refCount, 1);
  rw::geometry_destroy(g);
}

TEST_F(Geometries, SortingRefusesWhatItCannotCopy) {
  // Vertex 9 does not exist among the 4.
  Geometry* stray = make(kSquare, {{0, 1, 9, 0}});
  add_materials(stray, 1);
  rw::error_take();
  // A null callback is accepted; the refusal comes from the stray index.
  EXPECT_EQ(rw::geometry_sort_by_material(stray, nullptr), nullptr) << "a triangle names a missing vertex";
  EXPECT_EQ(rw::error_take().code, rw::kErrInvalidValue);
  rw::geometry_destroy(stray);

  // Material 0 uses all 65535 vertices and material 1 three of them again:
  // the sorted copy would need 65538.
  const int n = 21846;
  Geometry* big = rw::geometry_create(65535, n, 0);
  ASSERT_NE(big, nullptr);
  add_materials(big, 2);
  for (int t = 0; t < n; ++t) {
    for (int k = 0; k < 3; ++k) big->triangles[t].vertIndex[k] = static_cast<std::uint16_t>((3 * t + k) % 65535);
    big->triangles[t].matIndex = static_cast<std::int16_t>(t == n - 1 ? 1 : 0);
  }
  rw::error_take();
  EXPECT_EQ(rw::geometry_sort_by_material(big, nullptr), nullptr);
  EXPECT_EQ(rw::error_take().code, rw::kErrGeometryTooManyVertices);
  rw::geometry_destroy(big);
}

// The host's extension: a pointer to a block it owns, or plain bytes.
struct Owned {
  int* values;  // 4 ints
};
// Gives each Geometry its own block of four zeroed ints, stored in the extension at the given
// offset.
void* owned_construct(void* object, int offset, int) {
  auto* e = reinterpret_cast<Owned*>(static_cast<std::uint8_t*>(object) + offset);
  e->values = static_cast<int*>(std::calloc(4, sizeof(int)));
  return object;
}
void* owned_destruct(void* object, int offset, int) {
  auto* e = reinterpret_cast<Owned*>(static_cast<std::uint8_t*>(object) + offset);
  std::free(e->values);
  e->values = nullptr;
  return object;
}
// Writes into the block the destination already holds, so it relies on construct having run on the
// destination before the copy.
void* owned_copy(void* dst, const void* src, int offset, int) {
  auto* d = reinterpret_cast<Owned*>(static_cast<std::uint8_t*>(dst) + offset);
  const auto* s = reinterpret_cast<const Owned*>(static_cast<const std::uint8_t*>(src) + offset);
  std::memcpy(d->values, s->values, 4 * sizeof(int));
  return dst;
}

// Starts only from an initialised engine, so a test can register its extension before calling
// start.
class HostExtension : public rwtest::InitialisedEngine {
 protected:
  void start() {
    ASSERT_EQ(rw_engine_open(&window_), 1);
    ASSERT_EQ(rw_engine_start(0, nullptr), 1);
  }
  Geometry* square_with_two_materials() {
    Geometry* g = rw::geometry_create(4, 2, 0);
    const int tris[2][4] = {{0, 1, 2, 1}, {0, 2, 3, 0}};
    for (int t = 0; t < 2; ++t) {
      for (int k = 0; k < 3; ++k) g->triangles[t].vertIndex[k] = static_cast<std::uint16_t>(tris[t][k]);
      g->triangles[t].matIndex = static_cast<std::int16_t>(tris[t][3]);
    }
    rwtest::append_new_materials(g, 2);
    return g;
  }
  int window_ = 0;
};

TEST_F(HostExtension, OwnedMemoryIsCopiedNotSharedBySorting) {
  // The returned offset locates the extension inside each Geometry record.
  const int offset = rw_geometry_register_plugin(sizeof(Owned), owned_construct, owned_destruct, owned_copy);
  ASSERT_GE(offset, 0);
  start();
  Geometry* g = square_with_two_materials();
  auto* e = reinterpret_cast<Owned*>(reinterpret_cast<std::uint8_t*>(g) + offset);
  for (int i = 0; i < 4; ++i) e->values[i] = 10 + i;
  Geometry* s = rw::geometry_sort_by_material(g, nullptr);
  ASSERT_NE(s, nullptr);
  auto* copied = reinterpret_cast<Owned*>(reinterpret_cast<std::uint8_t*>(s) + offset);
  // Distinct pointers with equal contents: the copy callback filled the sorted Geometry's own
  // block.
  EXPECT_NE(copied->values, e->values) << "each Geometry owns its block";
  EXPECT_EQ(copied->values[3], 13);
  // Both destroyed: each block is released once (the sanitizer build checks).
  rw::geometry_destroy(s);
  rw::geometry_destroy(g);
}

TEST_F(HostExtension, PlainBytesArriveUnchanged) {
  // Without callbacks, the extension's 12 bytes are copied as they are.
  const int offset = rw_geometry_register_plugin(12, nullptr, nullptr, nullptr);
  ASSERT_GE(offset, 0);
  // A second registration returns the first offset, not a new one.
  EXPECT_EQ(rw_geometry_register_plugin(40, nullptr, nullptr, nullptr), offset) << "one extension for the host";
  start();
  Geometry* g = square_with_two_materials();
  // Eleven characters and the terminator fill the 12 bytes exactly.
  std::memcpy(reinterpret_cast<std::uint8_t*>(g) + offset, "plain bytes", 12);
  Geometry* s = rw::geometry_sort_by_material(g, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(s) + offset, "plain bytes");
  rw::geometry_destroy(s);
  rw::geometry_destroy(g);
}

}  // namespace
