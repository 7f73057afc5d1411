// Mesh building at both index widths: group order by Material, the list
// reordering, strips decoded back into the triangles they were built from,
// serial numbers, and running out of memory part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "engine/memory.h"
#include "geometry/geometry.h"
#include "imaging/raster.h"
#include "imaging/texture.h"
#include "testing/engine_fixture.h"

namespace {

using Tri = std::array<std::uint32_t, 3>;
// kLists is zero, so a list build passes no flag bits; kStrips passes the geometry's tristrip
// flag, and the tests compare each header's flags with the value they gave.
constexpr std::uint32_t kLists = 0;
constexpr std::uint32_t kStrips = rw::kGeometryTristrip;

// Plain Material records: the builders read colour, texture, raster format and
// pipeline and never call the Material functions.
struct MaterialSet {
  // Four rasters and textures back at most four textured Materials; textured() links raster i to
  // texture i and texture i to Material m, so each raster index should go to one Material only.
  RwRaster rasters[4] = {};
  RwTexture textures[4] = {};
  rw::Material materials[8] = {};
  MaterialSet() {
    // Every Material starts opaque white with alpha 255; the tests lower alpha or set a texture or
    // pipeline from there.
    for (auto& m : materials) m.color = {255, 255, 255, 255};
  }
  rw::Material* textured(int i, int m, std::uint8_t formatHigh) {
    rasters[i].format = formatHigh;
    textures[i].raster = &rasters[i];
    materials[m].texture = &textures[i];
    return &materials[m];
  }
};

std::vector<std::uint32_t> indices_of(const rw::Mesh& mesh) {
  std::vector<std::uint32_t> out;
  // Reading through mesh_index rather than the raw array lets one helper serve both index widths.
  for (std::int32_t i = 0; i < mesh.indexCount; ++i) out.push_back(rw::mesh_index(mesh, i));
  return out;
}

// A strip's triangles, every other one turned back, without the ones that
// only join strips.
std::vector<Tri> decode_strip(const std::vector<std::uint32_t>& s) {
  // Worked: the strip {3,2,1,0} gives {3,2,1} at step 0 and, turned back at step 1, {1,2,0}; after
  // canonical these are {1,3,2} and {0,1,2}, the same as the {2,1,3} and {0,1,2} it was built
  // from. Any triangle with a repeated vertex is dropped, joining or not.
  std::vector<Tri> out;
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    Tri t = (i % 2 == 0) ? Tri{s[i], s[i + 1], s[i + 2]} : Tri{s[i + 1], s[i], s[i + 2]};
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
    out.push_back(t);
  }
  return out;
}

// The same triangle with the same winding, whatever corner it starts at.
Tri canonical(Tri t) {
  // Rotating keeps the cyclic order, so winding survives: {4,9,2} becomes {2,4,9}, while the
  // reversed {4,2,9} becomes {2,9,4} and stays different.
  std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  return t;
}

class MeshBuild : public rwtest::StartedEngine, public ::testing::WithParamInterface<std::int32_t> {
 protected:
  void SetUp() override {
    rwtest::StartedEngine::SetUp();
    // The index width in bytes, 4 or 2, goes into the test script after the engine has started, so
    // every build in the test uses it.
    rwtest_script()->meshIndexSize = GetParam();
  }
  void TearDown() override {
    // Only headers that build() got back are here; each is destroyed before the base TearDown,
    // while the engine is still running.
    for (rw::MeshHeader* h : built_) rw::mesh_destroy(h);
    rwtest::StartedEngine::TearDown();
  }
  rw::MeshHeader* build(const std::vector<rw::MeshTriangle>& tris, std::uint32_t flags) {
    rw::MeshHeader* h = rw::mesh_build(tris.data(), static_cast<std::int32_t>(tris.size()), flags);
    // A failed build returns null and is not kept, so built_ holds successful builds only, which
    // the memory test counts on.
    if (h) built_.push_back(h);
    return h;
  }
  // Triangles without a Material: the indices of their one mesh.
  std::vector<std::uint32_t> one_mesh(const std::vector<Tri>& input, std::uint32_t flags) {
    std::vector<rw::MeshTriangle> tris;
    // With a null Material on every triangle they all fall into one group, which is why exactly
    // one mesh is required.
    for (const Tri& t : input) tris.push_back({{t[0], t[1], t[2]}, nullptr});
    rw::MeshHeader* h = build(tris, flags);
    if (!h || h->meshCount != 1) {
      ADD_FAILURE() << "not one mesh";
      return {};
    }
    // With one mesh, the header's total must equal that mesh's own count.
    EXPECT_EQ(h->totalIndexCount, rw::mesh_records(h)[0].indexCount);
    return indices_of(rw::mesh_records(h)[0]);
  }
  std::vector<rw::MeshHeader*> built_;
};

