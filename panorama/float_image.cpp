// Allocation of float pictures without letting an out-of-memory escape as an exception.
#include "panorama/float_image.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace orbisk {

// Each multiplication is checked beforehand, and the limit is max / sizeof(float), so the final
// multiplication by sizeof(float) cannot overflow either.
std::size_t float_image_bytes(int rows, int cols, int channels) {
  if (rows <= 0 || cols <= 0 || channels <= 0) return 0;
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(float);
  std::size_t count = static_cast<std::size_t>(rows);
  if (count > limit / static_cast<std::size_t>(cols)) return 0;
  count *= static_cast<std::size_t>(cols);
  if (count > limit / static_cast<std::size_t>(channels)) return 0;
  return count * static_cast<std::size_t>(channels) * sizeof(float);
}

bool allocate_float_image(FloatImage& image, int rows, int cols, int channels) {
  // Reset first, so any failure leaves the image empty with zero sizes.
  image = FloatImage{};
  const std::size_t bytes = float_image_bytes(rows, cols, channels);
  if (bytes == 0) return false;
  // length_error arises when the count exceeds the vector's max_size, bad_alloc when calloc fails;
  // the samples come already zeroed.
  try {
    image.data.resize(bytes / sizeof(float));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  // The sizes are set only once the data exists.
  image.rows = rows;
  image.cols = cols;
  image.channels = channels;
  return true;
}

}  // namespace orbisk
