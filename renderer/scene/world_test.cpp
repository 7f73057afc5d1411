// The World, Clumps and Atomics on the statically linked engine: the sector
// box, rendering once per update across sectors, the render flag, distance,
// cloning, visible Clumps, intersection queries by record type, the exact
// triangle test of an Atomic and the collision chunk of a Geometry.
#include "scene/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "engine/arena.h"
#include "engine/error.h"
#include "geometry/stream.h"
#include "scene/collision.h"
#include "testing/collision_builder.h"
#include "testing/engine_fixture.h"

namespace {

using rw::Atomic;
using rw::Clump;
using rw::V3d;
using Bytes = std::vector<std::uint8_t>;

// Counts calls of count_render for each Atomic. SetUp clears it, so counts start at zero in every
// test.
std::map<Atomic*, int> g_rendered;
Atomic* count_render(Atomic* a) {
  ++g_rendered[a];
  return a;
}

// Fixture with a started engine plus a Camera on its own Frame. Clumps and Geometries made through
// the helpers are recorded and destroyed in TearDown.
class World : public rwtest::StartedEngine {
 protected:
  void SetUp() override {
    StartedEngine::SetUp();
    g_rendered.clear();
    cameraFrame_ = rw_frame_create();
    camera_ = rw_camera_create(0);
    ASSERT_TRUE(cameraFrame_ && camera_);
    // The tests expect this Camera to see Atomics at positive z and not those at negative z.
    rw_camera_set_frame(camera_, cameraFrame_);
  }
  void TearDown() override {
    // Clumps are destroyed first, while the Camera, its Frame and the engine still exist.
    for (Clump* c : clumps_) rw_clump_destroy(c);
    rw_camera_destroy(camera_);
    rw_frame_destroy(cameraFrame_);
    for (rw::Geometry* g : geometries_) rw::geometry_destroy(g);
    StartedEngine::TearDown();
  }
  // A World of two sectors split at x = 0, as a World read from a file has.
  void split_world() {
    // The internal world_create builds the split World directly. The Camera must then join the
    // World that became current.
    ASSERT_NE(rw::world_create(1000.0f, 0, 0.0f), nullptr);
    ASSERT_EQ(rw_world_add_camera(camera_), rw::world_current());
  }
  // The unit triangle (0,0,0) (1,0,0) (0,1,0), facing +z; morph targets
  // after the first are moved by dz each.
  rw::Geometry* triangle(int targets = 1, float dz = 0.0f) {
    rw::Geometry* g = rw::geometry_create(3, 1, rw::kGeometryPositions);
    EXPECT_NE(g, nullptr);
    // Each extra morph target is added one at a time, and every add must report a non-negative
    // result.
    for (int t = 1; t < targets; ++t) EXPECT_GE(rw::geometry_add_morph_targets(g, 1), 0);
    for (int t = 0; t < g->numMorphTargets; ++t) {
      // Target t lies at z = dz * t, so triangle(2, 1.0f) puts target 1 at z = 1.
      const V3d v[3] = {{0, 0, dz * t}, {1, 0, dz * t}, {0, 1, dz * t}};
      std::memcpy(g->morphTargets[t].vertices, v, sizeof v);
      // Each target's bounding sphere has radius 1 around (0.5, 0.5, dz * t).
      g->morphTargets[t].boundingSphere = {{0.5f, 0.5f, dz * t}, 1.0f};
    }
    g->triangles[0] = {{0, 1, 2}, -1};
    geometries_.push_back(g);
    return g;
  }
  // A Clump whose Atomics (one per centre, radius 1) hang from child Frames of its Frame.
  Clump* clump(std::initializer_list<V3d> centres) {
    Clump* c = rw_clump_create();
    // Each Clump gets a new root Frame, and every Atomic's Frame is a child of it translated to
    // the given centre.
    rw_clump_set_frame(c, rw_frame_create());
    for (const V3d& p : centres) {
      Atomic* a = rw_atomic_create();
      RwFrame* f = rw_frame_create();
      rw_frame_translate(f, const_cast<V3d*>(&p), 0);
      rw_frame_add_child(rw_clump_get_frame(c), f);
      rw_atomic_set_frame(a, f);
      // A local sphere of radius 1 at the Frame origin becomes a sphere of radius 1 at the centre
      // p in the World.
      a->boundingSphere = {{0, 0, 0}, 1.0f};
      // count_render replaces the default render so that g_rendered sees every render of the
      // Atomic.
      rw_atomic_set_render_callback(a, count_render);
      rw_clump_add_atomic(c, a);
    }
    clumps_.push_back(c);
    return c;
  }
  std::vector<Atomic*> atomics(Clump* c) {
    std::vector<Atomic*> out;
    rw_clump_for_all_atomics(
        c, [](Atomic* a, void* d) { return static_cast<std::vector<Atomic*>*>(d)->push_back(a), a; }, &out);
    return out;
  }
  void render_once() {
    // An update is begin, World render, end. The end must return 1 or the test stops.
    ASSERT_EQ(rw_camera_begin_update(camera_), camera_);
    EXPECT_EQ(rw_world_render(), 0);
    ASSERT_EQ(rw_camera_end_update(camera_), 1);
  }
  RwFrame* cameraFrame_ = nullptr;
  rw::Camera* camera_ = nullptr;
  std::vector<Clump*> clumps_;
  std::vector<rw::Geometry*> geometries_;
};

TEST_F(World, CreateBuildsOneSectorAroundTheCubeAndASecondCreateIsRefused) {
  ASSERT_EQ(rw_world_create(1000.0f), 0);
  rw::World* w = rw::world_current();
  ASSERT_NE(w, nullptr);
  auto* sector = static_cast<rw::WorldSector*>(w->root);
  // A World made by rw_world_create has a root sector whose type is -1. box[0] holds the +1000
  // corner and box[1] the -1000 corner.
  ASSERT_EQ(sector->type, -1);
  for (const V3d& corner : {sector->box[0], w->box[0]}) {
    EXPECT_EQ(corner.x, 1000.0f);
    EXPECT_EQ(corner.y, 1000.0f);
    EXPECT_EQ(corner.z, 1000.0f);
  }
  EXPECT_EQ(sector->box[1].x, -1000.0f);
  EXPECT_EQ(sector->box[1].y, -1000.0f);
  EXPECT_EQ(sector->box[1].z, -1000.0f);

  // The objects in the first World keep a World that lives.
  Clump* c = clump({{0, 0, 5}});
  ASSERT_EQ(rw_world_add_clump(c), w);
  // The second create returns kErrInvalidValue, yet the first World stays current and still holds
  // the Clump.
  EXPECT_EQ(rw_world_create(50.0f), static_cast<int>(rw::kErrInvalidValue));
  EXPECT_EQ(rw::world_current(), w);
  EXPECT_EQ(rw::world_of_clump(c), w);
  EXPECT_EQ(rw_error(), static_cast<int>(rw::kErrNone)) << "the refusal's error was read by the create";
}

TEST_F(World, EachAtomicRendersOncePerUpdateEvenAcrossSectors) {
  split_world();
  // The first Atomic straddles the split; the second lies behind the Camera.
  Clump* c = clump({{0, 0, 5}, {3, 0, -5}});
  ASSERT_EQ(rw_world_add_clump(c), rw::world_current());
  const std::vector<Atomic*> a = atomics(c);
  render_once();
  Atomic* straddling = a[1];  // list order is the reverse of adding
  // The ties form a ring: head, tie, tie, back to head. Three steps returning to the head means
  // exactly two ties.
  EXPECT_EQ(straddling->ties.next->next->next, &straddling->ties) << "tied to both sectors";
  EXPECT_EQ(g_rendered[straddling], 1);
  EXPECT_EQ(g_rendered[a[0]], 0) << "outside the frustum";
  // A second update adds exactly one render, so the count becomes 2, not 4, even though the Atomic
  // is tied to two sectors.
  render_once();
  EXPECT_EQ(g_rendered[straddling], 2);
}

TEST_F(World, AnAtomicWithoutTheRenderFlagIsNeverRendered) {
  ASSERT_EQ(rw_world_create(1000.0f), 0);
  ASSERT_NE(rw_world_add_camera(camera_), nullptr);
  Clump* c = clump({{0, 0, 5}, {0, 1, 5}});
  ASSERT_NE(rw_world_add_clump(c), nullptr);
  const std::vector<Atomic*> a = atomics(c);
  // Only the render flag is cleared; the other flags stay set.
  rw_atomic_set_flags(a[0], rw_atomic_get_flags(a[0]) & ~rw::kAtomicRender);
  render_once();
  // Rendering the Clump directly adds one more render of a[1], so a[1] ends at 2 and a[0] stays at
  // 0 after both renders.
  rw_clump_render(c);
  EXPECT_EQ(g_rendered[a[0]], 0);
  EXPECT_EQ(g_rendered[a[1]], 2);
}

TEST_F(World, DistanceWithoutACameraInUpdateIsTenThousand) {
  Clump* c = clump({{0, 0, 5}});
  Atomic* a = atomics(c)[0];
  // This Camera shares the Frame but never begins an update.
  rw::Camera* never = rw_camera_create(0);
  rw_camera_set_frame(never, cameraFrame_);
  EXPECT_EQ(rw_atomic_distance(a, never), 10000.0f);
  // While the Camera is in update: centre 5 away, less the radius.
  ASSERT_EQ(rw_camera_begin_update(camera_), camera_);
  // The centre is 5 away and the radius is 1, so 5 - 1 = 4.
  EXPECT_NEAR(rw_atomic_distance(a, camera_), 4.0f, 1e-3f);
  ASSERT_EQ(rw_camera_end_update(camera_), 1);
  rw_camera_destroy(never);
}

TEST_F(World, CloneHangsAtomicsFromTheClonedFramesInReverseOrder) {
  Clump* src = clump({{1, 0, 0}, {2, 0, 0}});
  const std::vector<Atomic*> a = atomics(src);  // hang from B (x 2), then A (x 1)
  Clump* copy = rw_clump_clone(src);
  ASSERT_NE(copy, nullptr);
  clumps_.push_back(copy);
  const std::vector<Atomic*> b = atomics(copy);
  ASSERT_EQ(b.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    RwFrame* f = rw_atomic_get_frame(b[i]);
    // Each cloned Atomic hangs from a new Frame whose parent is the copy's root Frame, and the
    // clone belongs to the copy.
    EXPECT_NE(f, rw_atomic_get_frame(a[i]));
    EXPECT_EQ(rw_frame_get_parent(f), rw_clump_get_frame(copy));
    EXPECT_EQ(rw_atomic_get_clump(b[i]), copy);
  }
  // a[0] is B at x 2, but b[0] is the clone of A at x 1, so cloning reverses the list order again.
  EXPECT_EQ(rw_frame_get_matrix(rw_atomic_get_frame(b[0]))->pos.x, 1.0f) << "the clone of A first";
  EXPECT_EQ(rw_frame_get_matrix(rw_atomic_get_frame(b[1]))->pos.x, 2.0f);
  // The source Frames' root pointers still lead to the source Clump's Frame after the clone.
  for (Atomic* s : a) EXPECT_EQ(rw_atomic_get_frame(s)->root, rw_clump_get_frame(src)) << "source roots restored";

  // An Atomic without a Frame fails the clone.
  Clump* bare = rw_clump_create();
  clumps_.push_back(bare);
  rw_clump_add_atomic(bare, rw_atomic_create());
  // The clone fails as a whole and leaves kErrAtomicWithoutFrame pending, which error_take reads
  // and clears.
  EXPECT_EQ(rw_clump_clone(bare), nullptr);
  EXPECT_EQ(rw::error_take().code, rw::kErrAtomicWithoutFrame);
}

TEST_F(World, FrustumCallbackRunsOncePerVisibleClump) {
  split_world();
  // All three Atomics of seen lie in front of the Camera and the first of them crosses the split.
  // behind lies at z = -5.
  Clump* seen = clump({{0, 0, 5}, {-0.5f, 0, 4}, {0.5f, 0, 6}});
  Clump* behind = clump({{0, 0, -5}});
  for (Clump* c : {seen, behind}) ASSERT_NE(rw_world_add_clump(c), nullptr);
  std::map<Clump*, int> calls;
  for (Clump* c : {seen, behind})
    rw_clump_set_callback(c, [](Clump* c, void* d) { return ++(*static_cast<std::map<Clump*, int>*>(d))[c], c; });
  render_once();
  // The frustum walk runs after an update, while the sector ties that render_once made are still
  // in place.
  EXPECT_EQ(rw_camera_for_all_clumps_in_frustum(camera_, &calls), camera_);
  EXPECT_EQ(calls[seen], 1);
  // The split lies in view, and the far sector reaches behind the Camera too.
  EXPECT_EQ(calls[behind], 1);
  // A second walk adds exactly one call for seen, for a total of 2.
  EXPECT_EQ(rw_camera_for_all_clumps_in_frustum(camera_, &calls), camera_);
  EXPECT_EQ(calls[seen], 2);
  // A set callback is reported as non-null. Setting null restores the default, which the getter
  // reports as null.
  EXPECT_EQ(rw_clump_get_callback(seen) != nullptr, true);
  rw_clump_set_callback(seen, nullptr);
  EXPECT_EQ(rw_clump_get_callback(seen), nullptr);
}

TEST_F(World, IntersectionQueriesByRecordType) {
  split_world();
  // Atomics of radius 1 at x = -5, 0 (across the split) and 5 on the x axis.
  Clump* c = clump({{-5, 0, 0}, {0, 0, 0}, {5, 0, 0}});
  ASSERT_NE(rw_world_add_clump(c), nullptr);
  const std::vector<Atomic*> a = atomics(c);  // x 5, 0, -5
  Atomic *right = a[0], *middle = a[1], *left = a[2];
  struct Hit {
    Atomic* atomic;
    float distance;
  };
  struct Case {
    const char* name;
    RwIntersection record;
    std::vector<Hit> hits;  // in any order
  };
  auto line = [](V3d s, V3d e) {
    RwIntersection r{};
    r.type = rw::kIntersectLine;
    r.t.line = {s, e};
    return r;
  };
  RwIntersection point{}, sphere{}, box{}, atomic{};
  point.type = rw::kIntersectPoint;
  // The point at x 5.5 lies 0.5 inside the right Atomic (centre 5, radius 1), so its distance is
  // 0.5 / 1 = 0.5.
  point.t.point = {5.5f, 0, 0};
  sphere.type = rw::kIntersectSphere;
  sphere.t.sphere = {{-2.5f, 0, 0}, 2.0f};
  box.type = rw::kIntersectBox;
  // The box spans x from 0.2 to 0.5, which only the middle sphere (x -1 to 1) reaches, with
  // distance 0.
  box.t.box = {{0.5f, 5, 5}, {0.2f, -5, -5}};
  atomic.type = rw::kIntersectAtomic;
  atomic.t.atomic = middle;
  // The line runs 20 units from x -10. left at -5 is at (-5 + 10) / 20 = 0.25, middle at 0.5 and
  // right at 0.75. At y = 2 the line passes above spheres of radius 1.
  const Case cases[] = {
      // From x -10 to 10: each centre lies at its parameter along the segment.
      {"line", line({-10, 0, 0}, {10, 0, 0}), {{left, 0.25f}, {middle, 0.5f}, {right, 0.75f}}},
      {"line passing over", line({-10, 2, 0}, {10, 2, 0}), {}},
      {"point", point, {{right, 0.5f}}},
      // Centre -2.5, reach 3: left is 2.5 away, middle 2.5 away.
      {"sphere", sphere, {{left, 2.5f / 3.0f}, {middle, 2.5f / 3.0f}}},
      {"box", box, {{middle, 0.0f}}},
      {"atomic", atomic, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::map<Atomic*, std::vector<float>> got;
    RwIntersection record = k.record;
    // Every case must return the current World. The callback logs each distance per Atomic, so a
    // repeated report shows up as a second entry.
    ASSERT_EQ(rw_world_for_all_atomic_intersections(
                  &record,
                  [](RwIntersection*, RwWorldSector*, Atomic* a, float d, void* data) {
                    (*static_cast<std::map<Atomic*, std::vector<float>>*>(data))[a].push_back(d);
                    return a;
                  },
                  &got),
              rw::world_current());
    EXPECT_EQ(got.size(), k.hits.size());
    for (const Hit& h : k.hits) {
      ASSERT_EQ(got[h.atomic].size(), 1u) << "once per query, even across sectors";
      EXPECT_NEAR(got[h.atomic][0], h.distance, 1e-4f);
    }
  }
  // Only Atomics with the collision flag take part.
  rw_atomic_set_flags(middle, rw::kAtomicRender);
  int n = 0;
  RwIntersection all = line({-10, 0, 0}, {10, 0, 0});
  rw_world_for_all_atomic_intersections(
      &all, [](RwIntersection*, RwWorldSector*, Atomic* a, float, void* d) { return ++*static_cast<int*>(d), a; }, &n);
  EXPECT_EQ(n, 2);

  RwIntersection bad{};
  // Type 6 is not a record type. The query returns null and leaves an error with plugin id 285 and
  // code 0.
  bad.type = 6;
  EXPECT_EQ(rw_world_for_all_atomic_intersections(
                &bad, [](RwIntersection*, RwWorldSector*, Atomic* a, float, void*) { return a; }, nullptr),
            nullptr);
  const rw::ErrorRecord e = rw::error_take();
  EXPECT_EQ(e.pluginId, 285);
  EXPECT_EQ(e.code, 0);
}

TEST_F(World, LocalLightsAreTiedToTheSectorsTheyReachAndGlobalOnesNot) {
  split_world();
  // The point Light is the local one that gets tied to sectors. The directional Light is global
  // and never gets ties.
  rw::Light* local = rw_light_create(rw::kLightPoint, 0);
  rw::Light* global = rw_light_create(rw::kLightDirectional, 0);
  RwFrame* f = rw_frame_create();
  const V3d at{0.5f, 0, 0};
  rw_frame_translate(f, const_cast<V3d*>(&at), 0);
  for (rw::Light* l : {local, global}) {
    rw_light_set_frame(l, f);
    ASSERT_EQ(rw_world_add_light(l), rw::world_current());
  }
  auto ties = [](rw::Light* l) {
    int n = 0;
    // Counts the ties by walking the Light's ring of world links until it returns to the head.
    for (auto* t = static_cast<rw::ObjectLink*>(l->worldLinks.next); t != static_cast<void*>(&l->worldLinks); t = t->next) ++n;
    return n;
  };
  struct Case {
    float radius;
    int sectors;
  };
  // At x 0.5, radius 0.25 reaches from 0.25 to 0.75 and stays on one side (1 sector). Radius 1
  // reaches down to -0.5 and crosses the split (2 sectors).
  for (const Case& c : {Case{0.25f, 1}, Case{1.0f, 2}}) {
    rw_light_set_radius(local, c.radius);
    render_once();
    EXPECT_EQ(ties(local), c.sectors) << c.radius;
    EXPECT_EQ(ties(global), 0);
  }
  // Removal drops all ties and the Light's World.
  EXPECT_EQ(rw_world_remove_light(local), rw::world_current());
  EXPECT_EQ(ties(local), 0);
  EXPECT_EQ(rw::world_of_light(local), nullptr);
  // Destroying a Light still in the World takes it out of the World's list.
  EXPECT_EQ(rw_light_destroy(global), 1);
  // After the destroy, the World's global Light list is empty again: its head points to itself.
  EXPECT_EQ(rw::world_current()->globalLights.next, &rw::world_current()->globalLights);
  rw_light_destroy(local);
  rw_frame_destroy(f);
}

TEST_F(World, LightsOfAnAtomicAcrossTwoSectorsAreListedOnceAndByTheirFlags) {
  split_world();
  Clump* c = clump({{0, 0, 5}});  // straddles the split at x = 0
  ASSERT_EQ(rw_world_add_clump(c), rw::world_current());
  Atomic* a = atomics(c)[0];
  RwFrame* f = rw_frame_create();
  const V3d at{0, 0, 5};
  rw_frame_translate(f, const_cast<V3d*>(&at), 0);
  struct Case {
    int type;
    std::uint8_t flags;  // 0x1 lights Atomics, 0x2 lights sectors
  };
  // Light 0 is a point Light lighting Atomics and sectors, light 1 a point Light for sectors only,
  // light 2 a directional Light for Atomics, and light 3 an ambient Light for sectors.
  const Case kCases[] = {{rw::kLightPoint, 0x3}, {rw::kLightPoint, 0x2}, {rw::kLightDirectional, 0x1},
                         {rw::kLightAmbient, 0x2}};
  std::vector<rw::Light*> lights;
  for (const Case& k : kCases) {
    rw::Light* l = rw_light_create(k.type, 0);
    // A radius of 10 from (0,0,5) reaches both sectors, so each local Light is tied to both.
    rw_light_set_radius(l, 10.0f);
    rw_light_set_frame(l, f);
    l->object.flags = k.flags;
    ASSERT_EQ(rw_world_add_light(l), rw::world_current());
    lights.push_back(l);
  }
  render_once();  // ties the Atomic and the local Lights to both sectors
  using Seen = std::vector<rw::Light*>;
  auto collect = [](rw::Light* l, void* d) { static_cast<Seen*>(d)->push_back(l); };
  // Twice: the second enumeration must not take the stamps of the first for "seen".
  for (int pass = 0; pass < 2; ++pass) {
    Seen forAtomic;
    rw::world_atomic_lights(rw::world_current(), a, collect, &forAtomic);
    // The Atomic gets the global Atomic-lighting Light first, then light 0, and only once even
    // though both share two sectors with it.
    EXPECT_EQ(forAtomic, (Seen{lights[2], lights[0]})) << "pass " << pass;
  }
  Seen forSector;
  // Recovers the Tie from its objectLink member by subtracting that member's offset, which gives
  // the Atomic's first tie and its sector.
  const auto* tie = reinterpret_cast<const rw::Tie*>(reinterpret_cast<const std::uint8_t*>(a->ties.next) -
                                                     offsetof(rw::Tie, objectLink));
  rw::world_sector_lights(rw::world_current(), tie->sector, collect, &forSector);
  // The global Light first, then the sector's local ones in the order of their ties.
  ASSERT_EQ(forSector.size(), 3u);
  EXPECT_EQ(forSector[0], lights[3]);
  // The order among the local Lights is not checked, so both sides are sorted before they are
  // compared.
  std::sort(forSector.begin() + 1, forSector.end());
  Seen local{lights[0], lights[1]};
  std::sort(local.begin(), local.end());
  EXPECT_EQ(Seen(forSector.begin() + 1, forSector.end()), local);
  for (rw::Light* l : lights) rw_light_destroy(l);
  rw_frame_destroy(f);
}

TEST_F(World, AnAtomicTakesItsInstanceEntryWithItWhenItLeavesOrDies) {
  ASSERT_EQ(rw_world_create(100.0f), 0);
  // Destroying a Clump in the World takes it out first; the second case
  // reaches the Atomic's own destruction.
  for (bool inWorld : {true, false}) {
    Clump* made = clump({{0, 0, 5}});
    if (inWorld) {
      ASSERT_EQ(rw_world_add_clump(made), rw::world_current());
    }
    Atomic* a = atomics(made)[0];
    // The Atomic's resource field serves as the entry slot, and the 256 bytes taken here are
    // measured before and after.
    auto** slot = reinterpret_cast<rw::ResourceEntry**>(&a->resource);
    ASSERT_NE(rw::resource_alloc(a, slot, 256, nullptr), nullptr);
    const std::int32_t before = rw::resource_measure_use();
    if (inWorld) {
      rw_world_remove_clump(made);
      EXPECT_EQ(a->resource, nullptr);
    } else {
      rw_clump_destroy(made);
      // The Clump is already destroyed, so it is dropped from the list TearDown destroys.
      clumps_.pop_back();
    }
    // Either way the use falls by exactly the 256 bytes of the Atomic's entry.
    EXPECT_EQ(rw::resource_measure_use(), before - 256) << (inWorld ? "left the World" : "destroyed");
  }
}

// Fixture for Atomics without a Clump, each on its own uniformly scaled Frame. TearDown destroys
// the Atomics before their Frames.
class AtomicTriangles : public World {
 protected:
  Atomic* atomic_with(rw::Geometry* g, float scale = 1.0f) {
    Atomic* a = rw_atomic_create();
    RwFrame* f = rw_frame_create();
    frames_.push_back(f);
    const V3d s{scale, scale, scale};
    rw_frame_scale(f, const_cast<V3d*>(&s), 0);
    rw_atomic_set_frame(a, f);
    rw_atomic_set_geometry(a, g);
    atomics_.push_back(a);
    return a;
  }
  void TearDown() override {
    for (Atomic* a : atomics_) rw_atomic_destroy(a);
    for (RwFrame* f : frames_) rw_frame_destroy(f);
    World::TearDown();
  }
  static RwIntersection line(V3d s, V3d e) {
    RwIntersection r{};
    r.type = rw::kIntersectLine;
    r.t.line = {s, e};
    return r;
  }
  std::vector<Atomic*> atomics_;
  std::vector<RwFrame*> frames_;
};

TEST_F(AtomicTriangles, SegmentsAndSpheresAgainstTheTriangle) {
  Atomic* unit = atomic_with(triangle());
  Atomic* doubled = atomic_with(triangle(), 2.0f);
  struct Case {
    const char* name;
    Atomic* atomic;
    RwIntersection record;
    int hit;
    float distance;
  };
  RwIntersection sphere1{}, sphere2{}, sphereScaled{}, miss{};
  sphere1.type = sphere2.type = sphereScaled.type = miss.type = rw::kIntersectSphere;
  // sphere1 lies 0.25 above the plane with radius 0.5 and expects 0.25 / 0.5 = 0.5. sphere2 lies
  // 0.25 below and expects -0.5.
  sphere1.t.sphere = {{0.2f, 0.2f, 0.25f}, 0.5f};
  sphere2.t.sphere = {{0.2f, 0.2f, -0.25f}, 0.5f};
  // World radius 1 is local radius 0.5 under a scale of 2: centre 0.25 local above the plane.
  sphereScaled.t.sphere = {{0.4f, 0.4f, 0.5f}, 1.0f};
  // miss touches z near 0 but lies at (3,3), away from the triangle.
  miss.t.sphere = {{3, 3, 0.1f}, 0.5f};
  const float tol = 0.5e-5f;  // u below 0 within the tolerance
  const Case cases[] = {
      {"through", unit, line({0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}), 1, 0.5f},
      {"from behind", unit, line({0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}), 0, 0.0f},
      {"ends on it", unit, line({0.2f, 0.2f, 1}, {0.2f, 0.2f, 0}), 1, 1.0f},
      {"edge within tolerance", unit, line({0.5f, -tol, 1}, {0.5f, -tol, -1}), 1, 0.5f},
      {"scaled segment", doubled, line({0.4f, 0.4f, 2}, {0.4f, 0.4f, -2}), 1, 0.5f},
      {"sphere above", unit, sphere1, 1, 0.5f},
      {"sphere below", unit, sphere2, 1, -0.5f},
      {"sphere away", unit, miss, 0, 0.0f},
      {"scaled sphere", doubled, sphereScaled, 1, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RwIntersection r = c.record;
    // d starts at -7, so the cases that expect 0.0 check that a miss also writes 0 to it.
    float d = -7.0f;
    EXPECT_EQ(rw_atomic_check_intersection(c.atomic, &r, &d), c.hit);
    EXPECT_NEAR(d, c.distance, 1e-5f);
  }
}

TEST_F(AtomicTriangles, RecordTypesAndTheirErrors) {
  Atomic* a = atomic_with(triangle());
  Atomic* probe = rw_atomic_create();
  atomics_.push_back(probe);
  probe->boundingSphere = {{0.2f, 0.2f, 0.25f}, 0.5f};
  RwIntersection r{};
  r.type = rw::kIntersectAtomic;
  r.t.atomic = probe;
  float d = 0;
  // The probe's bounding sphere matches sphere1, so the result is the same 0.5.
  EXPECT_EQ(rw_atomic_check_intersection(a, &r, &d), 1);
  EXPECT_NEAR(d, 0.5f, 1e-5f);
  r.t.atomic = nullptr;
  // A null Atomic in the record fails with kErrNullArgument pending.
  EXPECT_EQ(rw_atomic_check_intersection(a, &r, &d), 0);
  rw::ErrorRecord e = rw::error_take();
  EXPECT_EQ(e.code, static_cast<int>(rw::kErrNullArgument));
  // Types 2, 4 and 6 are each refused with plugin id 285 and code 0.
  for (int type : {2, 4, 6}) {
    r.type = type;
    EXPECT_EQ(rw_atomic_check_intersection(a, &r, &d), 0);
    e = rw::error_take();
    EXPECT_EQ(e.pluginId, 285);
    EXPECT_EQ(e.code, 0);
  }
}

// With two morph targets the stored tree (here one that leads nowhere) is
// not used: the interpolated positions decide.
TEST_F(AtomicTriangles, TwoMorphTargetsIgnoreTheTreeAndInterpolate) {
  rw::Geometry* g = triangle(2, 1.0f);  // target 1 lies at z = 1
  // The collision data lives in the Geometry's registry block at this offset, and the memcpy
  // stores the pointer there.
  const std::int32_t offset = rw::registry_offset(&rw::g_geometryRegistry, rw::kCollisionExtensionId);
  ASSERT_GE(offset, 0);
  rw::CollisionData* empty = rw::collision_data_allocate(1, 0);  // one leaf of no triangles
  ASSERT_NE(empty, nullptr);
  std::memcpy(reinterpret_cast<std::uint8_t*>(g) + offset, &empty, sizeof empty);
  Atomic* a = atomic_with(g);
  a->interpolator.startMorph = 0;
  a->interpolator.endMorph = 1;
  // Halfway between z 0 and z 1 the triangle sits at z 0.5. The segment from z 1 to -1 reaches it
  // at (1 - 0.5) / 2 = 0.25.
  a->interpolator.position = 0.5f;  // the triangle at z = 0.5
  RwIntersection r = line({0.2f, 0.2f, 1}, {0.2f, 0.2f, -1});
  float d = 0;
  EXPECT_EQ(rw_atomic_check_intersection(a, &r, &d), 1);
  EXPECT_NEAR(d, 0.25f, 1e-5f);
  // With one target the same empty tree hides the triangle.
  rw::Geometry* one = triangle();
  rw::CollisionData* empty1 = rw::collision_data_allocate(1, 0);
  std::memcpy(reinterpret_cast<std::uint8_t*>(one) + offset, &empty1, sizeof empty1);
  // With one morph target the stored tree is used, and its empty leaf reports no hit.
  EXPECT_EQ(rw_atomic_check_intersection(atomic_with(one), &r, &d), 0);
}

// The 0x11D chunk (header and content) inside a written Geometry, or nothing.
Bytes collision_chunk(const Bytes& b) {
  auto word = [&](std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, b.data() + at, 4);
    return w;
  };
  // Every byte offset is tried as a 12-byte header: the id, the content size, then 0x0800FFFF. A
  // header whose content would run past the end is skipped.
  for (std::size_t at = 0; at + 12 <= b.size(); ++at) {
    if (word(at) != rw::kCollisionExtensionId || word(at + 8) != 0x0800FFFF) continue;
    const std::size_t end = at + 12 + word(at + 4);
    if (end <= b.size()) return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return {};
}

TEST_F(World, CollisionChunkOfAGeometryRoundTripsByteForByte) {
  // A strip of triangles with a tree of several leaves.
  rw::Geometry* g = rw::geometry_create(12, 10, rw::kGeometryPositions);
  ASSERT_NE(g, nullptr);
  geometries_.push_back(g);
  // Vertex i lies at (i / 2, i % 2), a zigzag of six columns along x.
  for (int i = 0; i < 12; ++i) g->morphTargets[0].vertices[i] = {static_cast<float>(i / 2), static_cast<float>(i % 2), 0};
  for (int t = 0; t < 10; ++t)
    g->triangles[t] = {{static_cast<std::uint16_t>(t), static_cast<std::uint16_t>(t + 1), static_cast<std::uint16_t>(t + 2)}, -1};
  const rw::CollisionMesh mesh{g->triangles, g->numTriangles, g->morphTargets[0].vertices, g->numVertices};
  // A leaf size of 2 spreads the 10 triangles over several leaves.
  rw::CollisionData* tree = rwtest::CollisionTreeBuilder(mesh, {.leafSize = 2}).build();
  ASSERT_NE(tree, nullptr);
  const std::int32_t offset = rw::registry_offset(&rw::g_geometryRegistry, rw::kCollisionExtensionId);
  std::memcpy(reinterpret_cast<std::uint8_t*>(g) + offset, &tree, sizeof tree);

  auto write = [](const rw::Geometry* geometry) {
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
    EXPECT_EQ(rw::geometry_stream_write(geometry, s), geometry);
    RwMemoryBlock out{};
    EXPECT_EQ(rw::stream_close(s, &out), 1);
    Bytes b(out.start, out.start + out.length);
    rw_free(out.start);
    return b;
  };
  Bytes first = write(g);
  RwMemoryBlock block{first.data(), static_cast<std::uint32_t>(first.size())};
  rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
  // The reader is positioned at the Geometry chunk before geometry_stream_read.
  ASSERT_TRUE(rw::stream_find_chunk(s, rw::kChunkGeometry, nullptr, nullptr));
  rw::Geometry* back = rw::geometry_stream_read(s);
  rw::stream_close(s, nullptr);
  ASSERT_NE(back, nullptr);
  geometries_.push_back(back);
  ASSERT_NE(rw::collision_extension_data(back, offset), nullptr);
  const Bytes again = write(back);
  // Writing the read-back Geometry gives the same collision chunk bytes as the first write.
  EXPECT_EQ(collision_chunk(again), collision_chunk(first));
  const Bytes chunk = collision_chunk(first);
  // The size is 12 header bytes plus 20 per leaf, less 8, plus 4 per triangle: 5 leaves and 10
  // triangles would give 12 + 100 - 8 + 40 = 144.
  ASSERT_EQ(chunk.size(), 12u + static_cast<std::size_t>(20 * tree->tree->numLeaves - 8 + 4 * tree->numTriangles));
}

class ClumpStreams : public World {
 protected:
  // Writes the Clump to a memory stream, copies the block out and frees it with rw_free.
  Bytes write(Clump* c) {
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
    EXPECT_EQ(rw_clump_stream_write(c, s), c);
    RwMemoryBlock out{};
    EXPECT_EQ(rw::stream_close(s, &out), 1);
    Bytes b(out.start, out.start + out.length);
    rw_free(out.start);
    return b;
  }
  Clump* read(Bytes b) {
    RwMemoryBlock block{b.data(), static_cast<std::uint32_t>(b.size())};
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
    Clump* c = rw_clump_stream_read(s);
    rw::stream_close(s, nullptr);
    // Only a successful read is recorded for TearDown, so a failed read leaves nothing to destroy.
    if (c) clumps_.push_back(c);
    return c;
  }
  static std::uint32_t word(const Bytes& b, std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, b.data() + at, 4);
    return w;
  }
};

TEST_F(ClumpStreams, OneAtomicOnTheRootFrame) {
  Clump* c = rw_clump_create();
  clumps_.push_back(c);
  rw_clump_set_frame(c, rw_frame_create());
  Atomic* a = rw_atomic_create();
  rw_atomic_set_frame(a, rw_clump_get_frame(c));
  rw_atomic_set_geometry(a, triangle());
  rw_clump_add_atomic(c, a);
  const Bytes b = write(c);
  ASSERT_GE(b.size(), 60u);
  // Word 0 is the chunk type and word 4 its content length, which is the total less the 12-byte
  // header.
  EXPECT_EQ(word(b, 0), 0x10u);
  EXPECT_EQ(word(b, 4), b.size() - 12);
  // A null Clump has stream length 0.
  EXPECT_EQ(rw_clump_stream_length(nullptr), 0);
  EXPECT_EQ(word(b, 12), 1u);        // struct
  EXPECT_EQ(word(b, 24), 1u) << "N";
  EXPECT_EQ(word(b, 28), 0x0Eu);     // frame list
  EXPECT_EQ(word(b, 40), 1u);        // its struct
  // The Frame list's struct holds a 4-byte count plus 56 bytes for the one Frame.
  EXPECT_EQ(word(b, 44), 4u + 56u);
  EXPECT_EQ(word(b, 52), 1u) << "F";
  // The root Frame's parent index, 48 bytes into its 56-byte record, is -1.
  EXPECT_EQ(word(b, 56 + 48), 0xFFFFFFFFu) << "the root's parent";
  // The Clump's extension chunk closes it, empty.
  EXPECT_EQ(word(b, b.size() - 12), 3u);
  EXPECT_EQ(word(b, b.size() - 8), 0u);
  Clump* back = read(b);
  ASSERT_NE(back, nullptr);
  const std::vector<Atomic*> in = atomics(back);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(rw_atomic_get_frame(in[0]), rw_clump_get_frame(back));
  // The reader gives the Atomic flags 0x5, and its Frame is the Clump's own root Frame.
  EXPECT_EQ(rw_atomic_get_flags(in[0]), 0x5);
  EXPECT_EQ(rw_atomic_get_geometry(in[0])->numTriangles, 1);
  EXPECT_EQ(in[0]->boundingSphere.radius, 1.0f) << "the reader takes the Geometry's sphere";
}

TEST_F(ClumpStreams, SharedGeometryScaledFramesAndReversedOrder) {
  Clump* c = clump({{1, 0, 0}, {2, 0, 0}});
  rw::Geometry* g = triangle();
  // Both Atomics share one Geometry, and the reader keeps that sharing: the Geometry's refCount
  // after the read is 2.
  for (Atomic* a : atomics(c)) rw_atomic_set_geometry(a, g);
  const V3d two{2, 2, 2};
  RwFrame* scaled = rw_atomic_get_frame(atomics(c)[0]);
  // atomics(c)[0] is the Atomic at x 2, because of the reversed list order.
  rw_frame_scale(scaled, const_cast<V3d*>(&two), 1);
  const Bytes first = write(c);
  Clump* back = read(first);
  ASSERT_NE(back, nullptr);
  const std::vector<Atomic*> a = atomics(back);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(rw_atomic_get_geometry(a[0]), rw_atomic_get_geometry(a[1]));
  EXPECT_EQ(rw_atomic_get_geometry(a[0])->refCount, 2);
  // Read back in reverse: the Atomic at x 1 (unscaled) now comes first.
  EXPECT_EQ(rw_frame_get_matrix(rw_atomic_get_frame(a[0]))->pos.x, 1.0f);
  // The low two bits of the flags are set on the unscaled Frame and are 0 on the Frame scaled by
  // 2.
  EXPECT_EQ(rw_frame_get_matrix(rw_atomic_get_frame(a[0]))->flags & 3u, 3u);
  EXPECT_EQ(rw_frame_get_matrix(rw_atomic_get_frame(a[1]))->flags, 0u) << "scaled by 2";
  // A stream cut short fails and leaves nothing behind.
  EXPECT_EQ(read(Bytes(first.begin(), first.end() - 20)), nullptr);
  EXPECT_EQ(rw::error_take().code, rw::kErrEndOfStream) << "the stream's own error comes first";
}

}  // namespace
