// Pictures as the converter computes with them: floating-point samples in
// [0, 1], channels blue, green, red, row 0 at the bottom. An ImageSet holds one
// picture, or six cube faces in the order right, left, bottom, top, front, back.
#pragma once

#include <cstddef>
#include <vector>

namespace orbisk {

struct FloatImage {
  std::vector<float> data;  // (row * cols + col) * channels + channel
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

enum CubeFace { kRight = 0, kLeft = 1, kBottom = 2, kTop = 3, kFront = 4, kBack = 5 };
inline constexpr int kCubeFaces = 6;

// Bytes a rows x cols x channels picture needs, or 0 when that does not fit in memory's address range.
std::size_t float_image_bytes(int rows, int cols, int channels);

// Sets up `image` as rows x cols x channels, all samples 0. False (image left
// empty) when the memory cannot be had.
bool allocate_float_image(FloatImage& image, int rows, int cols, int channels);

}  // namespace orbisk
