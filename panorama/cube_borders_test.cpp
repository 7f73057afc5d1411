// Cube face borders checked against the cube's own geometry, and the
// face-size check that guards them.
#include "panorama/cube_borders.h"

#include <gtest/gtest.h>

#include <cmath>

#include "panorama/projection.h"
#include "panorama/test_support.h"

using namespace orbisk;

namespace {

// Six faces whose every pixel is unique: (face, row, col) coded in channel 0.
ImageSet numbered_cube(int n) {
  ImageSet faces(6);
  for (int f = 0; f < 6; ++f) {
    allocate_float_image(faces[f], n, n, 3);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) faces[f].pixel(r, c)[0] = static_cast<float>(1 + f * 10000 + r * 100 + c);
  }
  return faces;
}

// The direction through position (a, b) of a bordered face, read off the input
// side's face table: a = (m + 1) * n / 2 + 1 and b = (l + 1) * n / 2 + 1.
Direction through(int face, float a, float b, int n) {
  const float m = (a - 1.0f) / (n * 0.5f) - 1.0f, l = (b - 1.0f) / (n * 0.5f) - 1.0f;
  switch (face) {
    case kRight: return {1, -m, -l};
    case kLeft: return {-1, -m, l};
    case kBottom: return {l, 1, m};
    case kTop: return {l, -1, -m};
    case kFront: return {l, -m, 1};
    default: return {-l, -m, -1};
  }
}

}  // namespace

// Every border pixel must hold the neighbour's pixel that the direction
// through the border pixel's centre lands in: then a read half a pixel past
// an edge blends with the right place on the adjacent face.
TEST(CubeBorders, EveryBorderPixelHoldsTheNeighbourPixelOnTheOtherSideOfTheEdge) {
  for (int n : {1, 2, 5, 8}) {
    SCOPED_TRACE(n);
    const auto bordered = add_cube_borders(numbered_cube(n));
    ASSERT_TRUE(bordered);
    const int N = n + 2;
    for (int f = 0; f < 6; ++f) {
      const FloatImage& face = (*bordered)[f];
      ASSERT_EQ(face.rows, N);
      ASSERT_EQ(face.cols, N);
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
          const bool border = r == 0 || c == 0 || r == N - 1 || c == N - 1;
          const bool corner = (r == 0 || r == N - 1) && (c == 0 || c == N - 1);
          const float value = face.pixel(r, c)[0];
          if (corner) {
            EXPECT_EQ(value, 0.0f) << "corner of face " << f;
            continue;
          }
          if (!border) {
            EXPECT_EQ(value, 1 + f * 10000 + (r - 1) * 100 + (c - 1));
            continue;
          }
          int g = -1;
          float a = 0, b = 0;
          ASSERT_TRUE(direction_to_pixel<Projection::Cube>(g, a, b, N, N, through(f, r + 0.5f, c + 0.5f, n)));
          ASSERT_NE(g, f) << "face " << f << " (" << r << ", " << c << ")";
          EXPECT_EQ(value, (*bordered)[g].pixel(static_cast<int>(a), static_cast<int>(b))[0])
              << "face " << f << " border (" << r << ", " << c << ") vs face " << g << " (" << a << ", " << b << ")";
        }
    }
  }
}

TEST(CubeBorders, FacesMustBeSquareAndOfOneSize) {
  EXPECT_TRUE(cube_faces_match(fixtures::solid_cube(4)));
  ImageSet wide = fixtures::solid_cube(4);
  wide[3] = fixtures::solid(4, 5, {1, 1, 1});
  EXPECT_FALSE(cube_faces_match(wide));
  ImageSet smaller = fixtures::solid_cube(4);
  smaller[5] = fixtures::solid(3, 3, {1, 1, 1});
  EXPECT_FALSE(cube_faces_match(smaller));
  ImageSet missing = fixtures::solid_cube(4);
  missing[2] = FloatImage{};
  EXPECT_FALSE(cube_faces_match(missing));
  EXPECT_FALSE(cube_faces_match(ImageSet(5)));
}