// The parameter is the index width in bytes, and the lambda names the two instances by it.
INSTANTIATE_TEST_SUITE_P(IndexWidths, MeshBuild, ::testing::Values(4, 2),
                         [](const auto& info) { return info.param == 4 ? "Ombra32" : "Lucet16"; });

TEST_P(MeshBuild, IndicesFollowTheRecordsAtTheBackEndsWidth) {
  // 65535 is the largest index 16 bits can hold, so both widths must store it unchanged.
  const std::vector<rw::MeshTriangle> tris = {{{0, 1, 2}, nullptr}, {{65535, 3, 70}, nullptr}};
  struct Case {
    std::uint32_t flags;
    std::vector<std::uint32_t> indices;
  };
  // In the strip case the repeated 2 and the first 65535 only join the two strips; the second
  // 65535 puts 65535, 3, 70 at position 6, an even one, so decoding reads it unturned.
  const Case cases[] = {
      {kLists, {0, 1, 2, 65535, 3, 70}},
      // Two lone strips, the later made first, joined after (2, 65535, 65535).
      {kStrips, {0, 1, 2, 2, 65535, 65535, 65535, 3, 70}},
  };
  for (const Case& c : cases) {
    rw::MeshHeader* h = build(tris, c.flags);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->meshCount, 1);
    const rw::Mesh& mesh = rw::mesh_records(h)[0];
    ASSERT_EQ(mesh.indexCount, static_cast<std::int32_t>(c.indices.size()));
    EXPECT_EQ(h->totalIndexCount, mesh.indexCount);
    // The index array must start right behind the last Mesh record; with one mesh that is
    // mesh_records(h) + 1.
    const void* behindRecords = rw::mesh_records(h) + 1;
    EXPECT_EQ(mesh.indices, behindRecords);
    std::vector<std::uint32_t> raw;
    for (std::size_t i = 0; i < c.indices.size(); ++i) {
      // Reading the raw array at the instance's width checks the stored layout, not only what
      // mesh_index returns.
      raw.push_back(GetParam() == 2 ? static_cast<const std::uint16_t*>(mesh.indices)[i]
                                    : static_cast<const std::uint32_t*>(mesh.indices)[i]);
    }
    EXPECT_EQ(raw, c.indices);
  }
}

