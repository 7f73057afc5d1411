// Collision data and triangle tests: the segment and sphere tests on known
// triangles, tree walks against testing every triangle, the 0x11D chunk byte
// for byte, and hostile trees that must be refused and walked safely.
#include "scene/collision.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "geometry/stream.h"
#include "testing/collision_builder.h"
#include "testing/engine_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using rw::V3d;

const V3d kUnitTriangle[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

// Segments are given by their two ends and passed on as start and delta, the same way
// collision_query_line passes them.
TEST(CollisionLineTriangle, SegmentsAgainstTheUnitTriangle) {
  struct Case {
    const char* name;
    V3d start, end;
    bool hit;
    float distance;
  };
  // Each distance is the fraction of the segment where it crosses the plane: from z = 1 to z = -1,
  // the plane z = 0 lies halfway, so 0.5. In the edge cases det is 2 and the tolerance is 2e-5,
  // while u is twice the start's x. So -0.000004 gives u = -8e-6, which is inside, and -0.00002
  // gives -4e-5, which is outside. Slanted: from (0, 0, 2) to (0.5, 0.5, -2), the crossing is
  // halfway, at (0.25, 0.25, 0).
  const Case cases[] = {
      {"through the middle", {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, true, 0.5f},
      {"from behind", {0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, false, 0},
      {"ends on the triangle", {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0}, true, 1.0f},
      {"stops short", {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0.01f}, false, 0},
      {"outside the edge within tolerance", {-0.000004f, 0.2f, 1}, {-0.000004f, 0.2f, -1}, true, 0.5f},
      {"outside the edge beyond tolerance", {-0.00002f, 0.2f, 1}, {-0.00002f, 0.2f, -1}, false, 0},
      {"beyond the hypotenuse", {0.6f, 0.6f, 1}, {0.6f, 0.6f, -1}, false, 0},
      {"parallel in the plane", {-1, 0.2f, 0}, {2, 0.2f, 0}, false, 0},
      {"slanted", {0, 0, 2}, {0.5f, 0.5f, -2}, true, 0.5f},
  };
  for (const auto& c : cases) {
    // Starts at a value the test never expects, so a hit that left distance unwritten would show
    // up.
    float distance = -7;
    V3d normal{};
    const bool hit = rw::collision_line_triangle(c.start, rw::sub(c.end, c.start), kUnitTriangle[0], kUnitTriangle[1],
                                                 kUnitTriangle[2], &distance, &normal);
    EXPECT_EQ(hit, c.hit) << c.name;
    // Distance and normal are compared only when both sides agree on a hit; any disagreement has
    // already failed the check above.
    if (!hit || !c.hit) continue;
    EXPECT_NEAR(distance, c.distance, 1e-6) << c.name;
    // The normal is scaled by table_rsqrt, so its z is only near 1. Its x and y stay exactly 0,
    // because the cross product of the two axis edges has no x or y part.
    EXPECT_NEAR(normal.z, 1.0f, 1e-3) << c.name;
    EXPECT_EQ(normal.x, 0.0f) << c.name;
    EXPECT_EQ(normal.y, 0.0f) << c.name;
  }
}

TEST(CollisionSphereTriangle, SpheresAgainstTheUnitTriangle) {
  struct Case {
    const char* name;
    V3d centre;
    float radius;
    bool hit;
    float distance;
  };
  // The distance is -D / r, where D is dot(n, v0 - centre). Above: D = -0.25 and r = 0.5 give 0.5.
  // At (-0.3, -0.3, 0) the nearest vertex is 0.18 away squared, against r² = 0.16. Its dot
  // products with the other two corners are both 0.48, above 0.18, so the nearest-vertex check
  // refuses the sphere. The hypotenuse lies 0.6 / √2 ≈ 0.424 from (0.8, 0.8), which falls between
  // the radii 0.4 and 0.45.
  const Case cases[] = {
      {"above", {0.2f, 0.2f, 0.25f}, 0.5f, true, 0.5f},
      {"below", {0.2f, 0.2f, -0.25f}, 0.5f, true, -0.5f},
      {"far away", {3, 3, 0.1f}, 0.5f, false, 0},
      {"beyond the plane's reach", {0.2f, 0.2f, 0.6f}, 0.5f, false, 0},
      {"holds a vertex", {-0.25f, -0.25f, 0}, 0.4f, true, 0},
      {"near a vertex, out of reach", {-0.3f, -0.3f, 0}, 0.4f, false, 0},
      {"crosses an edge", {0.5f, -0.3f, 0}, 0.35f, true, 0},
      {"short of an edge", {0.5f, -0.3f, 0}, 0.25f, false, 0},
      {"crosses the hypotenuse", {0.8f, 0.8f, 0}, 0.45f, true, 0},
      {"short of the hypotenuse", {0.8f, 0.8f, 0}, 0.4f, false, 0},
  };
  for (const auto& c : cases) {
    float distance = -7;
    V3d normal{};
    const bool hit = rw::collision_sphere_triangle(c.centre, c.radius, kUnitTriangle[0], kUnitTriangle[1],
                                                   kUnitTriangle[2], &distance, &normal);
    EXPECT_EQ(hit, c.hit) << c.name;
    if (!hit || !c.hit) continue;
    // Looser than the segment test, because the normal and hence D come from table_rsqrt.
    EXPECT_NEAR(distance, c.distance, 1e-3) << c.name;
    EXPECT_NEAR(normal.z, 1.0f, 1e-3) << c.name;
  }
}

TEST(CollisionSphereTriangle, PointSphereOnAVertexHasDistanceZero) {
  // Tilted so that no axis has the whole triangle on one side of the point.
  float distance = -7;
  V3d normal{};
  // The centre sits on v0, so its squared distance of 0 is at most r² = 0. That skips the vertex
  // and edge checks entirely.
  ASSERT_TRUE(rw::collision_sphere_triangle({0, 0, 0}, 0.0f, {0, 0, 0}, {1, -1, 1}, {-1, 2, -1}, &distance, &normal));
  // The zero comes from the r > 0 branch: with r = 0 and D = 0, -D / r would be NaN instead.
  EXPECT_EQ(distance, 0.0f);
}

TEST(CollisionMorph, InterpolatesBetweenTargets) {
  const V3d start[2] = {{0, 0, 0}, {1, 2, 3}};
  const V3d end[2] = {{4, 0, -8}, {1, 0, 3}};
  struct Case {
    float f;
    V3d expected[2];
  };
  const Case cases[] = {
      {0.0f, {{0, 0, 0}, {1, 2, 3}}},
      {1.0f, {{4, 0, -8}, {1, 0, 3}}},
      {0.25f, {{1, 0, -2}, {1, 1.5f, 3}}},
  };
  for (const auto& c : cases) {
    V3d out[2];
    // At f = 0.25, the second point's y moves from 2 by a quarter of -2, giving 1.5. At f = 0 and
    // f = 1 the targets themselves must come out.
    rw::collision_interpolate_positions(out, start, end, 2, c.f);
    for (int i = 0; i < 2; ++i) {
      EXPECT_FLOAT_EQ(out[i].x, c.expected[i].x) << c.f;
      EXPECT_FLOAT_EQ(out[i].y, c.expected[i].y) << c.f;
      EXPECT_FLOAT_EQ(out[i].z, c.expected[i].z) << c.f;
    }
  }
}

// Hits as the query reports them: (triangle index, distance).
struct Hits {
  // Reports in the order the query made them. records keeps each full hit alongside, vertex
  // pointers included.
  std::vector<std::pair<std::int32_t, float>> list;
  std::vector<rw::CollisionTriangle> records;
  // Negative keeps every hit; a positive n ends the query after the nth report.
  int stopAfter = -1;
  static bool keep(const rw::CollisionTriangle* t, float distance, void* data) {
    auto* self = static_cast<Hits*>(data);
    self->list.emplace_back(t->index, distance);
    self->records.push_back(*t);
    // With stopAfter = 1, the first hit makes the size 1, 1 < 1 is false, and the query ends.
    return self->stopAfter < 0 || static_cast<int>(self->list.size()) < self->stopAfter;
  }
  // Order-free, because a tree walk reaches triangles in its own order. Duplicates merge here, so
  // callers compare list sizes as well.
  std::set<std::pair<std::int32_t, float>> set() const { return {list.begin(), list.end()}; }
};

// Each triangle gets three vertices of its own. mesh() points into the vectors, so the soup must
// not grow while a mesh taken from it is in use.
struct Soup {
  std::vector<V3d> positions;
  std::vector<rw::Triangle> triangles;
  rw::CollisionMesh mesh() const {
    return {triangles.data(), static_cast<std::int32_t>(triangles.size()), positions.data(),
            static_cast<std::int32_t>(positions.size())};
  }
  void add(V3d a, V3d b, V3d c) {
    // Vertex indices are 16 bits, so these casts hold only while the soup stays under 65536
    // positions.
    const auto base = static_cast<std::uint16_t>(positions.size());
    positions.insert(positions.end(), {a, b, c});
    triangles.push_back({{base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2)}, -1});
  }
};

class CollisionQuery : public rwtest::StartedEngine {};

// The triangles lie at z = 0 and z = 0.5. The segment from z = 1 to z = -1 meets them at fractions
// 0.5 and (1 - 0.5) / 2 = 0.25.
TEST_F(CollisionQuery, SegmentThroughTwoParallelTrianglesReportsBoth) {
  Soup soup;
  soup.add({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  soup.add({0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f});
  Hits hits;
  ASSERT_TRUE(rw::collision_query_line(soup.mesh(), {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, nullptr, Hits::keep, &hits));
  ASSERT_EQ(hits.list.size(), 2u);
  // Index order without a tree; the nearer triangle is the second.
  EXPECT_EQ(hits.list[0].first, 0);
  EXPECT_NEAR(hits.list[0].second, 0.5f, 1e-6);
  EXPECT_EQ(hits.list[1].first, 1);
  EXPECT_NEAR(hits.list[1].second, 0.25f, 1e-6);
  const rw::CollisionTriangle& t = hits.records[1];
  EXPECT_EQ(t.vertices[0], &soup.positions[3]);
  EXPECT_EQ(t.vertices[1], &soup.positions[4]);
  EXPECT_EQ(t.vertices[2], &soup.positions[5]);
  // point is the triangle's first vertex, not the crossing point, so it carries z = 0.5.
  EXPECT_EQ(t.point.z, 0.5f);
  EXPECT_NEAR(t.normal.z, 1.0f, 1e-3);
  EXPECT_EQ(t.distance, hits.list[1].second);

  // A caller keeping the smallest distance gets the nearer one, with or
  // without a tree; a false answer ends the query.
  rw::CollisionData* tree = rwtest::build_collision_tree(soup.mesh(), {.leafSize = 1});
  // Once without a tree and once with it; the smallest distance kept must be 0.25 both times.
  for (const rw::CollisionData* d : {static_cast<rw::CollisionData*>(nullptr), tree}) {
    float nearest = 2;
    auto keepNearest = [](const rw::CollisionTriangle*, float distance, void* data) {
      auto* n = static_cast<float*>(data);
      *n = distance < *n ? distance : *n;
      return true;
    };
    EXPECT_TRUE(rw::collision_query_line(soup.mesh(), {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, d, keepNearest, &nearest));
    EXPECT_NEAR(nearest, 0.25f, 1e-6);
  }
  rw::collision_data_release(tree);
  Hits first;
  // Ends after the first hit, so the query returns false with a single report.
  first.stopAfter = 1;
  EXPECT_FALSE(rw::collision_query_line(soup.mesh(), {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, nullptr, Hits::keep, &first));
  EXPECT_EQ(first.list.size(), 1u);
}

TEST_F(CollisionQuery, TrianglesNamingMissingVerticesArePassedOver) {
  Soup soup;
  soup.add({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  soup.add({0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f});
  // Built while triangle 0 is whole, so after the change below the walk still leads to triangle 0.
  rw::CollisionData* built = rwtest::build_collision_tree(soup.mesh(), {.leafSize = 1});
  soup.triangles[0].vertIndex[2] = 6;  // one past the positions
  for (bool withTree : {false, true}) {
    rw::CollisionData* tree = withTree ? built : nullptr;
    Hits line, sphere;
    EXPECT_TRUE(rw::collision_query_line(soup.mesh(), {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, tree, Hits::keep, &line));
    EXPECT_TRUE(rw::collision_query_sphere(soup.mesh(), {{0.2f, 0.2f, 0.2f}, 1}, tree, Hits::keep, &sphere));
    // Triangle 0 is passed over rather than reported, and both queries still end normally. The
    // sphere of radius 1 would otherwise reach both triangles.
    EXPECT_EQ(line.set(), (std::set<std::pair<std::int32_t, float>>{{1, 0.25f}})) << withTree;
    ASSERT_EQ(sphere.list.size(), 1u) << withTree;
    EXPECT_EQ(sphere.list[0].first, 1);
  }
  rw::collision_data_release(built);
}

// Random small triangles in a cube, facing every way.
Soup random_soup(std::uint32_t seed, int count) {
  // A fixed seed, so any failing case can be run again exactly.
  std::mt19937 rng(seed);
  // Centres fill a 100-unit cube, and each corner lies within 6 per axis of its centre. The random
  // winding leaves some triangles facing away from any given segment.
  std::uniform_real_distribution<float> place(0, 100), offset(-6, 6);
  Soup soup;
  for (int i = 0; i < count; ++i) {
    const V3d c{place(rng), place(rng), place(rng)};
    soup.add(rw::add(c, {offset(rng), offset(rng), offset(rng)}), rw::add(c, {offset(rng), offset(rng), offset(rng)}),
             rw::add(c, {offset(rng), offset(rng), offset(rng)}));
  }
  return soup;
}

// The tree must lead to exactly the hits that testing every triangle finds.
TEST_F(CollisionQuery, TreeWalksFindWhatTestingEveryTriangleFinds) {
  struct Case {
    std::uint32_t seed;
    int triangles;
    rwtest::CollisionBuildOptions build;
  };
  // A pad of 3 makes sibling regions overlap, so the segment walk hands whole pieces to both
  // children. Seed 4, with one triangle, makes the root a leaf, which takes the cursor's other
  // root path.
  const Case cases[] = {
      {1, 3000, {.leafSize = 4, .pad = 0.0f}},
      {2, 2000, {.leafSize = 1, .pad = 0.0f}},
      {3, 1500, {.leafSize = 8, .pad = 3.0f}},  // regions overlap
      {4, 1, {.leafSize = 4, .pad = 0.0f}},     // the root is a leaf
  };
  for (const auto& c : cases) {
    const Soup soup = random_soup(c.seed, c.triangles);
    rw::CollisionData* tree = rwtest::build_collision_tree(soup.mesh(), c.build);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(rw::collision_data_valid(tree, c.triangles));
    // A stream of its own, seeded apart from the soup's.
    std::mt19937 rng(c.seed * 7919);
    // Query points range 10 beyond the cube on every side, so some segments start or end outside
    // all regions.
    std::uniform_real_distribution<float> place(-10, 110), length(0, 100), radius(0, 12);
    std::uniform_int_distribution<int> flat(0, 3);
    int lineHits = 0, sphereHits = 0;
    for (int q = 0; q < 400; ++q) {
      const V3d start{place(rng), place(rng), place(rng)};
      V3d end{place(rng), place(rng), place(rng)};
      end = rw::add(start, rw::scale(rw::sub(end, start), length(rng) / 100));
      // Some segments run parallel to an axis plane: no change on that axis.
      switch (flat(rng)) {
        case 0: end.x = start.x; break;
        case 1: end.y = start.y; break;
        case 2: end.z = start.z; break;
        default: break;
      }
      Hits all, walked;
      ASSERT_TRUE(rw::collision_query_line(soup.mesh(), start, end, nullptr, Hits::keep, &all));
      ASSERT_TRUE(rw::collision_query_line(soup.mesh(), start, end, tree, Hits::keep, &walked));
      EXPECT_EQ(walked.set(), all.set()) << "segment " << q << " seed " << c.seed;
      // Equal sets alone would miss a triangle reported twice, as overlapping regions could cause;
      // the equal sizes catch it.
      EXPECT_EQ(walked.list.size(), all.list.size());
      lineHits += static_cast<int>(all.list.size());

      const rw::Sphere sphere{{place(rng), place(rng), place(rng)}, radius(rng)};
      Hits allS, walkedS;
      ASSERT_TRUE(rw::collision_query_sphere(soup.mesh(), sphere, nullptr, Hits::keep, &allS));
      ASSERT_TRUE(rw::collision_query_sphere(soup.mesh(), sphere, tree, Hits::keep, &walkedS));
      EXPECT_EQ(walkedS.set(), allS.set()) << "sphere " << q << " seed " << c.seed;
      EXPECT_EQ(walkedS.list.size(), allS.list.size());
      sphereHits += static_cast<int>(allS.list.size());
    }
    // The comparison means something only when there were hits to find.
    if (c.triangles > 1) {
      EXPECT_GT(lineHits, 50) << c.seed;
      EXPECT_GT(sphereHits, 50) << c.seed;
    }
    rw::collision_data_release(tree);
  }
}

// --- The 0x11D chunk ---------------------------------------------------------

// Chunk content spelled out word by word.
struct Content {
  // n is the leaf count and m the map length. The layout is n, m, the branches (n - 1 of them in a
  // valid tree) at four words each, n leaf words, then m map words, all copied in the machine's
  // byte order.
  std::int32_t n = 0, m = 0;
  std::vector<std::array<std::uint32_t, 4>> branches;
  std::vector<std::uint32_t> leaves;
  std::vector<std::int32_t> map;
  Bytes bytes() const {
    std::vector<std::uint32_t> w = {static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(m)};
    for (const auto& b : branches) w.insert(w.end(), b.begin(), b.end());
    w.insert(w.end(), leaves.begin(), leaves.end());
    for (std::int32_t e : map) w.push_back(static_cast<std::uint32_t>(e));
    Bytes out(w.size() * 4);
    std::memcpy(out.data(), w.data(), out.size());
    return out;
  }
};

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
std::array<std::uint32_t, 4> branch(std::uint32_t axis, std::uint32_t lt, std::uint32_t rt, std::uint32_t li,
                                    std::uint32_t ri, float l = 0.5f, float r = 0.5f) {
  // The first word packs axis above the left and right child types, the second the left and right
  // indices, then come both limits as raw float bits. Axis is 0, 4 or 8, since the walk divides it
  // by 4 to get x, y or z.
  return {axis << 16 | lt << 8 | rt, li << 16 | ri, bits(l), bits(r)};
}
// count in the high half, the first map entry in the low half.
std::uint32_t leaf(std::uint32_t count, std::uint32_t first) { return count << 16 | first; }

// A valid tree over four triangles: a root splitting x, a branch splitting y.
Content small_tree() {
  Content c;
  c.n = 3;
  c.m = 4;
  // The root splits x with left limit 0.5 and right limit 0.25, so leaf 0 covers x < 0.5 and
  // branch 1 covers x >= 0.25; the two overlap. Branch 1 splits y with limits 2 and -1. Child type
  // 1 is a leaf and 2 a branch.
  c.branches = {branch(0, 1, 2, 0, 1, 0.5f, 0.25f), branch(4, 1, 1, 1, 2, 2.0f, -1.0f)};
  // The leaves cover map entries [0, 1), [1, 3) and [3, 4): that is, triangle 3; triangles 0 and
  // 2; and triangle 1.
  c.leaves = {leaf(1, 0), leaf(2, 1), leaf(1, 3)};
  c.map = {3, 0, 2, 1};
  return c;
}

class CollisionChunk : public rwtest::StartedEngine {
 protected:
  template <class F>
  Bytes written(F&& write) {
    // A write stream on a growing memory buffer. Closing it hands over the buffer, which is copied
    // out and then freed.
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
    EXPECT_TRUE(write(s));
    RwMemoryBlock out{};
    EXPECT_EQ(rw::stream_close(s, &out), 1);
    Bytes b(out.start, out.start + out.length);
    rw_free(out.start);
    return b;
  }
  // Reads the bytes as chunk content of the length they have.
  bool read(Bytes bytes, std::int32_t triangleCount, rw::CollisionData** out, bool check = true) {
    RwMemoryBlock block{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
    const auto length = static_cast<std::int32_t>(bytes.size());
    // check picks between the full read, which also tests the tree against triangleCount, and the
    // bare decode, which checks only the layout.
    const bool ok = check ? rw::collision_data_read(s, length, triangleCount, out)
                          : rw::collision_data_decode(s, length, out);
    rw::stream_close(s, nullptr);
    return ok;
  }
  Bytes write(const rw::CollisionData* d) {
    return written([&](rw::Stream* s) { return rw::collision_data_write(s, d) != nullptr; });
  }
};

TEST_F(CollisionChunk, SmallTreeReadsIntoTheBlockAndWritesBackByteForByte) {
  const Bytes bytes = small_tree().bytes();
  // Two header words, two 16-byte branches and three leaf words make 20 × 3 - 8 = 52 bytes. The
  // four map words add 16, for 68.
  ASSERT_EQ(bytes.size(), 20u * 3 - 8 + 4 * 4);
  rw::CollisionData* d = nullptr;
  ASSERT_TRUE(read(bytes, 4, &d));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->flags, 1);
  EXPECT_EQ(d->numTriangles, 4);
  EXPECT_EQ(d->tree->numLeaves, 3);
  const rw::CollisionBranch& b = d->tree->branches[1];
  EXPECT_EQ(b.axis, 4);
  EXPECT_EQ(b.leftType, 1);
  EXPECT_EQ(b.rightType, 1);
  EXPECT_EQ(b.leftIndex, 1);
  EXPECT_EQ(b.rightIndex, 2);
  EXPECT_EQ(b.leftLimit, 2.0f);
  EXPECT_EQ(b.rightLimit, -1.0f);
  EXPECT_EQ(d->tree->leaves[1].count, 2);
  EXPECT_EQ(d->tree->leaves[1].first, 1);
  EXPECT_EQ(d->triangleMap[0], 3);
  // One block: the tree and the map lie inside it, after the record.
  const auto* base = reinterpret_cast<const std::uint8_t*>(d);
  EXPECT_GT(reinterpret_cast<const std::uint8_t*>(d->tree), base);
  EXPECT_GT(reinterpret_cast<const std::uint8_t*>(d->triangleMap), reinterpret_cast<const std::uint8_t*>(d->tree));
  // The size counts content only, without a chunk header, so it equals the byte count that was
  // read.
  EXPECT_EQ(rw::collision_data_size(d), static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(write(d), bytes);
  rw::collision_data_release(d);
}

TEST_F(CollisionChunk, BuiltTreeRoundTripsByteIdentical) {
  const Soup soup = random_soup(11, 700);
  rw::CollisionData* built = rwtest::build_collision_tree(soup.mesh(), {.leafSize = 3});
  const Bytes first = write(built);
  ASSERT_EQ(static_cast<std::int32_t>(first.size()), rw::collision_data_size(built));
  rw::CollisionData* back = nullptr;
  ASSERT_TRUE(read(first, 700, &back));
  EXPECT_EQ(write(back), first);
  rw::collision_data_release(built);
  rw::collision_data_release(back);
}

TEST_F(CollisionChunk, MapEntriesKeepTheirLow16Bits) {
  Content c = small_tree();
  // Map words are 32 bits in the chunk but 16 bits in memory, so 0x10003 keeps 3.
  c.map = {0x10003, 0, 2, 1};
  rw::CollisionData* d = nullptr;
  ASSERT_TRUE(read(c.bytes(), 4, &d));
  EXPECT_EQ(d->triangleMap[0], 3);
  rw::collision_data_release(d);
}

TEST_F(CollisionChunk, EmptyContentReadsNothingAndNoDataWritesNothing) {
  // Not null beforehand, so the test sees the read set it to null.
  rw::CollisionData* d = reinterpret_cast<rw::CollisionData*>(this);
  EXPECT_TRUE(read({}, 4, &d));
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(rw::collision_data_size(nullptr), 0);
  // No data writes no bytes at all, not even a header.
  EXPECT_TRUE(write(nullptr).empty());
}

// Hostile content: refused at read with nothing kept, and, taken unchecked,
// still walked without reading outside the tree or overrunning the pending list.
TEST_F(CollisionChunk, HostileTreesAreRefusedAndWalkedSafely) {
  auto with = [](auto change) {
    // small_tree with one change applied, so each case differs from a valid tree in exactly one
    // place.
    Content c = small_tree();
    change(c);
    return c.bytes();
  };
  // Forty branches down the left: every level keeps its right leaf pending.
  auto leftChain = [](int depth) {
    Content c;
    c.n = depth + 1;
    c.m = c.n;
    for (int i = 0; i < depth; ++i) {
      const bool last = i == depth - 1;
      // Branch i goes left to branch i + 1 (the last branch to leaf depth) and right to leaf i.
      // Limits of ±1e30 keep every query on both sides, so each level pushes one pending entry.
      c.branches.push_back(branch(0, last ? 1 : 2, 1, last ? depth : i + 1, i, 1e30f, -1e30f));
    }
    for (int i = 0; i <= depth; ++i) {
      c.leaves.push_back(leaf(1, static_cast<std::uint32_t>(i)));
      c.map.push_back(i % 4);
    }
    return c.bytes();
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool decodes;     // the layout is consistent; only the tree is wrong
    bool walkIntact;  // an unchecked walk still ends normally
  };
  const Case cases[] = {
      {"no leaves", Content{0, 0, {}, {}, {}}.bytes(), false, false},
      {"no leaves but a map", Content{0, 2, {}, {}, {0, 1}}.bytes(), false, false},
      {"negative leaf count", Content{-1, 0, {}, {}, {}}.bytes(), false, false},
      {"map longer than the chunk", with([](Content& c) { c.m = 9; }), false, false},
      {"leaf count beyond 16 bits", Content{70000, 0, {}, {}, {}}.bytes(), false, false},
      {"leaf index outside", with([](Content& c) { c.branches[1] = branch(4, 1, 1, 1, 7); }), true, false},
      {"branch index outside", with([](Content& c) { c.branches[0] = branch(0, 1, 2, 0, 2); }), true, false},
      {"unknown child type", with([](Content& c) { c.branches[0] = branch(0, 3, 2, 0, 1); }), true, false},
      {"unknown axis", with([](Content& c) { c.branches[0] = branch(12, 1, 2, 0, 1); }), true, false},
      {"leaf range past the map", with([](Content& c) { c.leaves[2] = leaf(3, 2); }), true, false},
      {"map names a missing triangle", with([](Content& c) { c.map[1] = 4; }), true, true},
      {"child points back up", with([](Content& c) { c.branches[1] = branch(4, 1, 2, 1, 0, 2.0f, -1.0f); }), true,
       false},
      {"branch is its own child", with([](Content& c) { c.branches[0] = branch(0, 2, 2, 0, 1, 9.0f, -9.0f); }), true,
       false},
      {"leaf reached twice", with([](Content& c) { c.branches[1] = branch(4, 1, 1, 1, 1); }), true, true},
      {"branches only reach each other",
       [] {
         // Branch 0 reaches only leaves 0 and 1. Branches 1 and 2 name each other, but no path
         // from the root reaches them, so the walk ends normally even though the full read refuses
         // the tree.
         Content c;
         c.n = 4;
         c.m = 4;
         c.branches = {branch(0, 1, 1, 0, 1), branch(0, 2, 1, 2, 2), branch(0, 2, 1, 1, 3)};
         c.leaves = {leaf(1, 0), leaf(1, 1), leaf(1, 2), leaf(1, 3)};
         c.map = {0, 1, 2, 3};
         return c.bytes();
       }(),
       true, true},
      {"deeper than the pending list", leftChain(40), true, false},
  };
  Soup soup;
  // Four copies of one large triangle at z = 0, facing up. Every map entry from 0 to 3 therefore
  // names a triangle the queries reach.
  for (int i = 0; i < 4; ++i) soup.add({-10, -10, 0}, {30, -10, 0}, {-10, 30, 0});
  for (const auto& c : cases) {
    // Clears any earlier error, so the check below sees only this read's error.
    rw::error_take();
    rw::CollisionData* d = reinterpret_cast<rw::CollisionData*>(this);
    EXPECT_FALSE(read(c.bytes, 4, &d)) << c.name;
    EXPECT_EQ(d, nullptr) << c.name;
    // A refusal leaves an error behind as well as a null result.
    EXPECT_NE(rw::error_take().code, rw::kErrNone) << c.name;

    // The bare decode succeeds exactly for the cases marked decodes. Where it fails, nothing is
    // kept and the walks are skipped.
    ASSERT_EQ(read(c.bytes, 4, &d, false), c.decodes) << c.name;
    if (!d) continue;
    Hits line, sphere;
    // The segment descends through the origin from far above, and the sphere covers everything, so
    // every leaf the walk can reach gets tested.
    const bool lineEnded = rw::collision_query_line(soup.mesh(), {-1e6f, -1e6f, 1e6f}, {1e6f, 1e6f, -1e6f}, d, Hits::keep, &line);
    const bool sphereEnded = rw::collision_query_sphere(soup.mesh(), {{0, 0, 0}, 1e6f}, d, Hits::keep, &sphere);
    // A corrupt tree makes both queries return false, and run_query leaves kErrInvalidValue set.
    EXPECT_EQ(lineEnded, c.walkIntact) << c.name;
    EXPECT_EQ(sphereEnded, c.walkIntact) << c.name;
    if (!c.walkIntact) {
      EXPECT_EQ(rw::error_take().code, rw::kErrInvalidValue) << c.name;
    }
    // Reported hits still name only real triangles, because vertices_of passes over map entry 4.
    for (const auto& h : line.list) EXPECT_LT(h.first, 4) << c.name;
    rw::collision_data_release(d);
  }
  // The chain at the list's own depth is accepted and walked whole.
  rw::CollisionData* d = nullptr;
  // At a depth of kCollisionPendingMax the list fills exactly: one push per branch, with the check
  // made before each push. The sphere then reaches all depth + 1 leaves, one report each.
  ASSERT_TRUE(read(leftChain(rw::kCollisionPendingMax), 4, &d));
  Hits sphere;
  EXPECT_TRUE(rw::collision_query_sphere(soup.mesh(), {{0, 0, 0}, 1e6f}, d, Hits::keep, &sphere));
  EXPECT_EQ(sphere.list.size(), static_cast<std::size_t>(rw::kCollisionPendingMax + 1));
  rw::collision_data_release(d);
}

TEST_F(CollisionChunk, ShortChunkFailsAndKeepsNothing) {
  Bytes bytes = small_tree().bytes();
  // The block holds 4 bytes fewer than the length the read is told to expect.
  RwMemoryBlock block{bytes.data(), static_cast<std::uint32_t>(bytes.size() - 4)};
  rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
  rw::CollisionData* d = nullptr;
  EXPECT_FALSE(rw::collision_data_read(s, static_cast<std::int32_t>(bytes.size()), 4, &d));
  EXPECT_EQ(d, nullptr);
  rw::stream_close(s, nullptr);
}

// --- As an extension of an object --------------------------------------------

// A registry of its own stands in for the Geometry's, with the Geometry record
// in front so the reader sees the triangle count.
class CollisionExtension : public rwtest::InitialisedEngine {
 protected:
  void SetUp() override {
    InitialisedEngine::SetUp();
    // Objects of this registry start with a Geometry record, so the extensions come after it.
    rw::registry_init(&registry_, sizeof(rw::Geometry));
    // The slot holds a single pointer to the collision block. registry_set_stream must return the
    // same offset for the same id.
    offset_ = rw::registry_register(&registry_, sizeof(rw::CollisionData*), rw::kCollisionExtensionId,
                                    rw::collision_extension_construct, rw::collision_extension_destruct,
                                    rw::collision_extension_copy);
    ASSERT_GE(offset_, 0);
    ASSERT_EQ(rw::registry_set_stream(&registry_, rw::kCollisionExtensionId, rw::collision_geometry_extension_read,
                                      rw::collision_extension_write, rw::collision_extension_size),
              offset_);
    ASSERT_EQ(rw_engine_open(&window_), 1);
    ASSERT_EQ(rw_engine_start(0, nullptr), 1);
  }
  // Makes an object buffer with its triangle count set, then runs the registered constructors,
  // which leave the collision slot null.
  std::vector<std::uint8_t> object(std::int32_t triangles) {
    std::vector<std::uint8_t> o(static_cast<std::size_t>(registry_.currentSize));
    rw::Geometry g{};
    g.numTriangles = triangles;
    std::memcpy(o.data(), &g, sizeof g);
    EXPECT_NE(rw::registry_construct(&registry_, o.data()), nullptr);
    return o;
  }
  Bytes extension(const void* o) {
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
    EXPECT_NE(rw::registry_extension_write(&registry_, s, o), nullptr);
    RwMemoryBlock out{};
    rw::stream_close(s, &out);
    Bytes b(out.start, out.start + out.length);
    rw_free(out.start);
    return b;
  }
  bool read_extension(Bytes bytes, void* o) {
    RwMemoryBlock block{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
    const bool ok = rw::registry_extension_read(&registry_, s, o) != nullptr;
    rw::stream_close(s, nullptr);
    return ok;
  }
  rw::PluginRegistry registry_{};
  std::int32_t offset_ = -1;
  int window_ = 0;
};

TEST_F(CollisionExtension, ChunkRoundTripsThroughTheRegistry) {
  auto empty = object(4);
  EXPECT_EQ(rw::collision_extension_data(empty.data(), offset_), nullptr);
  // Without collision data, the extension stream holds only these twelve bytes.
  EXPECT_EQ(extension(empty.data()), (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 8}));

  const Bytes content = small_tree().bytes();
  // These twelve bytes are followed by the 0x11D chunk's own header. Bytes 4 and 16 take the two
  // lengths set below.
  Bytes chunk = {3, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 8, 0x1D, 0x01, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 8};
  // The outer length counts the inner 12-byte header plus the 68 content bytes, giving 80, which
  // fits in one byte.
  chunk[4] = static_cast<std::uint8_t>(content.size() + 12);
  chunk[16] = static_cast<std::uint8_t>(content.size());
  chunk.insert(chunk.end(), content.begin(), content.end());

  auto g = object(4);
  ASSERT_TRUE(read_extension(chunk, g.data()));
  ASSERT_NE(rw::collision_extension_data(g.data(), offset_), nullptr);
  // Writing back yields the same bytes, headers included.
  EXPECT_EQ(extension(g.data()), chunk);

  // The copy does not share the block: each object releases only its own.
  auto copy = object(4);
  rw::registry_copy(&registry_, copy.data(), g.data());
  EXPECT_EQ(rw::collision_extension_data(copy.data(), offset_), nullptr);
  rw::registry_destruct(&registry_, copy.data());
  rw::registry_destruct(&registry_, g.data());
  // Destruction frees the block and clears the slot.
  EXPECT_EQ(rw::collision_extension_data(g.data(), offset_), nullptr);

  // A Geometry with fewer triangles than the map names refuses the chunk.
  auto fewer = object(3);
  rw::error_take();
  EXPECT_FALSE(read_extension(chunk, fewer.data()));
  EXPECT_EQ(rw::collision_extension_data(fewer.data(), offset_), nullptr);
  EXPECT_EQ(rw::error_take().code, rw::kErrInvalidValue);
  rw::registry_destruct(&registry_, fewer.data());
  rw::registry_destruct(&registry_, empty.data());
}

}  // namespace
