// Pictures as the converter computes with them: floating-point samples in
// [0, 1], channels blue, green, red, row 0 at the bottom. An ImageSet holds one
// picture, or six cube faces in the order right, left, bottom, top, front, back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace orbisk {

// Pictures run to hundreds of megabytes: their memory comes zeroed from the
// system (calloc) instead of being cleared by a pass over it, so each page is
// first touched by whoever fills it, often a sampling thread.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (void* p = std::calloc(n == 0 ? 1 : n, sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <class U>
  void construct(U*) noexcept {}  // already zero
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

using FloatSamples = std::vector<float, ZeroedAllocator<float>>;

struct FloatImage {
  FloatSamples data;  // (row * cols + col) * channels + channel
  int rows = 0;
  int cols = 0;
  int channels = 0;

  bool empty() const { return data.empty(); }
  float* pixel(int row, int col) { return data.data() + (static_cast<std::size_t>(row) * cols + col) * channels; }
  const float* pixel(int row, int col) const {
    return data.data() + (static_cast<std::size_t>(row) * cols + col) * channels;
  }
};

using ImageSet = std::vector<FloatImage>;

// Every picture the converter holds has three channels: blue, green, red.
inline constexpr int kChannels = 3;

enum CubeFace { kRight = 0, kLeft = 1, kBottom = 2, kTop = 3, kFront = 4, kBack = 5 };
inline constexpr int kCubeFaces = 6;

// Bytes a rows x cols x channels picture needs, or 0 when that does not fit in memory's address range.
std::size_t float_image_bytes(int rows, int cols, int channels);

// Sets up `image` as rows x cols x channels, all samples 0. False (image left
// empty) when the memory cannot be had.
bool allocate_float_image(FloatImage& image, int rows, int cols, int channels);

}  // namespace orbisk