TEST_P(MeshBuild, GroupsFollowTranslucencyThenRasterPipelineTextureMaterial) {
  MaterialSet s;
  rw::Material* opaque = &s.materials[0];
  rw::Material* half = &s.materials[1];
  // Alpha 128 makes this Material translucent; materials[0] keeps 255.
  half->color.alpha = 128;
  rw::Material* rgb888 = s.textured(0, 2, 0x06);        // no alpha in the pixels
  rw::Material* rgba8888 = s.textured(1, 3, 0x05);      // alpha in the pixels
  rw::Material* mippedArgb1555 = s.textured(2, 4, 0x81);  // mip levels beside 1555
  rw::Material* argb4444 = s.textured(3, 5, 0x03);
  // Two untextured opaque Materials: the pipeline decides before the address.
  rw::Material* laterPipeline = &s.materials[6];
  rw::Material* earlierPipeline = &s.materials[7];
  // Elements of one array lie at rising addresses, so &pipelines[0] is below &pipelines[1] while
  // materials[6] is below materials[7]; the two orders disagree, so the expected order shows which
  // key is compared first.
  static int pipelines[2];
  laterPipeline->pipeline = &pipelines[1];
  earlierPipeline->pipeline = &pipelines[0];

  struct Case {
    const char* what;
    std::vector<rw::Material*> input;     // one triangle each, in this order
    std::vector<rw::Material*> expected;  // the meshes' Materials
  };
  const Case cases[] = {
      {"opaque before alpha 128", {half, opaque, half, opaque}, {opaque, half}},
      {"the null Material first", {opaque, nullptr, half}, {nullptr, opaque, half}},
      {"textures with alpha after opaque ones, by raster",
       {argb4444, rgba8888, rgb888, mippedArgb1555, opaque},
       {opaque, rgb888, rgba8888, mippedArgb1555, argb4444}},
      {"pipeline before Material address", {laterPipeline, earlierPipeline, opaque}, {opaque, earlierPipeline, laterPipeline}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<rw::MeshTriangle> tris;
    // Each triangle gets three new vertices, so no two triangles share a vertex.
    std::uint32_t v = 0;
    for (rw::Material* m : c.input) {
      tris.push_back({{v, v + 1, v + 2}, m});
      v += 3;
    }
    for (std::uint32_t flags : {kLists, kStrips}) {
      rw::MeshHeader* h = build(tris, flags);
      ASSERT_TRUE(h);
      // The header keeps the flags it was built with.
      EXPECT_EQ(h->flags, flags);
      ASSERT_EQ(h->meshCount, c.expected.size());
      std::int32_t total = 0;
      for (std::size_t i = 0; i < c.expected.size(); ++i) {
        const rw::Mesh& mesh = rw::mesh_records(h)[i];
        EXPECT_EQ(mesh.material, c.expected[i]) << "mesh " << i;
        total += mesh.indexCount;
        // mine counts the input triangles carrying this mesh's Material; a list holds three
        // indices per triangle, e.g. two opaque triangles give 6, while a strip's length depends
        // on its joins, so only lists are checked.
        const auto mine = static_cast<std::size_t>(std::count(c.input.begin(), c.input.end(), c.expected[i]));
        if (flags == kLists) {
          EXPECT_EQ(mesh.indexCount, static_cast<std::int32_t>(3 * mine));
        }
      }
      EXPECT_EQ(h->totalIndexCount, total);
    }
  }
}

TEST_P(MeshBuild, ListsTakeTrianglesInPassesThatShareNoVertex) {
  struct Case {
    const char* what;
    std::vector<Tri> input, expected;
  };
  // In the first case {2,3,4} shares vertex 2 with {0,1,2}, taken first, so it waits while {5,6,7}
  // joins the first pass; the next pass takes it.
  const Case cases[] = {
      {"the second waits for a pass", {{0, 1, 2}, {2, 3, 4}, {5, 6, 7}}, {{0, 1, 2}, {5, 6, 7}, {2, 3, 4}}},
      {"one blocked, two later ones free", {{0, 1, 2}, {1, 3, 4}, {5, 6, 7}, {3, 8, 9}},
       {{0, 1, 2}, {5, 6, 7}, {3, 8, 9}, {1, 3, 4}}},
      {"a fan takes one pass per triangle", {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
      {"blocked in the second pass by a second-pass triangle",
       {{0, 1, 2}, {0, 3, 4}, {1, 3, 5}, {6, 7, 8}},
       {{0, 1, 2}, {6, 7, 8}, {0, 3, 4}, {1, 3, 5}}},
      {"a repeated vertex marks once", {{0, 0, 1}, {2, 3, 4}, {1, 5, 6}}, {{0, 0, 1}, {2, 3, 4}, {1, 5, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint32_t> expected;
    // The expected triangles are flattened in order, three indices each, to compare with the
    // mesh's index list.
    for (const Tri& t : c.expected) expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(one_mesh(c.input, kLists), expected);
  }
}

TEST_P(MeshBuild, StripsOfFewTrianglesAndHowTheyJoin) {
  struct Case {
    const char* what;
    std::vector<Tri> input;
    std::vector<std::uint32_t> strip;
  };
  // Each expected strip decodes back to its input triangles; repeated indices only join strips.
  // E.g. in the last case a single 1 after 0, 1, 2 puts 1, 5, 6 at position 4, an even one, and
  // every triangle in between is degenerate.
  const Case cases[] = {
      {"one triangle keeps its order", {{4, 9, 2}}, {4, 9, 2}},
      {"the top of bucket 1 turned to its one shared edge", {{0, 1, 2}, {2, 1, 3}}, {3, 2, 1, 0}},
      {"triangles wound against each other are not neighbours", {{0, 1, 2}, {1, 2, 3}}, {0, 1, 2, 1, 1, 2, 3}},
      {"an odd strip takes no swap: the last triangle stays alone",
       {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}},
       {0, 1, 2, 2, 4, 4, 4, 2, 3, 1}},
      // Lone triangles: strips made from the last to the first, joined from the first.
      {"a strip beginning with the last index comes first, after one more",
       {{0, 1, 2}, {1, 3, 4}, {2, 5, 6}},
       {0, 1, 2, 2, 2, 5, 6, 6, 1, 1, 1, 3, 4}},
      {"of two such strips the earlier in the list", {{0, 1, 2}, {2, 3, 4}, {2, 5, 6}},
       {0, 1, 2, 2, 2, 3, 4, 4, 2, 2, 2, 5, 6}},
      {"then one beginning with the index before it", {{0, 1, 2}, {1, 5, 6}}, {0, 1, 2, 1, 1, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(one_mesh(c.input, kStrips), c.strip);
  }
}

TEST_P(MeshBuild, EveryBuildTakesTheNextSerialFromOneAfterEachStart) {
  const std::vector<rw::MeshTriangle> tris = {{{0, 1, 2}, nullptr}};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Serials count from 1 after each engine start, one per successful build.
    EXPECT_EQ(build(tris, kLists)->serial, 1);
    EXPECT_EQ(build(tris, kStrips)->serial, 2);
    // mesh_take_serial takes the next number itself, so the following build gets 4.
    EXPECT_EQ(rw::mesh_take_serial(), 3) << "the stream reader's meshes count too";
    EXPECT_EQ(build(tris, kLists)->serial, 4);
    // Meshes are destroyed before rw_term, the same order TearDown keeps.
    for (rw::MeshHeader* h : built_) rw::mesh_destroy(h);
    built_.clear();
    rw_term();
    // The engine is restarted by hand so the second run can check the counter starts over at 1;
    // window_ comes from the fixture.
    ASSERT_EQ(rw_engine_init(nullptr, nullptr, 1), 1);
    ASSERT_EQ(rw_engine_open(&window_), 1);
    ASSERT_EQ(rw_engine_start(0, nullptr), 1);
    // The width goes into the script again, as SetUp does after a start.
    rwtest_script()->meshIndexSize = GetParam();
  }
}

TEST_P(MeshBuild, RunningOutOfMemoryAnywhereLeavesNoMesh) {
  // The replacement allocator is a capture-less lambda converted to a plain function pointer, so
  // its budget and the saved functions must live in statics.
  static int allowed;
  static rw::MemoryFunctions real;
  real = rw::g_engine->memory;
  // Each allocation spends one unit of allowed; at zero every request gets null, so budget n lets
  // exactly the first n allocations succeed.
  rw::g_engine->memory.allocate = [](std::size_t n) -> void* { return allowed-- > 0 ? real.allocate(n) : nullptr; };
  // Two Materials, a grid of shared edges and a lone triangle: every stage runs.
  MaterialSet s;
  std::vector<rw::MeshTriangle> tris;
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      // Vertices run five to a row, 25 in all; both triangles of a quad share the edge a + 1, a +
      // 5 and take the same Material, alternating by (x + y) % 2.
      const std::uint32_t a = y * 5 + x;
      tris.push_back({{a, a + 5, a + 1}, &s.materials[(x + y) % 2]});
      tris.push_back({{a + 1, a + 5, a + 6}, &s.materials[(x + y) % 2]});
    }
  }
  // A null Material and vertices of its own give a third group and a triangle with no neighbour.
  tris.push_back({{40, 41, 42}, nullptr});
  for (std::uint32_t flags : {kLists, kStrips}) {
    SCOPED_TRACE(flags);
    int failures = 0;
    // The budget grows by one per try until a build succeeds, so the first, second, third and
    // later allocations of the build are refused in turn.
    for (int budget = 0;; ++budget) {
      allowed = budget;
      rw::MeshHeader* h = build(tris, flags);
      // The budget is lifted right after the build so the checks and anything else allocating
      // through the engine are not refused.
      allowed = 1 << 20;
      if (h) break;
      ++failures;
      // Every failed try must leave this error code for error_take.
      EXPECT_EQ(rw::error_take().code, static_cast<std::int32_t>(0x80000013u)) << "budget " << budget;
    }
    EXPECT_GE(failures, 3) << "the grouping, the working arrays and the mesh block can each fail";
  }
  // The real functions are put back before TearDown destroys the two kept meshes.
  rw::g_engine->memory = real;
  // Only the one successful build per flag value was kept.
  EXPECT_EQ(built_.size(), 2u);
  EXPECT_EQ(built_[0]->serial, 1) << "a failed build takes no serial number";
  EXPECT_EQ(built_[1]->serial, 2);
}

// Random meshes and grids: what the builders make must hold every input
// triangle exactly once, wound as given, in the one group of its Material.
struct Shape {
  const char* name;
  std::vector<rw::MeshTriangle> triangles;
};

// A grid of w x h quads, each split along a random diagonal.
std::vector<Tri> grid(std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  std::vector<Tri> out;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // a is the quad's top-left vertex in rows of w + 1, b is right of it, c below and d
      // below-right; both splits wind their two triangles the same way round, so the whole grid
      // faces one way.
      const std::uint32_t a = y * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
      if (rng() % 2) {
        out.push_back({a, c, b});
        out.push_back({b, c, d});
      } else {
        out.push_back({a, c, d});
        out.push_back({a, d, b});
      }
    }
  }
  return out;
}

std::vector<Shape> shapes(rw::Material* materials, int materialCount) {
  std::vector<Shape> out;
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 rng(seed);
    // A grid with holes, turned corners, some triangles wound backwards,
    // repeated triangles, an edge held by three triangles, shuffled, over
    // several Materials.
    std::vector<Tri> tris = grid(12 + seed, 9, rng);
    std::vector<Tri> kept;
    for (Tri t : tris) {
      // About one triangle in ten is dropped, leaving holes.
      if (rng() % 10 == 0) continue;
      // Rotating corners keeps the winding; the swap below, about one in eight, reverses it, and
      // about one in 25 is kept twice.
      std::rotate(t.begin(), t.begin() + rng() % 3, t.end());
      if (rng() % 8 == 0) std::swap(t[1], t[2]);
      kept.push_back(t);
      if (rng() % 25 == 0) kept.push_back(t);
    }
    // The first quad holds edge 0–1 in either split unless dropped, so these two add more
    // triangles on that edge, one wound each way.
    kept.push_back({0, 1, 500});
    kept.push_back({1, 0, 501});
    std::shuffle(kept.begin(), kept.end(), rng);
    Shape shape{"random grid", {}};
    for (const Tri& t : kept) {
      // m equal to materialCount means a null Material, so each random grid spreads over
      // materialCount Materials plus null.
      const auto m = static_cast<int>(rng() % static_cast<std::uint32_t>(materialCount + 1));
      shape.triangles.push_back({{t[0], t[1], t[2]}, m == materialCount ? nullptr : &materials[m]});
    }
    out.push_back(shape);

    // Random triangles over few vertices: many shared vertices and edges.
    Shape soup{"random soup", {}};
    for (int i = 0; i < 300; ++i) {
      Tri t{};
      do {
        // 40 vertices under 300 triangles force many shared vertices and edges; the loop redraws
        // until the three corners differ.
        for (auto& v : t) v = rng() % 40;
      } while (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]);
      soup.triangles.push_back({{t[0], t[1], t[2]}, &materials[rng() % 2]});
    }
    out.push_back(soup);
  }
  // A separate generator seeded with 7 makes the regular grid the same every run.
  std::mt19937 rng(7);
  Shape whole{"regular grid", {}};
  for (const Tri& t : grid(40, 30, rng)) whole.triangles.push_back({{t[0], t[1], t[2]}, &materials[0]});
  out.push_back(whole);
  return out;
}

