// The five panorama projections both ways: output pixel position -> viewing
// direction, and direction -> input position (face, row, column), plus the
// user's rotation. Single-precision arithmetic; the elementary functions are
// evaluated in double and rounded to single so results do not depend on the
// float variants of the maths library.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

// The per-sample functions below run hundreds of millions of times a run;
// they must inline into the row workers whatever the compiler's size estimate.
#if defined(__GNUC__)
#define ORBISK_HOT_INLINE inline __attribute__((always_inline))
#else
#define ORBISK_HOT_INLINE inline
#endif

namespace orbisk {

inline constexpr float kPi = 3.1415927f;
inline constexpr float kHalfPi = 1.5707963f;
inline constexpr float kTwoPi = 6.2831855f;

// +x right face, +y bottom face (down), +z front face.
struct Direction {
  float x, y, z;
};

enum class Projection { Cube, Dome, Hemi, Ball, Rect };

std::optional<Projection> projection_from_name(std::string_view name);

inline float dsin(float v) { return static_cast<float>(std::sin(static_cast<double>(v))); }
inline float dcos(float v) { return static_cast<float>(std::cos(static_cast<double>(v))); }
inline float dasin(float v) { return static_cast<float>(std::asin(static_cast<double>(v))); }
// Directions are unit only up to rounding; a component of 1.0000001 must not turn into NaN.
inline float dacos(float v) { return static_cast<float>(std::acos(std::clamp(static_cast<double>(v), -1.0, 1.0))); }
inline float datan2(float y, float x) {
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}
// Square root is correctly rounded either way, so the float form is the double one rounded.
inline float dsqrt(float v) { return std::sqrt(v); }

struct CubeFaceAxes {
  Direction centre, col_axis, row_axis;
};
inline constexpr CubeFaceAxes kCubeAxes[6] = {
    {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}},   // right
    {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   // left
    {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},     // bottom
    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},   // top
    {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},    // front
    {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},  // back
};

// Output side: (face, rowPos, colPos) of an output picture of rows x cols -> unit direction.
// False when the position has no direction (outside a disc).
template <Projection P>
ORBISK_HOT_INLINE bool pixel_to_direction(int face, float a, float b, int rows, int cols, Direction& d) {
  const float R = static_cast<float>(rows), C = static_cast<float>(cols);
  if constexpr (P == Projection::Cube) {
    const float u = 2.0f * b / C - 1.0f, v = 2.0f * a / R - 1.0f;
    const CubeFaceAxes& f = kCubeAxes[face];
    const float x = u * f.col_axis.x + v * f.row_axis.x + f.centre.x;
    const float y = u * f.col_axis.y + v * f.row_axis.y + f.centre.y;
    const float z = u * f.col_axis.z + v * f.row_axis.z + f.centre.z;
    const float len = dsqrt(x * x + y * y + z * z);
    d = {x / len, y / len, z / len};
    return true;
  } else if constexpr (P == Projection::Rect) {
    const float lat = kHalfPi - a * kPi / R, lon = b * kTwoPi / C - kPi;
    const float cl = dcos(lat);
    d = {dsin(lon) * cl, dsin(lat), dcos(lon) * cl};
    return true;
  } else {
    const float v = 2.0f * a / R - 1.0f, u = 2.0f * b / C - 1.0f;
    const float rho = dsqrt(u * u + v * v);
    if (rho > 1.0f) return false;
    const float phi = datan2(u, v);
    const float sp = dsin(phi), cp = dcos(phi);
    if constexpr (P == Projection::Dome) {
      const float e = kHalfPi - rho * kHalfPi, ce = dcos(e);
      d = {sp * ce, dsin(e), cp * ce};
    } else if constexpr (P == Projection::Hemi) {
      const float e = kHalfPi - rho * kHalfPi, ce = dcos(e);
      d = {sp * ce, -cp * ce, dsin(e)};
    } else {
      const float t = 2.0f * dasin(rho), st = dsin(t);
      d = {sp * st, -cp * st, dcos(t)};
    }
    return true;
  }
}

