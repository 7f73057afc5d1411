// Border lines of the six faces, each taken from the neighbour's first interior
// row or column along the shared edge; the four corners stay black.
#include "panorama/cube_borders.h"

#include <algorithm>

namespace orbisk {

bool cube_faces_match(const ImageSet& faces) {
  if (faces.size() != kCubeFaces) return false;
  const int n = faces[0].cols;
  const int channels = faces[0].channels;
  return std::all_of(faces.begin(), faces.end(), [n, channels](const FloatImage& f) {
    return !f.empty() && f.rows == n && f.cols == n && f.channels == channels;
  });
}

std::optional<ImageSet> add_cube_borders(const ImageSet& faces) {
  const int n = faces[0].cols, ch = faces[0].channels;
  ImageSet out(kCubeFaces);
  for (int f = 0; f < kCubeFaces; ++f) {
    if (!allocate_float_image(out[f], n + 2, n + 2, ch)) return std::nullopt;
    for (int r = 0; r < n; ++r) std::copy_n(faces[f].pixel(r, 0), n * ch, out[f].pixel(r + 1, 1));
  }
  fill_cube_borders(out);
  return out;
}

void fill_cube_borders(ImageSet& out) {
  const int N = out[0].cols, n = N - 2, ch = out[0].channels;
  auto copy = [&](int to, int to_row, int to_col, int from, int from_row, int from_col) {
    std::copy_n(out[from].pixel(from_row, from_col), ch, out[to].pixel(to_row, to_col));
  };
  const int R = kRight, L = kLeft, Bo = kBottom, T = kTop, F = kFront, Bk = kBack;
  const int last = N - 1, inner = N - 2;
  // Every source is an interior pixel, so the order of the copies does not matter.
  for (int i = 1; i <= n; ++i) {
    const int rev = N - 1 - i;
    // Side faces around the vertical axis: columns against columns.
    copy(R, i, last, Bk, i, 1), copy(Bk, i, 0, R, i, inner);
    copy(Bk, i, last, L, i, 1), copy(L, i, 0, Bk, i, inner);
    copy(L, i, last, F, i, 1), copy(F, i, 0, L, i, inner);
    copy(F, i, last, R, i, 1), copy(R, i, 0, F, i, inner);
    // Left and right against bottom and top.
    copy(L, 0, i, Bo, i, 1), copy(Bo, i, 0, L, 1, i);
    copy(L, last, rev, T, i, 1), copy(T, i, 0, L, inner, rev);
    copy(R, 0, rev, Bo, i, inner), copy(Bo, i, last, R, 1, rev);
    copy(R, last, i, T, i, inner), copy(T, i, last, R, inner, i);
    // Front and back against bottom and top.
    copy(F, 0, i, Bo, inner, i), copy(Bo, last, i, F, 1, i);
    copy(Bk, 0, rev, Bo, 1, i), copy(Bo, 0, i, Bk, 1, rev);
    copy(Bk, last, i, T, inner, rev), copy(T, last, rev, Bk, inner, i);
    copy(F, last, i, T, 1, i), copy(T, 0, i, F, inner, i);
  }
  for (auto& face : out)
    for (int r : {0, last})
      for (int c : {0, last}) std::fill_n(face.pixel(r, c), ch, 0.0f);
}

}  // namespace orbisk