// Per Material, the triangles the mesh should hold and the ones it holds.
using TriangleSets = std::map<const rw::Material*, std::vector<Tri>>;

TEST_P(MeshBuild, StripsHoldEveryTriangleOnceWithItsWindingInItsMaterialsGroup) {
  MaterialSet s;
  for (const Shape& shape : shapes(s.materials, 3)) {
    SCOPED_TRACE(shape.name);
    TriangleSets want, got;
    for (const auto& t : shape.triangles) {
      // want holds each input triangle's canonical form under its Material, duplicates included.
      want[t.material].push_back(canonical({t.vertices[0], t.vertices[1], t.vertices[2]}));
    }
    rw::MeshHeader* h = build(shape.triangles, kStrips);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->flags, kStrips);
    // One mesh per distinct Material, null counted as one.
    ASSERT_EQ(h->meshCount, want.size());
    std::int32_t total = 0;
    for (std::int32_t i = 0; i < h->meshCount; ++i) {
      const rw::Mesh& mesh = rw::mesh_records(h)[i];
      // got fills as meshes are read, so a Material seen a second time fails here.
      EXPECT_EQ(got.count(mesh.material), 0u) << "one group per Material";
      auto& tris = got[mesh.material];
      for (const Tri& t : decode_strip(indices_of(mesh))) tris.push_back(canonical(t));
      total += mesh.indexCount;
    }
    EXPECT_EQ(h->totalIndexCount, total);
    // Sorting both sides lets the comparison count duplicates and winding while ignoring order.
    for (auto* sets : {&want, &got}) {
      for (auto& [m, tris] : *sets) std::sort(tris.begin(), tris.end());
    }
    EXPECT_EQ(got, want);
    if (std::string(shape.name) == "regular grid") {
      // Strips that found their neighbours: one triangle alone in a strip
      // costs at least four indices once joined.
      EXPECT_LT(total, 2 * static_cast<std::int32_t>(shape.triangles.size()));
    }
  }
}

