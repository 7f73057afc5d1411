// Vectors, quaternions, spheres and 4x3 matrices with type flags; the
// combine modes every transform takes; the table square roots every length
// and normalisation in the engine uses.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/rw.h"

namespace rw {

struct ModuleDescriptor;

using V3d = ::RwV3d;
using Quat = ::RwQuat;
using Sphere = ::RwSphere;
using Matrix = ::RwMatrix;

enum MatrixFlags : std::uint32_t {
  kMatrixNormal = 0x1,
  kMatrixOrthogonal = 0x2,
  kMatrixOrthonormal = 0x3,
  kMatrixIdentity = 0x20000,
  kMatrixTypeAndIdentity = 0x20003,
};

enum Combine : std::int32_t { kCombineReplace = 0, kCombinePre = 1, kCombinePost = 2 };

struct MatrixTolerance {
  float normal;
  float orthogonal;
  float identity;
};

// Table square root and reciprocal square root (about 11 bits of mantissa).
// Inline: they sit in the inner loops of lighting, normals and culling.
struct SqrtTables {
  std::uint32_t sqrt[4096];
  std::uint32_t rsqrt[4096];
  SqrtTables();
};
extern const SqrtTables g_sqrtTables;

inline float table_sqrt(float x) {
  const std::uint32_t i = std::bit_cast<std::uint32_t>(x);
  if (i == 0) return 0.0f;
  const std::uint32_t j = i + 0x800u;
  return std::bit_cast<float>(g_sqrtTables.sqrt[(j & 0xFFFFFFu) >> 12] + ((j & 0x7F800000u) >> 1));
}

inline float table_rsqrt(float x) {
  const std::uint32_t i = std::bit_cast<std::uint32_t>(x);
  if (i == 0) return 0.0f;
  const std::uint32_t j = i + 0x800u;
  return std::bit_cast<float>(g_sqrtTables.rsqrt[(j & 0xFFFFFFu) >> 12] + ((~j & 0x7F800000u) >> 1));
}

inline float dot(const V3d& a, const V3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3d sub(const V3d& a, const V3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3d add(const V3d& a, const V3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3d scale(const V3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3d cross(const V3d& a, const V3d& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float v3d_length(const V3d& v) { return table_sqrt(dot(v, v)); }
// Answers the length; a zero vector records error 25 and gives (0, 0, 0).
float v3d_normalize(V3d* out, const V3d* in);

// Replaceable routines (a back end may install vectorised ones at start).
using MatrixMultiplyFunction = void (*)(Matrix* out, const Matrix* a, const Matrix* b);
using TransformFunction = V3d* (*)(V3d* out, const V3d* in, std::int32_t count, const Matrix* m);
extern MatrixMultiplyFunction g_matrixMultiply;
extern TransformFunction g_transformPoints;
extern TransformFunction g_transformVectors;
void matrix_multiply_default(Matrix* out, const Matrix* a, const Matrix* b);
V3d* transform_points_default(V3d* out, const V3d* in, std::int32_t count, const Matrix* m);
V3d* transform_vectors_default(V3d* out, const V3d* in, std::int32_t count, const Matrix* m);
struct MathRoutines {
  MatrixMultiplyFunction multiply;
  TransformFunction transformPoints;
  TransformFunction transformVectors;
};
// How a back end installs its routines at start; a null field selects the engine's own.
void install_math_routines(const MathRoutines& routines);

void matrix_set_identity(Matrix* m);
// out = a x b through the installed routine; out may alias a or b.
Matrix* matrix_multiply(Matrix* out, const Matrix* a, const Matrix* b);
Matrix* matrix_invert(Matrix* out, const Matrix* in);
Matrix* matrix_translate(Matrix* m, const V3d* t, std::int32_t combine);
Matrix* matrix_rotate(Matrix* m, const V3d* axis, float angle, std::int32_t combine);
Matrix* matrix_scale(Matrix* m, const V3d* s, std::int32_t combine);
Matrix* matrix_transform(Matrix* m, const Matrix* t, std::int32_t combine);
Matrix* matrix_optimize(Matrix* m, const MatrixTolerance* tolerance);
inline bool is_identity(const Matrix* m) { return m->flags & kMatrixIdentity; }

Quat* quat_multiply(Quat* out, const Quat* a, const Quat* b);
Quat* quat_rotate(Quat* q, const V3d* axis, float angle, std::int32_t combine);
Quat* quat_query_rotate(const Quat* q, V3d* axis, float* angle);
void quat_to_matrix(const Quat* q, Matrix* m);
bool quat_from_matrix(Quat* q, const Matrix* m);

// Engine modules 0x401 (vector routines) and 0x402 (matrices).
extern const ModuleDescriptor kVectorModule;
extern const ModuleDescriptor kMatrixModule;
Matrix* matrix_create();
// False when the matrix was already destroyed.
bool matrix_destroy(Matrix* m);

}  // namespace rw