// Input side: direction -> (face, rowPos, colPos) in an input picture of rows x cols
// (the bordered face size for a cube). False when the input does not cover the
// direction; a position that is not a finite number is never returned.
template <Projection P>
ORBISK_HOT_INLINE bool direction_to_pixel(int& face, float& a, float& b, int rows, int cols, Direction d) {
  const float R = static_cast<float>(rows), C = static_cast<float>(cols);
  const float x = d.x, y = d.y, z = d.z;
  face = 0;
  if constexpr (P == Projection::Cube) {
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    float m, l;
    if (x > 0 && ax >= ay && ax >= az) {
      face = 0, m = -y / ax, l = -z / ax;
    } else if (x < 0 && ax >= ay && ax >= az) {
      face = 1, m = -y / ax, l = z / ax;
    } else if (y > 0 && ay >= ax && ay >= az) {
      face = 2, m = z / ay, l = x / ay;
    } else if (y < 0 && ay >= ax && ay >= az) {
      face = 3, m = -z / ay, l = x / ay;
    } else if (z > 0 && az >= ax && az >= ay) {
      face = 4, m = -y / az, l = x / az;
    } else if (z < 0 && az >= ax && az >= ay) {
      face = 5, m = -y / az, l = -x / az;
    } else {
      return false;  // zero or not a number
    }
    a = (m + 1.0f) * static_cast<float>(rows - 2) * 0.5f + 1.0f;
    b = (l + 1.0f) * static_cast<float>(cols - 2) * 0.5f + 1.0f;
  } else if constexpr (P == Projection::Rect) {
    a = dacos(y) / kPi * R;
    b = (datan2(x, -z) / kTwoPi + 0.5f) * C;
  } else {
    // Disc inputs: (p, q) is the direction's component along the picture's
    // columns and rows, `axis` the one along the disc's own axis.
    float p, q, g;
    bool on_centre;  // which end of the axis an off-disc-plane direction points to
    if constexpr (P == Projection::Dome) {
      if (y < 0) return false;
      p = x, q = z, g = dacos(y) / kHalfPi, on_centre = y > 0;
    } else if constexpr (P == Projection::Hemi) {
      if (z > 0) return false;
      p = x, q = y, g = dacos(-z) / kHalfPi, on_centre = z < 0;
    } else {
      p = x, q = y, g = dsin(dacos(z) / 2.0f), on_centre = z > 0;
    }
    const float e = dsqrt(p * p + q * q);
    float pe, qe;  // p / e and q / e
    if (e > 0.0f) {
      pe = g * p / e, qe = g * q / e;
    } else if (e == 0.0f && on_centre) {
      pe = 0.0f, qe = 0.0f;  // the projection's own centre
    } else if (e == 0.0f && P == Projection::Ball && z < 0) {
      pe = 0.0f, qe = g;  // straight behind: every rim point is that direction; take one
    } else {
      return false;  // zero, or not a number
    }
    a = (1.0f - qe) * R * 0.5f;
    b = (pe + 1.0f) * C * 0.5f;
  }
  return std::isfinite(a) && std::isfinite(b);
}

// Rotation about x, then y, then z; an angle of 0 is skipped entirely.
struct Rotation {
  bool active[3] = {false, false, false};
  float s[3] = {0, 0, 0};
  float c[3] = {1, 1, 1};

  static Rotation from_degrees(float x, float y, float z) {
    Rotation r;
    const float angles[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
      if (angles[i] == 0.0f) continue;
      const float rad = angles[i] * kPi / 180.0f;
      r.active[i] = true;
      r.s[i] = dsin(rad);
      r.c[i] = dcos(rad);
    }
    return r;
  }
  bool any() const { return active[0] || active[1] || active[2]; }

  ORBISK_HOT_INLINE Direction apply(Direction d) const {
    if (active[0]) {
      const float y = c[0] * d.y - s[0] * d.z, z = s[0] * d.y + c[0] * d.z;
      d.y = y, d.z = z;
    }
    if (active[1]) {
      const float x = c[1] * d.x + s[1] * d.z, z = -s[1] * d.x + c[1] * d.z;
      d.x = x, d.z = z;
    }
    if (active[2]) {
      const float x = c[2] * d.x - s[2] * d.y, y = s[2] * d.x + c[2] * d.y;
      d.x = x, d.y = y;
    }
    return d;
  }
};

// Run-time selection, for callers that are not on the sampling hot path.
bool pixel_to_direction(Projection p, int face, float a, float b, int rows, int cols, Direction& d);
bool direction_to_pixel(Projection p, int& face, float& a, float& b, int rows, int cols, Direction d);

}  // namespace orbisk