// The passes walked literally: each pass marks afresh and takes every
// remaining triangle none of whose vertices it has marked.
std::vector<Tri> passes_walked(std::vector<Tri> remaining) {
  std::uint32_t most = 0;
  // most is the largest vertex index and sizes the marks.
  for (const Tri& t : remaining) most = std::max({most, t[0], t[1], t[2]});
  std::vector<Tri> out;
  while (!remaining.empty()) {
    // Marks start empty each pass, so a triangle blocked in one pass can be taken in the next.
    std::vector<bool> marked(most + 1, false);
    std::vector<Tri> later;
    for (const Tri& t : remaining) {
      if (marked[t[0]] || marked[t[1]] || marked[t[2]]) {
        later.push_back(t);
        continue;
      }
      out.push_back(t);
      // Only taken triangles set marks; a waiting one marks nothing, which is why {3,8,9} in the
      // second list case goes in the first pass.
      for (std::uint32_t v : t) marked[v] = true;
    }
    remaining = later;
  }
  return out;
}

TEST_P(MeshBuild, ListsMatchThePassesWalkedLiterallyInEveryGroup) {
  MaterialSet s;
  for (const Shape& shape : shapes(s.materials, 3)) {
    SCOPED_TRACE(shape.name);
    std::map<const rw::Material*, std::vector<Tri>> inOrder;
    // inOrder keeps each Material's triangles in input order with their corners as given, the
    // order the passes walk.
    for (const auto& t : shape.triangles) inOrder[t.material].push_back({t.vertices[0], t.vertices[1], t.vertices[2]});
    rw::MeshHeader* h = build(shape.triangles, kLists);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->meshCount, inOrder.size());
    // Lists take three indices per triangle, none added or dropped.
    EXPECT_EQ(h->totalIndexCount, static_cast<std::int32_t>(3 * shape.triangles.size()));
    for (std::int32_t i = 0; i < h->meshCount; ++i) {
      const rw::Mesh& mesh = rw::mesh_records(h)[i];
      ASSERT_EQ(inOrder.count(mesh.material), 1u);
      const std::vector<std::uint32_t> indices = indices_of(mesh);
      std::vector<Tri> tris;
      // List indices are read back three at a time with no turning.
      for (std::size_t k = 0; k + 2 < indices.size(); k += 3) tris.push_back({indices[k], indices[k + 1], indices[k + 2]});
      EXPECT_EQ(tris, passes_walked(inOrder[mesh.material]));
      // The index multiset, each triangle in its own corner order.
      auto sortedGot = tris, sortedWant = inOrder[mesh.material];
      std::sort(sortedGot.begin(), sortedGot.end());
      std::sort(sortedWant.begin(), sortedWant.end());
      EXPECT_EQ(sortedGot, sortedWant);
      // Erasing after the check means a second mesh for the same Material fails the count assert.
      inOrder.erase(mesh.material);
    }
  }
}

TEST_P(MeshBuild, NoTrianglesGiveTheSharedEmptyMesh) {
  for (std::uint32_t flags : {kLists, kStrips}) {
    // Called directly rather than through build(), so the shared mesh is never kept for TearDown.
    rw::MeshHeader* h = rw::mesh_build(nullptr, 0, flags);
    EXPECT_EQ(h, rw::mesh_empty());
    EXPECT_EQ(h->meshCount, 0);
    rw::mesh_destroy(h);  // left alone
  }
  // Neither empty build took a serial, so the first number is still 1.
  EXPECT_EQ(rw::mesh_take_serial(), 1);
}

}  // namespace
