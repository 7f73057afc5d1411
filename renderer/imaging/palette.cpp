// Palette quantisation: a histogram of the colours that occur (a 16-way tree
// five levels deep over 5-bit R, G, B, A), boxes of that colour space split
// where the variance is largest, one palette entry per box, and pixels mapped
// through the same tree. Everything is allocated through the engine.
#include "imaging/palette.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"
#include "engine/memory.h"

namespace rw {
namespace {

// One tree level per bit of a 5-bit channel, so five levels reach a leaf. Each axis has 32 cells,
// and box bounds run from 0 to 32.
constexpr int kLevels = 5;
constexpr int kCells = 32;  // per axis
// The largest count palettise_levels accepts, and the length of its array of mapped images.
constexpr std::int32_t kMaxLevels = 32;

// One distinct 5-bit colour. weight counts its pixels, sum and squares total its normalised
// channels, cell keeps the 5-bit coordinates for splitting, and index stays 255 until build
// assigns an entry.
struct Leaf {
  double weight;
  double sum[4];   // of channel / 255
  double squares;  // of (channel / 255)^2 over the four channels
  std::uint8_t cell[4];
  std::uint8_t index;
};

struct Node {
  void* child[16];  // Node*, or Leaf* below the last level
};

// Bump allocation from blocks of the engine's allocator, all released at once.
class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    while (blocks_) {
      void* next = *static_cast<void**>(blocks_);
      mem_free(blocks_);
      blocks_ = next;
    }
  }
  template <class T>
  T* make() {
    // Every object is rounded up to 16 bytes. With 8-byte doubles a Leaf is 56 bytes and takes 64,
    // so one block holds (65536 − 16) / 64 = 1023 leaves; a 128-byte Node allows 511.
    constexpr std::size_t size = (sizeof(T) + 15) & ~std::size_t{15};
    // The first 16 bytes of each block hold the link to the previous block, which the destructor
    // follows. used_ starts at kBlock, so the first make already allocates a block.
    if (used_ + size > kBlock) {
      void* block = mem_alloc(kBlock);
      if (!block) return nullptr;
      *static_cast<void**>(block) = blocks_;
      blocks_ = block;
      used_ = 16;
    }
    void* p = static_cast<std::uint8_t*>(blocks_) + used_;
    used_ += size;
    // Memory comes back zeroed, so a Node's children start null and a Leaf's totals start at 0.
    std::memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  void* blocks_ = nullptr;
  std::size_t used_ = kBlock;
};

// The nibble of level l (0 first): bit (4 - l) of R, G, B and A.
inline unsigned nibble(const std::uint8_t c5[4], int level) {
  // Example: c5 = {16, 0, 31, 0} at level 0 reads bit 4 of each channel, giving 1 | 0 | 4 | 0 = 5.
  // Level 4 reads the lowest bits.
  const int bit = 4 - level;
  return ((c5[0] >> bit) & 1u) | (((c5[1] >> bit) & 1u) << 1) | (((c5[2] >> bit) & 1u) << 2) |
         (((c5[3] >> bit) & 1u) << 3);
}

// The colour of pixel (x, y): its own bytes, or its palette entry.
inline const std::uint8_t* colour_of(const Image* image, const std::uint8_t* row, std::int32_t x) {
  if (image->depth == 32) return row + 4 * x;
  // A 4-bit image keeps one index per byte, and only its low four bits are used.
  const std::uint8_t mask = image->depth == 4 ? 0x0F : 0xFF;
  return image->palette + 4 * (row[x] & mask);
}

// Only 32-bit images, and 4- or 8-bit images that have a palette, can be read; add refuses
// anything else.
bool readable(const Image* image) {
  if (!image->pixels) return false;
  return image->depth == 32 || ((image->depth == 4 || image->depth == 8) && image->palette);
}

// variance is squares − |sum|² / weight, the total squared distance of the box's pixels from their
// mean.
struct Box {
  std::uint8_t low[4], high[4];  // [low, high) cells per axis
  std::int32_t begin, end;       // its leaves in the leaf array
  double weight;
  double sum[4];
  double squares;
  double variance;
};

double sum_squared(const double s[4]) { return s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + s[3] * s[3]; }

// Recomputes the totals from the box's leaf range. An empty box, or a negative result from
// rounding, gives variance 0, so that box is never chosen for splitting.
void measure(Box& b, Leaf* const* leaves) {
  b.weight = b.squares = 0;
  std::fill(b.sum, b.sum + 4, 0.0);
  for (std::int32_t i = b.begin; i < b.end; ++i) {
    const Leaf& l = *leaves[i];
    b.weight += l.weight;
    b.squares += l.squares;
    for (int c = 0; c < 4; ++c) b.sum[c] += l.sum[c];
  }
  b.variance = b.weight > 0 ? b.squares - sum_squared(b.sum) / b.weight : 0;
  if (b.variance < 0) b.variance = 0;
}

// Calls go add for each image, then build once, then map. map looks colours up without growing the
// tree, so it must only be given images that were added.
class Quantiser {
 public:
  bool add(const Image* image) {
    if (!readable(image)) {
      error_set(0, kErrBadDepth);
      return false;
    }
    for (std::int32_t y = 0; y < image->height; ++y) {
      const std::uint8_t* row = image->pixels + static_cast<std::ptrdiff_t>(y) * image->stride;
      for (std::int32_t x = 0; x < image->width; ++x) {
        const std::uint8_t* c = colour_of(image, row, x);
        Leaf* leaf = find(c, true);
        // On running out of memory, add stops with the error set; pixels already counted stay in
        // the tree.
        if (!leaf) return out_of_memory();
        leaf->weight += 1;
        double sq = 0;
        for (int k = 0; k < 4; ++k) {
          const double v = c[k] / 255.0;
          leaf->sum[k] += v;
          sq += v * v;
        }
        leaf->squares += sq;
      }
    }
    return true;
  }

