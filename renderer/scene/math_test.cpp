// Matrices, quaternions and vectors through the exports, and the table
// square roots' precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "scene/math.h"
#include "testing/dl_engine.h"

namespace {

using Math = rwtest::DlEngine;
// Relative error allowed for the table roots.
constexpr float kTablePrecision = 1.0f / 1024;  // about 11 bits of mantissa

void expect_near(const RwV3d& a, const RwV3d& b, float tol = 2e-3f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Sends one point through the point transform, so translation applies.
RwV3d apply(RwMatrix* m, RwV3d p) {
  RwV3d out;
  RW(rw_v3d_transform_points)(&out, &p, 1, m);
  return out;
}

TEST(TableRoots, ExactWhereExpectedAndWithinElevenBitsEverywhere) {
  // Roots of exact squares come out exact: 4 gives 2 and 1/2.
  EXPECT_EQ(rw::table_sqrt(4.0f), 2.0f);
  EXPECT_EQ(rw::table_sqrt(0.0f), 0.0f);
  EXPECT_EQ(rw::table_rsqrt(4.0f), 0.5f);
  EXPECT_EQ(rw::table_rsqrt(0.0f), 0.0f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> exponent(-30.0f, 30.0f);
  // Exponents from -30 to 30 cover many table ranges; the ratio to the library root must stay
  // within 1/1024.
  for (int i = 0; i < 100000; ++i) {
    const float x = std::exp2(exponent(rng));
    EXPECT_NEAR(rw::table_sqrt(x) / std::sqrt(x), 1.0f, kTablePrecision) << x;
    EXPECT_NEAR(rw::table_rsqrt(x) * std::sqrt(x), 1.0f, kTablePrecision) << x;
  }
}

// Exact arithmetic on positive dyadic numbers m * 2^e, wide enough for the
// square of a float midpoint times a float.
struct Dyadic {
  unsigned __int128 m;
  int e;
};
// frexp gives f in [0.5, 1), and scaling by 2^24 makes the 24-bit mantissa an integer. Example:
// 3.0 is 0.75 * 2^2, so m = 12582912 and e = -22.
Dyadic dyadic(float x) {
  int e = 0;
  const float f = std::frexp(x, &e);
  return {static_cast<unsigned __int128>(std::ldexp(f, 24)), e - 24};
}
Dyadic midpoint(float a, float b) {
  const Dyadic x = dyadic(a), y = dyadic(b);
  const int e = std::min(x.e, y.e);
  // Aligns both values to the smaller exponent, adds, and halves by lowering the exponent by one,
  // so the result stays exact.
  return {(x.m << (x.e - e)) + (y.m << (y.e - e)), e - 1};
}
Dyadic times(Dyadic a, Dyadic b) { return {a.m * b.m, a.e + b.e}; }
bool below(Dyadic a, Dyadic b) {
  const int e = std::min(a.e, b.e);
  // Brings both values to a common exponent before comparing the mantissas.
  return (a.m << (a.e - e)) < (b.m << (b.e - e));
}

// r is the float nearest to the root when the midpoints on either side of r
// bracket it: for sqrt(v), lo^2 < v < hi^2; for 1/sqrt(v), lo^2 v < 1 < hi^2 v.
bool nearest_root(float r, float v, bool reciprocal) {
  // nextafter toward 0 and toward 4 give r's neighbouring floats below and above; every root
  // checked here is below 4.
  const Dyadic lo = midpoint(std::nextafter(r, 0.0f), r);
  const Dyadic hi = midpoint(r, std::nextafter(r, 4.0f));
  const Dyadic one{1, 0};
  // Squares, multiplies by v and compares with 1, avoiding any division.
  if (reciprocal) return below(times(times(lo, lo), dyadic(v)), one) && below(one, times(times(hi, hi), dyadic(v)));
  return below(times(lo, lo), dyadic(v)) && below(dyadic(v), times(hi, hi));
}

TEST(TableRoots, EveryEntryIsTheNearestFloat) {
  const auto& t = rw::g_sqrtTables;
  struct Half {
    std::uint32_t first, sqrtOffset, rsqrtOffset;
    int base;
  };
  // Each half walks 2048 inputs from h.first, one table step of 0x1000 in the bits apart; the
  // offset for each half turns an entry back into a float.
  for (const Half& h : {Half{0x3F800000u, 0x1FC00000u, 0x20000000u, 2048}, Half{0x40000000u, 0x20000000u, 0x1FC00000u, 0}}) {
    for (std::uint32_t k = 0; k < 2048; ++k) {
      const float v = std::bit_cast<float>(h.first + k * 0x1000u);
      const float s = std::bit_cast<float>(t.sqrt[h.base + k] + h.sqrtOffset);
      const float r = std::bit_cast<float>(t.rsqrt[h.base + k] + h.rsqrtOffset);
      EXPECT_TRUE(nearest_root(s, v, false)) << "sqrt " << v;
      EXPECT_TRUE(nearest_root(r, v, true)) << "1/sqrt " << v;
    }
  }
  // Pins one entry's exact bits, beyond the nearest-float check.
  EXPECT_EQ(t.rsqrt[2048 + 10] + 0x20000000u, 0x3F7F6095u) << "1/sqrt(1 + 10 * 2^-11), rounded once";
}

TEST_F(Math, NormalizeUsesTheTablesAndRefusesZero) {
  RwV3d v{0, 3, 4};
  RwV3d out;
  // (0, 3, 4) has length 5, so the tolerance is the table precision scaled by 5.
  EXPECT_NEAR(RW(rw_v3d_normalize)(&out, &v), 5.0f, 5 * kTablePrecision);
  expect_near(out, {0, 0.6f, 0.8f});
  RwV3d zero{0, 0, 0};
  EXPECT_EQ(RW(rw_v3d_normalize)(&out, &zero), 0.0f);
  EXPECT_EQ(RW(rw_error)(), 25);
  expect_near(out, {0, 0, 0}, 0);
}

TEST_F(Math, CombineModes) {
  RwV3d z{0, 0, 1};
  RwMatrix* m = RW(rw_matrix_create)();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flags, 0x20003u);
  // The exports take this angle in degrees: a rotation of 90 about z with replace sends x to y.
  RW(rw_matrix_rotate)(m, &z, 90, 0);
  expect_near(apply(m, {1, 0, 0}), {0, 1, 0});

  RwV3d x{1, 0, 0};
  RwMatrix pre = *m, post = *m;
  RW(rw_matrix_translate)(&pre, &x, 1);  // in the rotated local space
  RW(rw_matrix_translate)(&post, &x, 2);  // in the parent's space
  expect_near(pre.pos, {0, 1, 0});
  expect_near(post.pos, {1, 0, 0});

  RwV3d two{2, 2, 2};
  RwMatrix s1 = post, s2 = post;
  // A pre-scale leaves pos at (1, 0, 0), while a post-scale doubles it to (2, 0, 0).
  RW(rw_matrix_scale)(&s1, &two, 1);
  RW(rw_matrix_scale)(&s2, &two, 2);
  expect_near(s1.pos, {1, 0, 0});
  expect_near(s2.pos, {2, 0, 0});
  // Either way, scaling clears the type and identity flags.
  EXPECT_EQ(s1.flags & 0x20003u, 0u);

  // Combine values outside 0..2 are refused by every transform; the error code is checked only
  // after translate.
  for (int bad : {3, -1}) {
    RW(rw_error)();
    EXPECT_EQ(RW(rw_matrix_translate)(m, &x, bad), nullptr);
    EXPECT_EQ(RW(rw_error)(), static_cast<int>(0x80000003u));
    EXPECT_EQ(RW(rw_matrix_rotate)(m, &z, 1, bad), nullptr);
    EXPECT_EQ(RW(rw_matrix_scale)(m, &two, bad), nullptr);
    EXPECT_EQ(RW(rw_matrix_transform)(m, m, bad), nullptr);
    RwQuat q{0, 0, 0, 1};
    EXPECT_EQ(RW(rw_quat_rotate)(&q, &z, 1, bad), nullptr);
  }
  EXPECT_EQ(RW(rw_matrix_destroy)(m), 1);
  EXPECT_EQ(RW(rw_matrix_destroy)(m), 0) << "a second destroy is refused";
  EXPECT_EQ(RW(rw_error)(), static_cast<int>(0x80000003u));
  RwMatrix* a = RW(rw_matrix_create)();
  RwMatrix* b = RW(rw_matrix_create)();
  EXPECT_NE(a, b) << "the pool hands the entry out once";
  RW(rw_matrix_destroy)(a);
  RW(rw_matrix_destroy)(b);
}

TEST_F(Math, InvertAndMultiply) {
  RwMatrix m;
  RW(rw_matrix_set_identity)(&m);
  RwV3d t{1, 2, 3};
  // Replace makes a pure translation. Its inverse negates pos exactly and is flagged orthonormal
  // (3) but not identity.
  RW(rw_matrix_translate)(&m, &t, 0);
  RwMatrix inv;
  // Zeroed first, so the checks show that invert wrote every field.
  std::memset(&inv, 0, sizeof inv);
  RW(rw_matrix_invert)(&inv, &m);
  expect_near(inv.pos, {-1, -2, -3}, 0);
  EXPECT_EQ(inv.flags, 3u);

  // A general matrix (scaled, rotated, moved) times its inverse is the identity.
  RwMatrix g;
  RW(rw_matrix_set_identity)(&g);
  RwV3d axis{1, 2, 3}, s{2, 0.5f, 3};
  // A replace rotate, then a post scale and a post translate, build a matrix that is not
  // orthonormal, which exercises the general inverse.
  RW(rw_matrix_rotate)(&g, &axis, 33, 0);
  RW(rw_matrix_scale)(&g, &s, 2);
  RW(rw_matrix_translate)(&g, &t, 2);
  RwMatrix gi{}, product{};
  RW(rw_matrix_invert)(&gi, &g);
  RW(rw_matrix_multiply)(&product, &g, &gi);
  expect_near(product.right, {1, 0, 0});
  expect_near(product.up, {0, 1, 0});
  expect_near(product.at, {0, 0, 1});
  expect_near(product.pos, {0, 0, 0});

  // The host may multiply in place.
  RwMatrix inPlace = g;
  // Output aliases the first input.
  RW(rw_matrix_multiply)(&inPlace, &inPlace, &gi);
  expect_near(inPlace.pos, {0, 0, 0});
}

TEST_F(Math, OptimiseFindsTheTypeFlags) {
  RwMatrix m;
  RW(rw_matrix_set_identity)(&m);
  // Update drops the flags, so optimize must rebuild them from the rows.
  RW(rw_matrix_update)(&m);
  rw::matrix_optimize(&m, nullptr);
  EXPECT_EQ(m.flags, 0x20003u);
  RwV3d two{2, 2, 2};
  RW(rw_matrix_scale)(&m, &two, 0);
  rw::matrix_optimize(&m, nullptr);
  // A uniform scale of 2 keeps the axes orthogonal but not of unit length.
  EXPECT_EQ(m.flags & 1u, 0u);
  EXPECT_EQ(m.flags & 2u, 2u);
}

TEST_F(Math, ElementsAreFourRowsOfFour) {
  float in[16];
  for (int i = 0; i < 16; ++i) in[i] = static_cast<float>(i + 1);
  RwMatrix m;
  RW(rw_matrix_set_identity)(&m);
  // The values 1..16 fill four rows of four; the fourth of each row is dropped.
  RW(rw_matrix_set_elements)(&m, in);
  EXPECT_EQ(m.flags, 0u);
  expect_near(m.up, {5, 6, 7}, 0);
  expect_near(m.pos, {13, 14, 15}, 0);
  float out[16];
  RW(rw_matrix_get_elements)(&m, out);
  EXPECT_EQ(out[3], 0.0f);
  EXPECT_EQ(out[14], 15.0f);
  EXPECT_EQ(out[15], 0.0f);

  RwMatrix* array = RW(rw_matrix_array_create)(3);
  ASSERT_NE(array, nullptr);
  RwMatrix* second = RW(rw_matrix_from_matrix_array)(array, 2);
  // 2 * 64 bytes: each matrix takes 64 bytes.
  EXPECT_EQ(reinterpret_cast<char*>(second) - reinterpret_cast<char*>(array), 128);
  EXPECT_EQ(second->flags, 0x20003u);
  RW(rw_free)(array);
}

TEST_F(Math, Quaternions) {
  RwQuat q;
  RW(rw_quat_identity)(&q);
  RwV3d axis;
  // Preset to -1, so the query can be seen to write it.
  float angle = -1;
  RW(rw_quat_query_rotate)(&q, &axis, &angle);
  EXPECT_NEAR(angle, 0, 1e-4);

  RwV3d z{0, 0, 1};
  // 270 degrees about +z is reported as 90 degrees about -z.
  RW(rw_quat_rotate)(&q, &z, 270, 0);
  RW(rw_quat_query_rotate)(&q, &axis, &angle);
  EXPECT_NEAR(angle, 90, 0.05);
  expect_near(axis, {0, 0, -1});

  // To a matrix and back; the matrix rotates like the matrix rotate does.
  RwV3d a{1, 1, 0};
  RW(rw_quat_rotate)(&q, &a, 40, 0);
  RwMatrix fromQuat{}, rotated;
  RW(rw_quat_convert_to_matrix)(&q, &fromQuat);
  RW(rw_matrix_set_identity)(&rotated);
  RW(rw_matrix_rotate)(&rotated, &a, 40, 0);
  expect_near(apply(&fromQuat, {1, 2, 3}), apply(&rotated, {1, 2, 3}));
  RwQuat back;
  EXPECT_EQ(RW(rw_quat_convert_from_matrix)(&back, &fromQuat), 1);
  // q and -q give the same rotation, so the check is that the absolute dot product is near 1.
  EXPECT_NEAR(std::fabs(back.x * q.x + back.y * q.y + back.z * q.z + back.w * q.w), 1.0f, 2e-3f);
  EXPECT_EQ(RW(rw_quat_convert_from_matrix)(nullptr, &fromQuat), 0);
  EXPECT_EQ(RW(rw_quat_identity)(nullptr), nullptr);

  // Post-concatenation applies the new rotation after the old one.
  RwQuat p;
  RW(rw_quat_rotate)(&p, &z, 90, 0);
  RwV3d x{1, 0, 0};
  // Post combine: 90 about z sends (1, 0, 0) to (0, 1, 0), then 90 about x sends it on to (0, 0,
  // 1).
  RW(rw_quat_rotate)(&p, &x, 90, 2);
  RwMatrix pm{};
  RW(rw_quat_convert_to_matrix)(&p, &pm);
  expect_near(apply(&pm, {1, 0, 0}), {0, 0, 1});
}

TEST_F(Math, TransformsWorkInPlace) {
  RwMatrix m;
  RW(rw_matrix_set_identity)(&m);
  RwV3d t{10, 0, 0};
  RW(rw_matrix_translate)(&m, &t, 0);
  RwV3d pts[2] = {{1, 2, 3}, {4, 5, 6}};
  // Output aliases input.
  RW(rw_v3d_transform_points)(pts, pts, 2, &m);
  expect_near(pts[1], {14, 5, 6}, 0);
  // Vectors ignore translation, so a second pass leaves (14, 5, 6) unchanged.
  RW(rw_v3d_transform_vectors)(pts, pts, 2, &m);
  expect_near(pts[1], {14, 5, 6}, 0);
}

}  // namespace
