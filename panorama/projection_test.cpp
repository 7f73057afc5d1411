// The projections both ways, their reading and writing conventions, the
// directions that would divide by zero or give NaN, and the rotation.
#include "panorama/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orbisk;

namespace {

struct Dir {
  float x, y, z;
};

// Compares each component against an absolute tolerance, so a direction that is right up to float
// rounding passes, while one that has the right shape but the wrong sign fails.
void expect_direction(const Direction& d, Dir want, float tolerance = 1e-5f) {
  EXPECT_NEAR(d.x, want.x, tolerance);
  EXPECT_NEAR(d.y, want.y, tolerance);
  EXPECT_NEAR(d.z, want.z, tolerance);
}

}  // namespace

TEST(OutputProjection, LandmarksLieWhereTheConventionsPutThem) {
  struct Case {
    const char* what;
    Projection projection;
    int face;
    float a, b;  // position in a 100-row picture (200 columns for rect)
    Dir want;
  };
  // Each component of a unit direction halfway between two axes, since s * s + s * s = 1.
  const float s = std::sqrt(0.5f);
  // For rect, the cases trace the longitude as column * 2π / 200 - π, so column 100 gives 0
  // (front), 150 gives π/2 (+x) and 0 gives -π (back), and the latitude as π/2 - row * π / 100, so
  // row 0 gives +y. In the ball case, half the radius from the centre gives 60 degrees from front,
  // not 90, so distance on the disc is not proportional to angle.
  const Case cases[] = {
      {"rect centre is front", Projection::Rect, 0, 50, 100, {0, 0, 1}},
      {"rect row 0 is +y", Projection::Rect, 0, 0, 100, {0, 1, 0}},
      {"rect three quarters across is right", Projection::Rect, 0, 50, 150, {1, 0, 0}},
      {"rect quarter across is left", Projection::Rect, 0, 50, 50, {-1, 0, 0}},
      {"rect left edge is back", Projection::Rect, 0, 50, 0, {0, 0, -1}},
      {"dome centre is +y", Projection::Dome, 0, 50, 50, {0, 1, 0}},
      {"dome top of disc is front", Projection::Dome, 0, 100, 50, {0, 0, 1}},
      {"dome right of disc is right", Projection::Dome, 0, 50, 100, {1, 0, 0}},
      {"hemi centre is front", Projection::Hemi, 0, 50, 50, {0, 0, 1}},
      {"hemi top of disc is up", Projection::Hemi, 0, 100, 50, {0, -1, 0}},
      {"ball centre is front", Projection::Ball, 0, 50, 50, {0, 0, 1}},
      {"ball half way up is 60 degrees up", Projection::Ball, 0, 75, 50, {0, -std::sqrt(3.0f) / 2, 0.5f}},
      {"cube right face centre", Projection::Cube, 0, 50, 50, {1, 0, 0}},
      {"cube back face centre", Projection::Cube, 5, 50, 50, {0, 0, -1}},
      {"cube front face top edge middle", Projection::Cube, 4, 100, 50, {0, -s, s}},
      {"cube bottom face, column axis +x", Projection::Cube, 2, 50, 100, {s, s, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Direction d{};
    // Rect pictures are twice as wide as they are tall, so the rect landmarks in the table use
    // columns out of 200.
    const int cols = c.projection == Projection::Rect ? 200 : 100;
    // ASSERT rather than EXPECT: a landmark that gets no direction ends the whole test instead of
    // comparing the zeroed d.
    ASSERT_TRUE(pixel_to_direction(c.projection, c.face, c.a, c.b, 100, cols, d));
    expect_direction(d, c.want);
  }
}

// Each disc is the circle of radius 50 centred at (50, 50) in a 100 x 100 picture. The corner lies
// far outside it, and the two rim checks sit 0.1 on either side of radius 50.
TEST(OutputProjection, DiscsHaveNoDirectionOutsideTheirCircle) {
  for (Projection p : {Projection::Dome, Projection::Hemi, Projection::Ball}) {
    Direction d{};
    EXPECT_FALSE(pixel_to_direction(p, 0, 0.5f, 0.5f, 100, 100, d));      // corner
    EXPECT_TRUE(pixel_to_direction(p, 0, 50.0f, 99.9f, 100, 100, d));     // just inside the rim
    EXPECT_FALSE(pixel_to_direction(p, 0, 50.0f, 100.1f, 100, 100, d));   // just outside
  }
}

// Input positions do not use the same layout as output positions. A rect input reads the back at
// its centre column and the front at its edge. A cube face is 102 wide because it carries a
// one-pixel border, so its centre is at 51, not 50.
TEST(InputProjection, ReadingConventions) {
  struct Case {
    const char* what;
    Projection projection;
    Dir d;
    int face;
    float a, b;  // in a 100 x 200 picture (102 x 102 bordered faces for the cube)
  };
  // In the tie case, |x| equals |y|, so the right face (0) and the +y face (2) are both
  // candidates. Face 0 is chosen, and the position is row 1, the first row inside its border, at
  // column 51.
  const Case cases[] = {
      {"rect reads the back at the centre column", Projection::Rect, {0, 0, -1}, 0, 50, 100},
      {"rect reads the front at the edge", Projection::Rect, {0, 0, 1}, 0, 50, 200},
      {"rect reads +y at row 0", Projection::Rect, {0, 1, 0}, 0, 0, 200},
      {"dome reads the front at the bottom of the disc", Projection::Dome, {0, 0, 1}, 0, 0, 100},
      {"hemi reads up at the top", Projection::Hemi, {0, -1, 0}, 0, 100, 100},
      {"hemi reads +x on the right", Projection::Hemi, {1, 0, 0}, 0, 50, 200},
      {"cube front centre", Projection::Cube, {0, 0, 1}, 4, 51, 51},
      {"cube top centre", Projection::Cube, {0, -1, 0}, 3, 51, 51},
      {"cube tie goes to the earlier face", Projection::Cube, {1, 1, 0}, 0, 1, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting at -1 makes the face check fail if direction_to_pixel leaves face unset.
    int face = -1;
    float a = 0, b = 0;
    const bool cube = c.projection == Projection::Cube;
    ASSERT_TRUE(direction_to_pixel(c.projection, face, a, b, cube ? 102 : 100, cube ? 102 : 200,
                                   {c.d.x, c.d.y, c.d.z}));
    EXPECT_EQ(face, c.face);
    EXPECT_NEAR(a, c.a, 1e-3f);
    EXPECT_NEAR(b, c.b, 1e-3f);
  }
}

// Round trip: each position that has a direction in a 64 x 64 output must read back as the same
// face and position. Ball positions outside the disc are skipped.
TEST(InputProjection, CubeAndBallReadBackWhatTheyWrite) {
  for (Projection p : {Projection::Cube, Projection::Ball}) {
    const int faces = p == Projection::Cube ? 6 : 1;
    for (int f = 0; f < faces; ++f)
      for (float a = 0.5f; a < 64; a += 3.0f)
        for (float b = 0.5f; b < 64; b += 3.0f) {
          Direction d{};
          if (!pixel_to_direction(p, f, a, b, 64, 64, d)) continue;
          int face = -1;
          float ra = 0, rb = 0;
          // A cube input carries the border: 66 x 66 faces, positions offset by 1.
          const int size = p == Projection::Cube ? 66 : 64;
          // A cube input's border shifts every position by one pixel in both axes, so position 0.5
          // on a 64 face reads back as 1.5 on the 66 face.
          const float offset = p == Projection::Cube ? 1.0f : 0.0f;
          ASSERT_TRUE(direction_to_pixel(p, face, ra, rb, size, size, d));
          EXPECT_EQ(face, f);
          EXPECT_NEAR(ra, a + offset, 1e-3f);
          EXPECT_NEAR(rb, b + offset, 1e-3f);
        }
  }
}

// A dome input covers only y >= 0 and a hemi input only z <= 0, so each pair differs in just the
// sign of the component that decides coverage.
TEST(InputProjection, CoverageOfTheHalfSphereInputs) {
  int face;
  float a, b;
  EXPECT_FALSE(direction_to_pixel(Projection::Dome, face, a, b, 100, 100, {0, -0.1f, 0.99f}));
  EXPECT_TRUE(direction_to_pixel(Projection::Dome, face, a, b, 100, 100, {0, 0.1f, 0.99f}));
  EXPECT_FALSE(direction_to_pixel(Projection::Hemi, face, a, b, 100, 100, {0, 0.99f, 0.1f}));
  EXPECT_TRUE(direction_to_pixel(Projection::Hemi, face, a, b, 100, 100, {0, 0.99f, -0.1f}));
}

// Directions on a disc input's axis divide by a zero distance from the axis;
// directions off the unit sphere by rounding or plain nonsense give NaN.
// None of that may come out as a position.
TEST(InputProjection, AxisDirectionsAndNonNumbersNeverGiveNonNumbers) {
  struct Case {
    const char* what;
    Projection projection;
    Dir d;
    bool covered;
    float a, b;  // expected in a 100 x 100 picture when covered
  };
  // a and b start as NaN, so a covered case that leaves them unwritten fails the closeness checks.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // For rect, the y component just past -1 is expected at row 100 (the bottom edge) and column
  // 100, not as NaN. Zero, NaN and infinite directions must all report no coverage.
  const Case cases[] = {
      {"dome centre", Projection::Dome, {0, 1, 0}, true, 50, 50},
      {"dome centre past unit length", Projection::Dome, {0, 1.0000001f, 0}, true, 50, 50},
      {"dome opposite", Projection::Dome, {0, -1, 0}, false, 0, 0},
      {"hemi centre", Projection::Hemi, {0, 0, -1}, true, 50, 50},
      {"hemi opposite", Projection::Hemi, {0, 0, 1}, false, 0, 0},
      {"ball centre", Projection::Ball, {0, 0, 1}, true, 50, 50},
      {"ball opposite lands on the rim", Projection::Ball, {0, 0, -1}, true, 0, 50},
      {"ball with a component past one", Projection::Ball, {0, 0, -1.0000001f}, true, 0, 50},
      {"rect pole past unit length", Projection::Rect, {0, -1.0000001f, 0}, true, 100, 100},
      {"zero direction, dome", Projection::Dome, {0, 0, 0}, false, 0, 0},
      {"zero direction, ball", Projection::Ball, {0, 0, 0}, false, 0, 0},
      {"zero direction, cube", Projection::Cube, {0, 0, 0}, false, 0, 0},
      {"tiny off-axis components", Projection::Ball, {1e-30f, 1e-30f, 1}, true, 50, 50},
      {"NaN, cube", Projection::Cube, {nan, 0, 1}, false, 0, 0},
      {"NaN, rect", Projection::Rect, {nan, nan, nan}, false, 0, 0},
      {"NaN, ball", Projection::Ball, {nan, nan, nan}, false, 0, 0},
      {"NaN, dome", Projection::Dome, {nan, 1, nan}, false, 0, 0},
      {"infinite, hemi", Projection::Hemi, {inf, 0, -1}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int face = -1;
    float a = nan, b = nan;
    const bool covered = direction_to_pixel(c.projection, face, a, b, 100, 100, {c.d.x, c.d.y, c.d.z});
    // When a case is not covered, a and b are left unchecked, because they hold no defined
    // position.
    EXPECT_EQ(covered, c.covered);
    if (covered) {
      EXPECT_NEAR(a, c.a, 1e-3f);
      EXPECT_NEAR(b, c.b, 1e-3f);
    }
  }
}

TEST(Rotation, NinetyDegreesAboutYTurnsFrontToRight) {
  // A 90-degree turn about y takes front (0, 0, 1) to right (1, 0, 0).
  const Rotation r = Rotation::from_degrees(0, 90, 0);
  expect_direction(r.apply({0, 0, 1}), {1, 0, 0});
  // x then y then z: 90 about x takes front to up... then 90 about y leaves up alone.
  const Rotation xy = Rotation::from_degrees(90, 90, 0);
  expect_direction(xy.apply({0, 0, 1}), {0, -1, 0});
  // A 90-degree turn about z takes +x to +y.
  const Rotation z = Rotation::from_degrees(0, 0, 90);
  expect_direction(z.apply({1, 0, 0}), {0, 1, 0});
}

TEST(Rotation, ZeroAnglesComputeNothing) {
  const Rotation r = Rotation::from_degrees(0, 0, 0);
  // With all angles zero, any() is false, and apply must then return its input unchanged.
  EXPECT_FALSE(r.any());
  const Direction d{0.3f, -0.4f, 0.5f};
  const Direction out = r.apply(d);
  // Bit-identical: not even a multiplication by cos 0.
  EXPECT_EQ(out.x, d.x);
  EXPECT_EQ(out.y, d.y);
  EXPECT_EQ(out.z, d.z);
  // A full turn still counts as a rotation: any() does not treat 360 degrees as none.
  const Rotation x = Rotation::from_degrees(360, 0, 0);
  EXPECT_TRUE(x.any());
}

// Matching is exact: a capital letter, a trailing space or an empty name each give an empty
// result.
TEST(Projection, NamesAreExactAndCaseSensitive) {
  EXPECT_EQ(projection_from_name("cube"), Projection::Cube);
  EXPECT_EQ(projection_from_name("rect"), Projection::Rect);
  EXPECT_FALSE(projection_from_name("Cube"));
  EXPECT_FALSE(projection_from_name("rect "));
  EXPECT_FALSE(projection_from_name(""));
}