  // Builds (1 << depth) entries into palette and gives every leaf its index.
  bool build(std::uint8_t* palette, std::int32_t depth) {
    const std::int32_t size = 1 << depth;
    std::memset(palette, 0, static_cast<std::size_t>(size) * 4);
    // One pointer per leaf, and at least one, so an image with no pixels still gets an allocation.
    leaves_ = static_cast<Leaf**>(mem_alloc(sizeof(Leaf*) * static_cast<std::size_t>(numLeaves_ ? numLeaves_ : 1)));
    if (!leaves_) return out_of_memory();
    std::int32_t n = 0;
    collect(&root_, 0, n);
    // When the distinct colours fit, each leaf gets its own entry, its mean colour, in the order
    // collect walks the tree. Unused entries stay zero.
    if (numLeaves_ <= size) {
      for (std::int32_t i = 0; i < numLeaves_; ++i) {
        leaves_[i]->index = static_cast<std::uint8_t>(i);
        write_entry(palette + 4 * i, leaves_[i]->weight, leaves_[i]->sum);
      }
      return true;
    }
    // Otherwise the loop starts with one box over the whole space and splits the largest-variance
    // box until there are size boxes or no box has variance left. A failed split zeroes that box's
    // variance, so every pass either adds a box or removes a candidate, and the loop ends.
    auto* boxes = static_cast<Box*>(mem_alloc(sizeof(Box) * static_cast<std::size_t>(size)));
    if (!boxes) return out_of_memory();
    Box& whole = boxes[0];
    std::fill(whole.low, whole.low + 4, std::uint8_t{0});
    std::fill(whole.high, whole.high + 4, std::uint8_t{kCells});
    whole.begin = 0;
    whole.end = numLeaves_;
    measure(whole, leaves_);
    std::int32_t count = 1;
    while (count < size) {
      std::int32_t chosen = -1;
      for (std::int32_t i = 0; i < count; ++i) {
        if (boxes[i].variance > 0 && (chosen < 0 || boxes[i].variance > boxes[chosen].variance)) chosen = i;
      }
      if (chosen < 0) break;
      if (split(boxes[chosen], boxes[count])) ++count;
    }
    // Each box's mean becomes one entry and all its leaves take that index; entries past count
    // stay zero.
    for (std::int32_t b = 0; b < count; ++b) {
      write_entry(palette + 4 * b, boxes[b].weight, boxes[b].sum);
      for (std::int32_t i = boxes[b].begin; i < boxes[b].end; ++i) leaves_[i]->index = static_cast<std::uint8_t>(b);
    }
    mem_free(boxes);
    return true;
  }

