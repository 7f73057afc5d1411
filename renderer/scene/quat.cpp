// Quaternion rotation, axis-angle queries and conversion to and from matrices.
#include <cmath>

#include "engine/error.h"
#include "scene/math.h"

namespace rw {

// Hamilton product: the vector part is a.w*b.v + b.w*a.v + a.v x b.v, and the scalar part is
// a.w*b.w - a.v.b.v.
Quat* quat_multiply(Quat* out, const Quat* a, const Quat* b) {
  const V3d av{a->x, a->y, a->z};
  const V3d bv{b->x, b->y, b->z};
  const V3d v = add(add(scale(bv, a->w), scale(av, b->w)), cross(av, bv));
  *out = {v.x, v.y, v.z, a->w * b->w - dot(av, bv)};
  return out;
}

Quat* quat_rotate(Quat* q, const V3d* axis, float angle, std::int32_t combine) {
  if (!q || !axis) {
    error_set(0, kErrNullArgument);
    return nullptr;
  }
  if (combine < kCombineReplace || combine > kCombinePost) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  const float half = angle * 0.008726646f;
  V3d a;
  // A zero axis leaves a zero after v3d_normalize records kErrZeroLength, so r has only a w part.
  v3d_normalize(&a, axis);
  const float s = std::sin(half);
  const Quat r{a.x * s, a.y * s, a.z * s, std::cos(half)};
  if (combine == kCombineReplace) {
    *q = r;
  } else if (combine == kCombinePre) {
    // The copy lets q be both output and operand. Pre puts r on the right of q; post puts it on
    // the left.
    const Quat m = *q;
    quat_multiply(q, &m, &r);
  } else {
    const Quat m = *q;
    quat_multiply(q, &r, &m);
  }
  return q;
}

Quat* quat_query_rotate(const Quat* q, V3d* axis, float* angle) {
  if (!q || !axis || !angle) {
    error_set(0, kErrNullArgument);
    return nullptr;
  }
  const V3d v{q->x, q->y, q->z};
  const float l = table_sqrt(dot(v, v));
  // A zero vector part keeps k at 1, so the axis comes out zero. Identity (0, 0, 0, 1) gives h =
  // 0, angle 0 and a zero axis.
  const float k = l > 0 ? 1.0f / l : 1.0f;
  const float h = std::atan2(l, q->w);
  // l is never negative, so h is never negative. Above this threshold the angle is taken from the
  // reflected value and the axis is negated.
  if (h <= 1.5707964f) {
    *angle = h * 114.59155f;
    *axis = scale(v, k);
  } else {
    *angle = (3.1415927f - h) * 114.59155f;
    *axis = scale(v, -k);
  }
  return const_cast<Quat*>(q);
}

void quat_to_matrix(const Quat* q, Matrix* m) {
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  // Dividing by the squared norm lets non-unit input still give a rotation: (0, 0, 0, 2) gives n =
  // 4, s = 0.5 and identity axes.
  const float n = x * x + y * y + z * z + w * w;
  const float s = n != 0.0f ? 2.0f / n : 0.0f;  // a zero quaternion gives the identity, not NaN
  m->right = {1 - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y)};
  m->up = {s * (x * y - w * z), 1 - s * (x * x + z * z), s * (y * z + w * x)};
  m->at = {s * (x * z + w * y), s * (y * z - w * x), 1 - s * (x * x + y * y)};
  m->pos = {0, 0, 0};
  // Only the orthogonal bit is set, and pos is cleared above.
  m->flags = kMatrixOrthogonal;
}

bool quat_from_matrix(Quat* q, const Matrix* m) {
  if (!q || !m) return false;
  const float m00 = m->right.x, m01 = m->right.y, m02 = m->right.z;
  const float m10 = m->up.x, m11 = m->up.y, m12 = m->up.z;
  const float m20 = m->at.x, m21 = m->at.y, m22 = m->at.z;
  const float trace = m00 + m11 + m22;
  // Identity has trace 3, so r = 2 and the result is (0, 0, 0, 1).
  if (trace > 0) {
    const float r = table_sqrt(trace + 1);
    const float k = 0.5f / r;
    *q = {k * (m12 - m21), k * (m20 - m02), k * (m01 - m10), 0.5f * r};
    return true;
  }
  int axis;
  // Picks the largest diagonal entry so the root's argument stays large. Diagonal (1, -1, -1)
  // selects axis 0, r = 2, giving (1, 0, 0, 0).
  if (m11 < m00) {
    axis = m22 >= m00 ? 2 : 0;
  } else {
    axis = m22 < m11 ? 1 : 2;
  }
  if (axis == 0) {
    const float r = table_sqrt(m00 - (m11 + m22) + 1);
    const float k = 0.5f / r;
    *q = {0.5f * r, k * (m01 + m10), k * (m02 + m20), k * (m12 - m21)};
  } else if (axis == 1) {
    const float r = table_sqrt(m11 - (m22 + m00) + 1);
    const float k = 0.5f / r;
    *q = {k * (m01 + m10), 0.5f * r, k * (m12 + m21), k * (m20 - m02)};
  } else {
    const float r = table_sqrt(m22 - (m00 + m11) + 1);
    const float k = 0.5f / r;
    *q = {k * (m02 + m20), k * (m12 + m21), 0.5f * r, k * (m01 - m10)};
  }
  // False is returned only for null arguments.
  return true;
}

}  // namespace rw
