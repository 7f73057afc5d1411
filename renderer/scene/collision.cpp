// Collision data: the one-block layout, the 0x11D chunk content and the
// checks that let the walks trust a tree that came from a file.
#include "scene/collision.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "engine/error.h"
#include "engine/memory.h"
#include "geometry/stream.h"

namespace rw {
namespace {

// Leaf and branch indices are 16 bits wide.
constexpr std::int32_t kMaxLeaves = 65536;

// Rounds v up to a multiple of a: align_up(13, 8) is 16, and a value that is already a multiple
// stays as it is.
constexpr std::size_t align_up(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }

// Byte offsets from the start of the single block, plus its total size.
struct Layout {
  std::size_t tree, branches, leaves, map, total;
};

// Places the record, the tree, n - 1 branches, n leaves and m map entries one after another,
// padding only before the tree and the branches; for n = 1 the branches take no bytes, so the
// leaves start at the branches offset. The caller keeps n >= 1 so that n - 1 never goes negative.
Layout layout(std::int32_t n, std::int32_t m) {
  Layout l{};
  l.tree = align_up(sizeof(CollisionData), alignof(CollisionTree));
  l.branches = align_up(l.tree + sizeof(CollisionTree), alignof(CollisionBranch));
  l.leaves = l.branches + sizeof(CollisionBranch) * static_cast<std::size_t>(n - 1);
  l.map = l.leaves + sizeof(CollisionLeaf) * static_cast<std::size_t>(n);
  l.total = l.map + sizeof(std::uint16_t) * static_cast<std::size_t>(m);
  return l;
}

// Records an invalid-value error under the collision extension id; callers still return their own
// failure value.
void malformed() { error_set(static_cast<std::int32_t>(kCollisionExtensionId), kErrInvalidValue); }

// Reads count words in 256-byte pieces, handing each to f(i, word).
template <class F>
bool read_each_word(Stream* s, std::size_t count, F&& f) {
  // 64 words make each read 256 bytes.
  std::uint32_t piece[64];
  for (std::size_t done = 0; done < count;) {
    // The last piece is short: a count of 70 reads 64 words, then 6.
    const std::size_t n = count - done < 64 ? count - done : 64;
    // The length is given in bytes. A short stream ends the whole run with false, and words
    // already handed to f stay where f put them.
    if (!stream_read_words(s, piece, static_cast<std::uint32_t>(n * 4))) return false;
    // f gets the word's index over the whole run, not its place within the piece.
    for (std::size_t i = 0; i < n; ++i) f(done + i, piece[i]);
    done += n;
  }
  return true;
}

// Buffers words into 256-byte writes. Once a write fails, ok_ stays false and later pieces are
// dropped, so the caller learns of any failure from the final flush.
class WordWriter {
 public:
  explicit WordWriter(Stream* s) : stream_(s) {}
  void put(std::uint32_t w) {
    // put reports nothing itself; a failed flush here is carried in ok_ to the caller's last
    // flush.
    if (used_ == 64) flush();
    piece_[used_++] = w;
  }
  bool flush() {
    if (ok_ && used_ > 0) ok_ = stream_write_words(stream_, piece_, used_ * 4) != nullptr;
    // Emptied even after a failure, so put always has room for the next word.
    used_ = 0;
    return ok_;
  }

