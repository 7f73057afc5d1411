// Test pictures written through GraphicsMagick, with rows turned so that row 0 is the bottom.
#include "panorama/test_support.h"

#include <Magick++.h>

#include <cmath>
#include <vector>

namespace orbisk::fixtures {

// Allocates three channels and copies the B, G, R colour into every pixel.
FloatImage solid(int rows, int cols, Bgr colour) {
  FloatImage image;
  allocate_float_image(image, rows, cols, 3);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) std::copy(colour.begin(), colour.end(), image.pixel(r, c));
  return image;
}

ImageSet solid_cube(int n) {
  ImageSet faces;
  // Makes one n-by-n face per colour, in cube order.
  for (const Bgr& colour : kFaceColours) faces.push_back(solid(n, n, colour));
  return faces;
}

int face_colour_at(const FloatImage& image, int row, int col) {
  const float* p = image.pixel(row, col);
  int best = -1;
  // The search starts from the squared distance to black, so -1 is kept unless some face colour is
  // strictly closer, and ties keep the earlier face. For example, a pixel of (0.4, 0, 0) is 0.16
  // from black but 0.36 from blue, which gives -1.
  float best_distance = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  for (int f = 0; f < 6; ++f) {
    float d = 0;
    for (int k = 0; k < 3; ++k) d += (p[k] - kFaceColours[f][k]) * (p[k] - kFaceColours[f][k]);
    if (d < best_distance) best = f, best_distance = d;
  }
  return best;
}

void use_graphicsmagick() {
  // The static is initialised on the first call only, so InitializeMagick runs once.
  static const bool initialised = [] {
    Magick::InitializeMagick(nullptr);
    return true;
  }();
  (void)initialised;
}

void write_picture(const std::filesystem::path& path, const FloatImage& image, const std::string& format) {
  use_graphicsmagick();
  std::vector<unsigned char> bgr(static_cast<std::size_t>(image.rows) * image.cols * 3);
  // Float row r lands in byte row rows-1-r, turning row 0 from the bottom to the top. Each value
  // is scaled by 255 and rounded, so 0.5 gives 128.
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols * 3; ++c)
      bgr[static_cast<std::size_t>(image.rows - 1 - r) * image.cols * 3 + c] =
          static_cast<unsigned char>(std::lround(image.pixel(r, 0)[c] * 255.0f));
  Magick::Image picture(image.cols, image.rows, "BGR", Magick::CharPixel, bgr.data());
  picture.magick(format);
  if (format == "JPEG") picture.quality(100);
  // The format prefix picks the coder from the format rather than from the path's extension.
  picture.write(format + ":" + path.string());
}

std::vector<int> DisplayLog::values() const {
  std::vector<int> out;
  // A value of -1 marks a text entry, so only bar values pass this test.
  for (const auto& e : entries)
    if (e.value >= 0) out.push_back(e.value);
  return out;
}

std::vector<std::string> DisplayLog::texts() const {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (e.value < 0) out.push_back(e.text);
  return out;
}

}  // namespace orbisk::fixtures
