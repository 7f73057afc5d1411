// Exact segment and sphere tests of triangles, and the two walks of a
// collision tree (a box, a segment cut into pieces) that skip the triangles
// out of reach. The walks check every step, so hand-made trees cannot make
// them read outside the tree or overrun their pending list.
#include "scene/collision.h"

#include <cmath>

#include "engine/error.h"

namespace rw {
namespace {

float coord(const V3d& v, std::int32_t axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
void set_coord(V3d& v, std::int32_t axis, float value) { (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value; }

struct Node {
  std::uint8_t type;
  std::uint16_t index;
};

enum class Walk { kDone, kStopped, kCorrupt };

// The checks every step of a walk makes; a tree is trusted for nothing.
class TreeCursor {
 public:
  explicit TreeCursor(const CollisionData& d) : d_(d), n_(d.tree ? d.tree->numLeaves : 0) {}
  bool usable() const { return n_ >= 1 && d_.tree->leaves && (n_ == 1 || d_.tree->branches); }
  Node root() const { return n_ >= 2 ? Node{kCollisionBranch, 0} : Node{kCollisionLeaf, 0}; }
  // In a tree every node is met at most once: more visits mean a cycle.
  bool visit() { return ++visits_ <= 2 * n_ - 1; }
  const CollisionBranch* branch(Node node, std::int32_t* axis) const {
    if (node.type != kCollisionBranch || node.index >= n_ - 1) return nullptr;
    const CollisionBranch* b = &d_.tree->branches[node.index];
    if (b->axis != 0 && b->axis != 4 && b->axis != 8) return nullptr;
    *axis = b->axis / 4;
    return b;
  }
  // The leaf's map range, or false when it is not a leaf of this tree.
  bool leaf(Node node, std::int32_t* first, std::int32_t* end) const {
    if (node.type != kCollisionLeaf || node.index >= n_) return false;
    const CollisionLeaf& l = d_.tree->leaves[node.index];
    *first = l.first;
    *end = l.first + l.count;
    return *end <= d_.numTriangles && (*end == *first || d_.triangleMap);
  }
  std::uint16_t mapped(std::int32_t i) const { return d_.triangleMap[i]; }

 private:
  const CollisionData& d_;
  std::int32_t n_;
  std::int32_t visits_ = 0;
};

// Tests a leaf's triangles; kDone lets the walk go on.
template <class Test>
Walk test_leaf(const TreeCursor& c, Node node, Test& test) {
  std::int32_t first = 0, end = 0;
  if (!c.leaf(node, &first, &end)) return Walk::kCorrupt;
  for (std::int32_t i = first; i < end; ++i) {
    if (!test(c.mapped(i))) return Walk::kStopped;
  }
  return Walk::kDone;
}

Node left_of(const CollisionBranch& b) { return {b.leftType, b.leftIndex}; }
Node right_of(const CollisionBranch& b) { return {b.rightType, b.rightIndex}; }

// Calls test(map entry) for the triangles of every leaf the box reaches.
template <class Test>
Walk box_walk(const CollisionData& d, const V3d& lo, const V3d& hi, Test&& test) {
  TreeCursor c(d);
  if (!c.usable()) return Walk::kCorrupt;
  Node pending[kCollisionPendingMax];
  std::int32_t count = 0;
  Node node = c.root();
  for (;;) {
    if (!c.visit()) return Walk::kCorrupt;
    std::int32_t a = 0;
    if (const CollisionBranch* b = c.branch(node, &a)) {
      if (b->leftLimit <= coord(lo, a)) {
        node = right_of(*b);
        continue;
      }
      if (coord(hi, a) >= b->rightLimit) {
        if (count == kCollisionPendingMax) return Walk::kCorrupt;
        pending[count++] = right_of(*b);
      }
      node = left_of(*b);
      continue;
    }
    if (const Walk w = test_leaf(c, node, test); w != Walk::kDone) return w;
    if (count == 0) return Walk::kDone;
    node = pending[--count];
  }
}

struct Piece {
  V3d p, q;
};

// Calls test(map entry) for the triangles of every leaf the segment reaches,
// handing each child only the part of the segment inside its region.
template <class Test>
Walk segment_walk(const CollisionData& d, const V3d& start, const V3d& end, Test&& test) {
  TreeCursor c(d);
  if (!c.usable()) return Walk::kCorrupt;
  // slope[a][o]: change of coordinate o per unit change on axis a.
  float slope[3][3] = {};
  const V3d delta = sub(end, start);
  for (std::int32_t a = 0; a < 3; ++a) {
    const float da = coord(delta, a);
    for (std::int32_t o = 0; o < 3; ++o) slope[a][o] = da != 0.0f && o != a ? coord(delta, o) / da : 0.0f;
  }
  auto cut = [&](const V3d& from, std::int32_t a, float limit) {
    V3d at = from;
    const float run = limit - coord(from, a);
    for (std::int32_t o = 0; o < 3; ++o) {
      if (o != a) set_coord(at, o, coord(from, o) + run * slope[a][o]);
    }
    set_coord(at, a, limit);
    return at;
  };
  struct Entry {
    Node node;
    Piece piece;
  };
  Entry pending[kCollisionPendingMax];
  std::int32_t count = 0;
  Node node = c.root();
  Piece piece{start, end};
  for (;;) {
    if (!c.visit()) return Walk::kCorrupt;
    std::int32_t a = 0;
    if (const CollisionBranch* b = c.branch(node, &a)) {
      const float pa = coord(piece.p, a), qa = coord(piece.q, a);
      const float l = b->leftLimit, r = b->rightLimit;
      if (pa < r && qa < r) {
        node = left_of(*b);
        continue;
      }
      if (pa >= l && qa >= l) {
        node = right_of(*b);
        continue;
      }
      // Both children: the part below l goes left, the part at or above r
      // right; a piece inside the overlap of the two regions goes whole to both.
      Piece leftPiece = piece, rightPiece = piece;
      if ((pa < l) != (qa < l)) (pa < l ? leftPiece.q : leftPiece.p) = cut(piece.p, a, l);
      if ((pa < r) != (qa < r)) (pa >= r ? rightPiece.q : rightPiece.p) = cut(piece.p, a, r);
      if (count == kCollisionPendingMax) return Walk::kCorrupt;
      // The child on P's side first.
      if (pa < qa) {
        pending[count++] = {right_of(*b), rightPiece};
        node = left_of(*b);
        piece = leftPiece;
      } else {
        pending[count++] = {left_of(*b), leftPiece};
        node = right_of(*b);
        piece = rightPiece;
      }
      continue;
    }
    if (const Walk w = test_leaf(c, node, test); w != Walk::kDone) return w;
    if (count == 0) return Walk::kDone;
    --count;
    node = pending[count].node;
    piece = pending[count].piece;
  }
}

// One triangle's vertices, or false when the triangle or one of its vertices
// lies outside the arrays.
bool vertices_of(const CollisionMesh& mesh, std::int32_t index, const V3d* v[3]) {
  if (index < 0 || index >= mesh.numTriangles || !mesh.triangles || !mesh.positions) return false;
  const Triangle& t = mesh.triangles[index];
  for (std::int32_t k = 0; k < 3; ++k) {
    if (t.vertIndex[k] >= mesh.numVertices) return false;
    v[k] = &mesh.positions[t.vertIndex[k]];
  }
  return true;
}

// Tests one triangle and reports a hit; false when the callback ends the query.
template <class Intersect>
bool report(const CollisionMesh& mesh, std::int32_t index, Intersect&& intersect, CollisionCallback callback,
            void* data) {
  const V3d* v[3];
  if (!vertices_of(mesh, index, v)) return true;
  CollisionTriangle hit{};
  if (!intersect(*v[0], *v[1], *v[2], &hit.distance, &hit.normal)) return true;
  hit.point = *v[0];
  hit.index = index;
  for (std::int32_t k = 0; k < 3; ++k) hit.vertices[k] = v[k];
  return callback(&hit, hit.distance, data);
}

template <class Intersect, class WalkTree>
bool run_query(const CollisionMesh& mesh, const CollisionData* data, Intersect&& intersect, WalkTree&& walk,
               CollisionCallback callback, void* callbackData) {
  auto test = [&](std::int32_t index) { return report(mesh, index, intersect, callback, callbackData); };
  if (!data) {
    for (std::int32_t i = 0; i < mesh.numTriangles; ++i) {
      if (!test(i)) return false;
    }
    return true;
  }
  switch (walk(*data, test)) {
    case Walk::kDone: return true;
    case Walk::kStopped: return false;
    case Walk::kCorrupt: break;
  }
  error_set(static_cast<std::int32_t>(kCollisionExtensionId), kErrInvalidValue);
  return false;
}

}  // namespace

bool collision_line_triangle(const V3d& start, const V3d& delta, const V3d& v0, const V3d& v1, const V3d& v2,
                             float* distance, V3d* normal) {
  const V3d e1 = sub(v1, v0), e2 = sub(v2, v0);
  const V3d p = cross(delta, e2);
  const float det = dot(e1, p);
  // One-sided: from behind, or parallel, is no hit.
  if (det <= 0.00000001f) return false;
  const float tol = det * 0.00001f;
  const V3d s = sub(start, v0);
  const float u = dot(s, p);
  if (u < -tol || u > det + tol) return false;
  const V3d q = cross(s, e1);
  const float v = dot(delta, q);
  if (v < -tol || u + v > det + tol) return false;
  const float t = dot(e2, q);
  if (t < -tol || t > det + tol) return false;
  *distance = t / det;
  const V3d n = cross(e1, e2);
  *normal = scale(n, table_rsqrt(dot(n, n)));
  return true;
}

bool collision_sphere_triangle(const V3d& centre, float r, const V3d& v0, const V3d& v1, const V3d& v2,
                               float* distance, V3d* normal) {
  const V3d A = sub(v0, centre), B = sub(v1, centre), C = sub(v2, centre);
  for (std::int32_t axis = 0; axis < 3; ++axis) {
    const float a = coord(A, axis), b = coord(B, axis), c = coord(C, axis);
    // Negative by the sign bit, as -0 counts below zero.
    const bool na = std::signbit(a), nb = std::signbit(b), nc = std::signbit(c);
    if (!na && !nb && !nc && a >= r && b >= r && c >= r) return false;
    if (na && nb && nc && a < -r && b < -r && c < -r) return false;
  }
  V3d n = cross(sub(v1, v0), sub(v2, v0));
  const float nn = dot(n, n);
  if (nn <= 0.0f) return false;
  n = scale(n, table_rsqrt(nn));
  const float D = dot(n, A);
  if (D < -r || D > r) return false;
  const float rr = r * r;
  const float X = dot(A, A), Y = dot(B, B), Z = dot(C, C);
  if (!(X <= rr || Y <= rr || Z <= rr)) {
    // The centre lies beyond the nearest vertex, away from the triangle.
    const V3d *P, *Q1, *Q2;
    if (X >= Y) {
      if (Y <= Z) {
        P = &B, Q1 = &A, Q2 = &C;
      } else {
        P = &C, Q1 = &A, Q2 = &B;
      }
    } else if (X <= Z) {
      P = &A, Q1 = &B, Q2 = &C;
    } else {
      P = &C, Q1 = &A, Q2 = &B;
    }
    const float pp = dot(*P, *P);
    if (pp < dot(*P, *Q1) && pp < dot(*P, *Q2)) return false;
    // Beyond an edge, with the edge's line out of reach.
    const V3d* edges[3][3] = {{&A, &B, &C}, {&B, &C, &A}, {&C, &A, &B}};
    for (const auto& edge : edges) {
      const V3d& first = *edge[0];
      const V3d e = sub(*edge[1], first);
      const float ee = dot(e, e);
      const V3d K = ee > 0.0f ? sub(first, scale(e, dot(first, e) / ee)) : first;
      const float kk = dot(K, K);
      if (kk > rr && dot(*edge[2], K) > kk) return false;
    }
  }
  // A sphere of no size touches only at its centre: the distance is 0 there.
  *distance = r > 0.0f ? -D / r : 0.0f;
  *normal = n;
  return true;
}

bool collision_query_line(const CollisionMesh& mesh, const V3d& start, const V3d& end, const CollisionData* data,
                          CollisionCallback callback, void* callbackData) {
  const V3d delta = sub(end, start);
  auto intersect = [&](const V3d& a, const V3d& b, const V3d& c, float* distance, V3d* normal) {
    return collision_line_triangle(start, delta, a, b, c, distance, normal);
  };
  auto walk = [&](const CollisionData& d, auto& test) { return segment_walk(d, start, end, test); };
  return run_query(mesh, data, intersect, walk, callback, callbackData);
}

bool collision_query_sphere(const CollisionMesh& mesh, const Sphere& sphere, const CollisionData* data,
                            CollisionCallback callback, void* callbackData) {
  const V3d& c = sphere.center;
  const float r = sphere.radius;
  auto intersect = [&](const V3d& a, const V3d& b, const V3d& v, float* distance, V3d* normal) {
    return collision_sphere_triangle(c, r, a, b, v, distance, normal);
  };
  const V3d lo{c.x - r, c.y - r, c.z - r}, hi{c.x + r, c.y + r, c.z + r};
  auto walk = [&](const CollisionData& d, auto& test) { return box_walk(d, lo, hi, test); };
  return run_query(mesh, data, intersect, walk, callback, callbackData);
}

void collision_interpolate_positions(V3d* out, const V3d* start, const V3d* end, std::int32_t count, float f) {
  for (std::int32_t i = 0; i < count; ++i) out[i] = add(start[i], scale(sub(end[i], start[i]), f));
}

}  // namespace rw