 private:
  Stream* stream_;
  std::uint32_t piece_[64];
  std::uint32_t used_ = 0;
  bool ok_ = true;
};

// A leaf index must be below n and a branch index below n - 1; any type other than leaf or branch
// fails.
bool child_in_range(std::uint8_t type, std::uint16_t index, std::int32_t n) {
  if (type == kCollisionLeaf) return index < n;
  if (type == kCollisionBranch) return index < n - 1;
  return false;
}

// Every node reached exactly once from branch 0, with at most
// kCollisionPendingMax branches on any path (a walk keeps at most one pending
// child per branch above it).
bool reaches_every_node_once(const CollisionTree& t) {
  const std::int32_t n = t.numLeaves;
  // Branches take slots 0 to n - 2 and leaves follow from n - 1, so with n = 3 leaf 1 is slot 3.
  // This runs only after every child index has been range-checked and n >= 2, so every slot and
  // branch 0 exist.
  auto* seen = static_cast<std::uint8_t*>(mem_calloc(static_cast<std::size_t>(2 * n - 1), 1));
  if (!seen) {
    error_set(static_cast<std::int32_t>(kCollisionExtensionId), kErrNoMemory);
    return false;
  }
  struct Entry {
    std::uint8_t type;
    std::uint16_t index;
    std::int32_t depth;  // branches above
  };
  // Depth-first, one pushed child per level beyond the first: depth + 2 entries.
  Entry stack[kCollisionPendingMax + 2];
  std::int32_t top = 0, reached = 0;
  // The walk starts at branch 0, the root, with no branches above it.
  stack[top++] = {kCollisionBranch, 0, 0};
  bool ok = true;
  while (ok && top > 0) {
    const Entry e = stack[--top];
    const std::size_t slot = e.type == kCollisionBranch ? e.index : static_cast<std::size_t>(n - 1) + e.index;
    // A node met twice is a shared child or a cycle; stopping here also keeps a cyclic tree from
    // looping forever.
    if (seen[slot]) {
      ok = false;
      break;
    }
    seen[slot] = 1;
    ++reached;
    if (e.type != kCollisionBranch) continue;
    // Checked before the two children are pushed, which keeps top inside the stack array.
    if (e.depth >= kCollisionPendingMax) {
      ok = false;
      break;
    }
    const CollisionBranch& b = t.branches[e.index];
    // The right child goes on first so that the left child is popped and walked first.
    stack[top++] = {b.rightType, b.rightIndex, e.depth + 1};
    stack[top++] = {b.leftType, b.leftIndex, e.depth + 1};
  }
  mem_free(seen);
  // reached counts distinct nodes only, so equality with 2n - 1 means no branch or leaf was left
  // unreachable.
  return ok && reached == 2 * n - 1;
}

}  // namespace

CollisionData* collision_data_allocate(std::int32_t n, std::int32_t m) {
  // Counts out of range record invalid value. The zeroed block leaves every leaf at count 0 and
  // first 0 until it is filled.
  if (n < 1 || n > kMaxLeaves || m < 0) {
    malformed();
    return nullptr;
  }
  const Layout l = layout(n, m);
  auto* block = static_cast<std::uint8_t*>(mem_calloc(l.total, 1));
  if (!block) {
    error_set(static_cast<std::int32_t>(kCollisionExtensionId), kErrNoMemory);
    return nullptr;
  }
  auto* d = reinterpret_cast<CollisionData*>(block);
  auto* t = reinterpret_cast<CollisionTree*>(block + l.tree);
  d->flags = kCollisionTreeInBlock;
  d->tree = t;
  d->numTriangles = m;
  // The map is null for m = 0 and the branches are null for a single leaf, as collision_data_valid
  // expects.
  d->triangleMap = m > 0 ? reinterpret_cast<std::uint16_t*>(block + l.map) : nullptr;
  t->numLeaves = n;
  t->branches = n > 1 ? reinterpret_cast<CollisionBranch*>(block + l.branches) : nullptr;
  t->leaves = reinterpret_cast<CollisionLeaf*>(block + l.leaves);
  return d;
}

// One mem_free frees everything, since allocate puts the whole tree inside the block that starts
// with this record.
void collision_data_release(CollisionData* data) { mem_free(data); }

bool collision_data_valid(const CollisionData* d, std::int32_t triangleCount) {
  // Failures here record no error; collision_data_read records one when it refuses.
  if (!d || !d->tree) return false;
  const CollisionTree& t = *d->tree;
  const std::int32_t n = t.numLeaves, m = d->numTriangles;
  if (n < 1 || n > kMaxLeaves || m < 0 || !t.leaves || (n > 1 && !t.branches) || (m > 0 && !d->triangleMap)) {
    return false;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    // The sum is taken in 32 bits so two 16-bit fields cannot wrap: first 65535 with count 2 gives
    // 65537, which is then compared with m.
    if (static_cast<std::int32_t>(t.leaves[i].first) + t.leaves[i].count > m) return false;
  }
  // A negative triangleCount skips the check of the map entries.
  if (triangleCount >= 0) {
    for (std::int32_t i = 0; i < m; ++i) {
      if (d->triangleMap[i] >= triangleCount) return false;
    }
  }
  // A single leaf has no branches to check or walk.
  if (n == 1) return true;
  for (std::int32_t i = 0; i < n - 1; ++i) {
    const CollisionBranch& b = t.branches[i];
    // The axis is a byte offset into a V3d, so 0, 4 and 8 select x, y and z.
    if ((b.axis != 0 && b.axis != 4 && b.axis != 8) || !child_in_range(b.leftType, b.leftIndex, n) ||
        !child_in_range(b.rightType, b.rightIndex, n)) {
      return false;
    }
  }
  return reaches_every_node_once(t);
}

std::int32_t collision_data_size(const CollisionData* d) {
  if (!d || !d->tree) return 0;
  // 8 bytes of counts, 16 per branch, 4 per leaf and 4 per map entry: 8 + 16(N - 1) + 4N + 4M. For
  // N = 2 and M = 3 that is 44.
  return 20 * d->tree->numLeaves - 8 + 4 * d->numTriangles;
}

Stream* collision_data_write(Stream* s, const CollisionData* d) {
  // Without data, nothing is written and the stream is returned as it is.
  if (collision_data_size(d) <= 0) return s;
  const CollisionTree& t = *d->tree;
  WordWriter w(s);
  // Counts, then branches, leaves and map, in the order collision_data_decode reads them back.
  w.put(static_cast<std::uint32_t>(t.numLeaves));
  w.put(static_cast<std::uint32_t>(d->numTriangles));
  for (std::int32_t i = 0; i < t.numLeaves - 1; ++i) {
    const CollisionBranch& b = t.branches[i];
    // Axis in the high half, then the left type, then the right type in the low byte.
    w.put(static_cast<std::uint32_t>(b.axis) << 16 | static_cast<std::uint32_t>(b.leftType) << 8 | b.rightType);
    w.put(static_cast<std::uint32_t>(b.leftIndex) << 16 | b.rightIndex);
    w.put(std::bit_cast<std::uint32_t>(b.leftLimit));
    w.put(std::bit_cast<std::uint32_t>(b.rightLimit));
  }
  for (std::int32_t i = 0; i < t.numLeaves; ++i) {
    // Count in the high half and first in the low half, as decode splits them.
    w.put(static_cast<std::uint32_t>(t.leaves[i].count) << 16 | t.leaves[i].first);
  }
  for (std::int32_t i = 0; i < d->numTriangles; ++i) w.put(d->triangleMap[i]);
  // Null when any piece failed to write.
  return w.flush() ? s : nullptr;
}

bool collision_data_decode(Stream* s, std::int32_t length, CollisionData** out) {
  *out = nullptr;
  // A zero-length chunk is a success that carries no data.
  if (length == 0) return true;
  std::int32_t head[2];
  // The first 8 bytes hold the leaf count and the map count.
  if (length < 8 || !stream_read_words(s, head, sizeof head)) {
    error_set(static_cast<std::int32_t>(kCollisionExtensionId), kErrEndOfStream);
    return false;
  }
  const std::int32_t n = head[0], m = head[1];
  // The counts must account for the chunk exactly, before anything is allocated for them.
  if (n < 1 || n > kMaxLeaves || m < 0 ||
      20 * static_cast<std::int64_t>(n) - 8 + 4 * static_cast<std::int64_t>(m) != length) {
    malformed();
    return false;
  }
  // The length - 8 bytes after the counts must all be present before allocating, so counts in a
  // short file cannot request a large block.
  if (stream_remaining(s) < static_cast<std::uint64_t>(length) - 8) {
    error_set(static_cast<std::int32_t>(kCollisionExtensionId), kErrEndOfStream);
    return false;
  }
  CollisionData* d = collision_data_allocate(n, m);
  if (!d) return false;
  CollisionTree& t = *d->tree;
  // The three sections are read in write order, and && stops at the first short read.
  const bool ok =
      read_each_word(s, 4 * static_cast<std::size_t>(n - 1),
                     [&](std::size_t i, std::uint32_t w) {
                       // Four words per branch: word 9 is branch 2, case 1, its two child indices.
                       CollisionBranch& b = t.branches[i / 4];
                       switch (i % 4) {
                         case 0:
                           b.axis = static_cast<std::uint16_t>(w >> 16);
                           b.leftType = static_cast<std::uint8_t>(w >> 8);
                           b.rightType = static_cast<std::uint8_t>(w);
                           break;
                         case 1:
                           b.leftIndex = static_cast<std::uint16_t>(w >> 16);
                           b.rightIndex = static_cast<std::uint16_t>(w);
                           break;
                         case 2: b.leftLimit = std::bit_cast<float>(w); break;
                         default: b.rightLimit = std::bit_cast<float>(w); break;
                       }
                     }) &&
      read_each_word(s, static_cast<std::size_t>(n),
                     [&](std::size_t i, std::uint32_t w) {
                       // The high half fills count and the low half fills first, in the struct's
                       // field order.
                       t.leaves[i] = {static_cast<std::uint16_t>(w >> 16), static_cast<std::uint16_t>(w)};
                     }) &&
      read_each_word(s, static_cast<std::size_t>(m), [&](std::size_t i, std::uint32_t w) {
        // Only the low 16 bits of each map word are kept.
        d->triangleMap[i] = static_cast<std::uint16_t>(w);
      });
  if (!ok) {
    // On a short read the whole block is freed and *out stays null.
    collision_data_release(d);
    return false;
  }
  *out = d;
  return true;
}

bool collision_data_read(Stream* s, std::int32_t length, std::int32_t triangleCount, CollisionData** out) {
  // decode records its own errors.
  if (!collision_data_decode(s, length, out)) return false;
  // A null *out from an empty chunk is accepted without validation.
  if (*out && !collision_data_valid(*out, triangleCount)) {
    malformed();
    collision_data_release(*out);
    *out = nullptr;
    return false;
  }
  return true;
}

CollisionData* collision_extension_data(const void* object, std::int32_t offset) {
  CollisionData* d = nullptr;
  // memcpy reads the pointer without requiring the offset to be aligned for a pointer.
  std::memcpy(&d, static_cast<const std::uint8_t*>(object) + offset, sizeof d);
  return d;
}

namespace {
void store(void* object, std::int32_t offset, CollisionData* d) {
  std::memcpy(static_cast<std::uint8_t*>(object) + offset, &d, sizeof d);
}
}  // namespace

void* collision_extension_construct(void* object, std::int32_t offset, std::int32_t) {
  // Every object starts with no collision data.
  store(object, offset, nullptr);
  return object;
}

void* collision_extension_destruct(void* object, std::int32_t offset, std::int32_t) {
  // Frees the block, then clears the word so it is never freed twice.
  collision_data_release(collision_extension_data(object, offset));
  store(object, offset, nullptr);
  return object;
}

void* collision_extension_copy(void* dst, const void*, std::int32_t offset, std::int32_t) {
  // The source keeps its block and the copy starts empty, so no block ends up with two owners.
  store(dst, offset, nullptr);
  return dst;
}

std::int32_t collision_extension_size(const void* object, std::int32_t offset, std::int32_t) {
  // 0 when the object holds no data.
  return collision_data_size(collision_extension_data(object, offset));
}

Stream* collision_extension_write(Stream* s, std::int32_t, const void* object, std::int32_t offset, std::int32_t) {
  return collision_data_write(s, collision_extension_data(object, offset));
}

Stream* collision_geometry_extension_read(Stream* s, std::int32_t length, void* object, std::int32_t offset,
                                          std::int32_t) {
  CollisionData* d = nullptr;
  if (!collision_data_read(s, length, static_cast<const Geometry*>(object)->numTriangles, &d)) return nullptr;
  // An empty chunk keeps whatever data the object already holds.
  if (!d) return s;
  // A second chunk in the same extension replaces the first.
  collision_data_release(collision_extension_data(object, offset));
  store(object, offset, d);
  return s;
}

}  // namespace rw