  // A new image of the given depth holding each pixel's palette index.
  Image* map(const Image* image, std::int32_t depth) {
    // Writes one index byte per pixel at either depth and leaves the palette for the caller to
    // fill.
    Image* out = image_create(image->width, image->height, depth);
    if (!out) return nullptr;
    if (!image_allocate_pixels(out)) {
      image_destroy(out);
      return nullptr;
    }
    for (std::int32_t y = 0; y < image->height; ++y) {
      const std::uint8_t* row = image->pixels + static_cast<std::ptrdiff_t>(y) * image->stride;
      std::uint8_t* to = out->pixels + static_cast<std::ptrdiff_t>(y) * out->stride;
      for (std::int32_t x = 0; x < image->width; ++x) to[x] = find(colour_of(image, row, x), false)->index;
    }
    // The result is marked gamma corrected exactly when the source was.
    out->flags |= image->flags & kImageGammaCorrected;
    return out;
  }

  ~Quantiser() { mem_free(leaves_); }

 private:
  static bool out_of_memory() {
    error_set(0, kErrNoMemory);
    return false;
  }

  Leaf* find(const std::uint8_t* c, bool grow) {
    // Channels drop to 5 bits, so 200 >> 3 = 25: colours that differ only in their low 3 bits
    // share a leaf.
    const std::uint8_t c5[4] = {static_cast<std::uint8_t>(c[0] >> 3), static_cast<std::uint8_t>(c[1] >> 3),
                                static_cast<std::uint8_t>(c[2] >> 3), static_cast<std::uint8_t>(c[3] >> 3)};
    Node* node = &root_;
    for (int level = 0; level < kLevels - 1; ++level) {
      void*& child = node->child[nibble(c5, level)];
      if (!child) {
        // With grow false, a missing child returns null; with grow true, a failed pool allocation
        // also returns null.
        if (!grow || !(child = pool_.make<Node>())) return nullptr;
      }
      node = static_cast<Node*>(child);
    }
    void*& slot = node->child[nibble(c5, kLevels - 1)];
    if (!slot) {
      if (!grow) return nullptr;
      auto* leaf = pool_.make<Leaf>();
      if (!leaf) return nullptr;
      // A new leaf starts at index 255 and is counted in numLeaves_, which sizes the array that
      // build fills.
      std::memcpy(leaf->cell, c5, 4);
      leaf->index = 255;
      slot = leaf;
      ++numLeaves_;
    }
    return static_cast<Leaf*>(slot);
  }

  void collect(Node* node, int level, std::int32_t& n) {
    for (void* child : node->child) {
      if (!child) continue;
      if (level == kLevels - 1) {
        leaves_[n++] = static_cast<Leaf*>(child);
      } else {
        collect(static_cast<Node*>(child), level + 1, n);
      }
    }
  }

  // Each channel is the mean times 255.9999, truncated: a mean of 1.0 gives 255 rather than 256,
  // and a mean of 0.5 gives 127.
  static void write_entry(std::uint8_t* entry, double weight, const double sum[4]) {
    for (int c = 0; c < 4; ++c) {
      entry[c] = weight > 0 ? static_cast<std::uint8_t>(sum[c] / weight * 255.9999) : 0;
    }
  }

  // Cuts box where the two parts' squared sums over their weights are largest;
  // the box keeps the lower part, upper receives the rest. False when no axis
  // has a cut with weight on both sides (the box is then never chosen again).
  bool split(Box& box, Box& upper) {
    // The box's weight and squares are fixed, so maximising |low|²/lowWeight + |high|²/highWeight
    // minimises the two parts' summed variance.
    double bestValue = -1;
    int bestAxis = -1, bestCut = 0;
    for (int axis = 0; axis < 4; ++axis) {
      double weight[kCells] = {};
      double sums[kCells][4] = {};
      // A per-axis histogram of the box's weights and sums by cell; cells run 0–31 because
      // channels were shifted down to 5 bits.
      for (std::int32_t i = box.begin; i < box.end; ++i) {
        const Leaf& l = *leaves_[i];
        const int cell = l.cell[axis];
        weight[cell] += l.weight;
        for (int c = 0; c < 4; ++c) sums[cell][c] += l.sum[c];
      }
      double lowWeight = 0, low[4] = {0, 0, 0, 0};
      double axisBest = -1, previous = -1;
      // Cut c puts cells below c in the lower part: for a box over [0, 32), cut 16 separates cells
      // 0–15 from 16–31. Cuts that leave either side with no weight are skipped.
      for (int cut = box.low[axis] + 1; cut < box.high[axis]; ++cut) {
        lowWeight += weight[cut - 1];
        for (int c = 0; c < 4; ++c) low[c] += sums[cut - 1][c];
        const double highWeight = box.weight - lowWeight;
        if (lowWeight <= 0 || highWeight <= 0) continue;
        double high[4];
        for (int c = 0; c < 4; ++c) high[c] = box.sum[c] - low[c];
        const double value = sum_squared(low) / lowWeight + sum_squared(high) / highWeight;
        if (value > axisBest) {
          axisBest = value;
          if (value > bestValue) {
            bestValue = value;
            bestAxis = axis;
            bestCut = cut;
          }
        } else if (value < previous) {
          break;  // past the peak of this axis
        }
        previous = value;
      }
    }
    if (bestAxis < 0) {
      box.variance = 0;
      return false;
    }
    // Partitioning keeps each box's leaves contiguous in leaves_. Leaves below the cut stay first
    // and form box; the rest start at upper.begin.
    Leaf** first = leaves_ + box.begin;
    Leaf** middle = std::partition(first, leaves_ + box.end,
                                   [&](const Leaf* l) { return l->cell[bestAxis] < bestCut; });
    // upper copies the box's bounds and raises the low bound of the cut axis, while box lowers its
    // high bound to the same cut.
    upper = box;
    upper.low[bestAxis] = static_cast<std::uint8_t>(bestCut);
    upper.begin = static_cast<std::int32_t>(middle - leaves_);
    box.high[bestAxis] = static_cast<std::uint8_t>(bestCut);
    box.end = upper.begin;
    measure(box, leaves_);
    measure(upper, leaves_);
    return true;
  }

