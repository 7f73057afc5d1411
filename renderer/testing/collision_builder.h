// Builds collision trees by median splits, for tests and benchmarks: the
// renderer only reads trees, so whoever needs one to query makes it here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "scene/collision.h"

namespace rwtest {

// Options read by CollisionTreeBuilder while it splits; both are copied in, so changing a caller's
// options after construction has no effect.
struct CollisionBuildOptions {
  std::int32_t leafSize = 4;  // most triangles in a leaf
  // Widens both limits of every branch; a large value makes the regions overlap.
  float pad = 0.0f;
};

// Builds a tree in three vectors that later become one engine allocation. Branches are stored
// parent before children, with the root at index 0. Each leaf names a contiguous run of map_, and
// map_ holds triangle numbers.
class CollisionTreeBuilder {
 public:
  CollisionTreeBuilder(const rw::CollisionMesh& mesh, CollisionBuildOptions options) : mesh_(mesh), opt_(options) {}

  // Allocated through the engine (rw::collision_data_release); null when the
  // mesh has no triangles.
  rw::CollisionData* build() {
    std::vector<std::int32_t> order(static_cast<std::size_t>(mesh_.numTriangles));
    std::iota(order.begin(), order.end(), 0);
    // An empty mesh returns before the vectors are cleared or anything is allocated.
    if (order.empty()) return nullptr;
    branches_.clear();
    leaves_.clear();
    map_.clear();
    // With at most leafSize triangles the tree is a single leaf and branches_ stays empty. For
    // example, 3 triangles with leafSize 4 give one leaf of count 3 starting at map index 0.
    if (static_cast<std::int32_t>(order.size()) <= opt_.leafSize) {
      leaf(order.begin(), order.end());
    } else {
      // The root's slot is reserved before split runs, so it keeps index 0 while its children are
      // appended after it.
      branches_.emplace_back();
      split(0, order.begin(), order.end());
    }
    rw::CollisionData* d =
        rw::collision_data_allocate(static_cast<std::int32_t>(leaves_.size()), static_cast<std::int32_t>(map_.size()));
    if (!d) return nullptr;
    std::copy(branches_.begin(), branches_.end(), d->tree->branches);
    std::copy(leaves_.begin(), leaves_.end(), d->tree->leaves);
    std::copy(map_.begin(), map_.end(), d->triangleMap);
    return d;
  }

 private:
  using It = std::vector<std::int32_t>::iterator;

  float vertex_coord(std::int32_t triangle, std::int32_t k, std::int32_t axis) const {
    const rw::V3d& v = mesh_.positions[mesh_.triangles[triangle].vertIndex[k]];
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
  }
  // Returns the sum of the three vertex coordinates, not their mean. That is three times the
  // centroid, which orders triangles the same way, and only order and spread are compared.
  float centre(std::int32_t triangle, std::int32_t axis) const {
    return vertex_coord(triangle, 0, axis) + vertex_coord(triangle, 1, axis) + vertex_coord(triangle, 2, axis);
  }

  std::uint16_t leaf(It begin, It end) {
    const auto index = static_cast<std::uint16_t>(leaves_.size());
    // A leaf records how many triangles it has and where they start in map_. The following loop
    // appends them, which keeps each leaf's run contiguous.
    leaves_.push_back({static_cast<std::uint16_t>(end - begin), static_cast<std::uint16_t>(map_.size())});
    for (It i = begin; i != end; ++i) map_.push_back(static_cast<std::uint16_t>(*i));
    return index;
  }

  // Fills branch b with the split of [begin, end) on the axis its centres spread most.
  void split(std::size_t b, It begin, It end) {
    // The chosen axis is the one where the triangles' centres are furthest apart; on a tie the
    // earlier axis is kept. Starting widest at -1 lets axis 0 win even when every spread is zero.
    std::int32_t axis = 0;
    float widest = -1.0f;
    for (std::int32_t a = 0; a < 3; ++a) {
      auto [lo, hi] = std::minmax_element(begin, end, [&](std::int32_t x, std::int32_t y) {
        return centre(x, a) < centre(y, a);
      });
      const float spread = centre(*hi, a) - centre(*lo, a);
      if (spread > widest) widest = spread, axis = a;
    }
    // The left half gets the floor of half the range. For 9 triangles with leafSize 4, the left 4
    // become a leaf and the right 5 split again into 2 and 3.
    const It mid = begin + (end - begin) / 2;
    // nth_element puts the median at mid, with no centre on its left greater than any centre on
    // its right. Neither half is otherwise sorted.
    std::nth_element(begin, mid, end, [&](std::int32_t x, std::int32_t y) { return centre(x, axis) < centre(y, axis); });
    // leftLimit ends as the largest vertex coordinate in the left half and rightLimit as the
    // smallest in the right half. The halves may therefore overlap even before pad is applied.
    float leftLimit = -3.4e38f, rightLimit = 3.4e38f;
    for (It i = begin; i != mid; ++i) {
      for (std::int32_t k = 0; k < 3; ++k) leftLimit = std::max(leftLimit, vertex_coord(*i, k, axis));
    }
    for (It i = mid; i != end; ++i) {
      for (std::int32_t k = 0; k < 3; ++k) rightLimit = std::min(rightLimit, vertex_coord(*i, k, axis));
    }
    rw::CollisionBranch branch{};
    // Stores 0, 4 or 8 for x, y or z.
    branch.axis = static_cast<std::uint16_t>(axis * 4);
    branch.leftLimit = leftLimit + opt_.pad;
    branch.rightLimit = rightLimit - opt_.pad;
    child(begin, mid, &branch.leftType, &branch.leftIndex);
    child(mid, end, &branch.rightType, &branch.rightIndex);
    // Written by index after both children are built, because child appends to branches_ and may
    // reallocate it. A reference held across those calls could dangle.
    branches_[b] = branch;
  }

  void child(It begin, It end, std::uint8_t* type, std::uint16_t* index) {
    // Ranges of at most leafSize become leaves. Larger ranges reserve the next branch slot and
    // recurse into it.
    if (end - begin <= opt_.leafSize) {
      *type = rw::kCollisionLeaf;
      *index = leaf(begin, end);
      return;
    }
    *type = rw::kCollisionBranch;
    *index = static_cast<std::uint16_t>(branches_.size());
    branches_.emplace_back();
    split(*index, begin, end);
  }

  rw::CollisionMesh mesh_;
  CollisionBuildOptions opt_;
  std::vector<rw::CollisionBranch> branches_;
  std::vector<rw::CollisionLeaf> leaves_;
  std::vector<std::uint16_t> map_;
};

inline rw::CollisionData* build_collision_tree(const rw::CollisionMesh& mesh, CollisionBuildOptions options = {}) {
  return CollisionTreeBuilder(mesh, options).build();
}

}  // namespace rwtest
