// Table square roots and the default point and vector transforms.
#include <cmath>
#include <cstring>

#include "engine/error.h"
#include "engine/module.h"
#include "scene/math.h"

namespace rw {

namespace {

// 1/sqrt(v) rounded once to float. In float arithmetic the root and the
// division round separately, and a quarter of the entries end one unit off.
std::uint32_t rsqrt_bits(float v) {
  return std::bit_cast<std::uint32_t>(static_cast<float>(1.0 / std::sqrt(static_cast<double>(v))));
}

}  // namespace

// Index = the exponent's low bit and the top 11 mantissa bits.
SqrtTables::SqrtTables() {
  for (std::uint32_t k = 0; k < 2048; ++k) {
    const float v1 = std::bit_cast<float>(0x3F800000u + k * 0x1000u);  // [1, 2)
    sqrt[2048 + k] = std::bit_cast<std::uint32_t>(std::sqrt(v1)) - 0x1FC00000u;
    rsqrt[2048 + k] = rsqrt_bits(v1) - 0x20000000u;
    const float v2 = std::bit_cast<float>(0x40000000u + k * 0x1000u);  // [2, 4)
    sqrt[k] = std::bit_cast<std::uint32_t>(std::sqrt(v2)) - 0x20000000u;
    rsqrt[k] = rsqrt_bits(v2) - 0x1FC00000u;
  }
}

// Built once at load: no allocation, so nothing can fail when the module opens.
const SqrtTables g_sqrtTables;

float v3d_normalize(V3d* out, const V3d* in) {
  const float n = dot(*in, *in);
  const float length = table_sqrt(n);
  const V3d v = scale(*in, table_rsqrt(n));
  *out = v;
  if (length == 0.0f) {
    error_set(kModuleVector, kErrZeroLength);
    *out = V3d{0, 0, 0};
  }
  return length;
}

V3d* transform_points_default(V3d* out, const V3d* in, std::int32_t count, const Matrix* m) {
  for (std::int32_t i = 0; i < count; ++i) {
    const V3d p = in[i];
    out[i] = {p.x * m->right.x + p.y * m->up.x + p.z * m->at.x + m->pos.x,
              p.x * m->right.y + p.y * m->up.y + p.z * m->at.y + m->pos.y,
              p.x * m->right.z + p.y * m->up.z + p.z * m->at.z + m->pos.z};
  }
  return out;
}

V3d* transform_vectors_default(V3d* out, const V3d* in, std::int32_t count, const Matrix* m) {
  for (std::int32_t i = 0; i < count; ++i) {
    const V3d p = in[i];
    out[i] = {p.x * m->right.x + p.y * m->up.x + p.z * m->at.x, p.x * m->right.y + p.y * m->up.y + p.z * m->at.y,
              p.x * m->right.z + p.y * m->up.z + p.z * m->at.z};
  }
  return out;
}

TransformFunction g_transformPoints = transform_points_default;
TransformFunction g_transformVectors = transform_vectors_default;

void install_math_routines(const MathRoutines& r) {
  g_matrixMultiply = r.multiply ? r.multiply : matrix_multiply_default;
  g_transformPoints = r.transformPoints ? r.transformPoints : transform_points_default;
  g_transformVectors = r.transformVectors ? r.transformVectors : transform_vectors_default;
}

namespace {
void* vector_module_open(void* instance, std::int32_t, std::int32_t) {
  g_transformPoints = transform_points_default;
  g_transformVectors = transform_vectors_default;
  return instance;
}
}  // namespace

const ModuleDescriptor kVectorModule = {.id = kModuleVector, .open = vector_module_open};

}  // namespace rw