  Pool pool_;
  Node root_{};
  std::int32_t numLeaves_ = 0;
  Leaf** leaves_ = nullptr;
};

// True only when both images have a palette, the same depth and identical 1 << depth entries.
bool same_palette(const Image* a, const Image* b) {
  if (!a->palette || !b->palette || a->depth != b->depth) return false;
  return std::memcmp(a->palette, b->palette, (std::size_t{1} << a->depth) * 4) == 0;
}

}  // namespace

bool palettise_image(Image** image, std::int32_t depth) {
  if (depth != 4 && depth != 8) {
    error_set(0, kErrBadDepth);
    return false;
  }
  // 256 entries on the stack cover depth 8. On any failure the function returns false and leaves
  // *image untouched; on success the palette is copied into the new image's own palette.
  std::uint8_t palette[256 * 4];
  Quantiser q;
  if (!q.add(*image) || !q.build(palette, depth)) return false;
  Image* out = q.map(*image, depth);
  if (!out) return false;
  std::memcpy(out->palette, palette, (std::size_t{1} << depth) * 4);
  image_destroy(*image);
  *image = out;
  return true;
}

// Gives every level one palette stored in the caller's palette buffer. Each level's palette
// pointer is set to that buffer, so it must outlive the levels.
bool palettise_levels(std::uint8_t* palette, const Image* keep, Image** levels, std::int32_t count,
                      std::int32_t depth) {
  if (count <= 0 || count > kMaxLevels || (depth != 4 && depth != 8)) {
    error_set(0, kErrInvalidValue);
    return false;
  }
  const std::size_t bytes = (std::size_t{1} << depth) * 4;
  // If every level already has an identical palette at the target depth, that palette is copied
  // and shared and no pixel changes. A single level qualifies just by having one.
  bool shared = levels[0]->palette && levels[0]->depth == depth;
  for (std::int32_t i = 1; shared && i < count; ++i) shared = same_palette(levels[0], levels[i]);
  if (shared) {
    std::memcpy(palette, levels[0]->palette, bytes);
    for (std::int32_t i = 0; i < count; ++i) levels[i]->palette = palette;
    return true;
  }
  // Otherwise all levels feed one histogram, so the resulting palette serves every level at once.
  Quantiser q;
  for (std::int32_t i = 0; i < count; ++i) {
    if (!q.add(levels[i])) return false;
  }
  if (!q.build(palette, depth)) return false;
  // Map every level before replacing any, so that a failure leaves them all.
  Image* mapped[kMaxLevels] = {};
  for (std::int32_t i = 0; i < count; ++i) {
    mapped[i] = q.map(levels[i], depth);
    if (!mapped[i]) {
      for (std::int32_t j = 0; j < i; ++j) image_destroy(mapped[j]);
      return false;
    }
    mapped[i]->palette = palette;
  }
  // Each original is destroyed except keep, which the caller still holds; levels[i] then points at
  // its mapped image.
  for (std::int32_t i = 0; i < count; ++i) {
    if (levels[i] != keep) image_destroy(levels[i]);
    levels[i] = mapped[i];
  }
  return true;
}

}  // namespace rw
