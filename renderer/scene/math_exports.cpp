// The rw_matrix_, rw_quat_, rw_v3d_ and rw_sphere_ exports.
#include <cstring>

#include "engine/error.h"
#include "engine/memory.h"
#include "engine/rw.h"
#include "scene/math.h"

using namespace rw;

RW_EXPORT Matrix* rw_matrix_create(void) { return matrix_create(); }

RW_EXPORT int rw_matrix_destroy(Matrix* m) { return matrix_destroy(m) ? 1 : 0; }

// The count must be positive. The array comes from mem_calloc with each entry set to identity; the
// tests release it with rw_free.
RW_EXPORT Matrix* rw_matrix_array_create(int count) {
  if (count <= 0) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  auto* array = static_cast<Matrix*>(mem_calloc(static_cast<std::size_t>(count), sizeof(Matrix)));
  if (!array) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  for (int i = 0; i < count; ++i) matrix_set_identity(&array[i]);
  return array;
}

// The index steps whole matrices: index 2 is 2 * sizeof(Matrix) bytes in, which is 128 in the
// tests.
RW_EXPORT Matrix* rw_matrix_from_matrix_array(Matrix* array, int index) { return array ? array + index : nullptr; }

RW_EXPORT Matrix* rw_matrix_copy(Matrix* dst, Matrix* src) {
  if (!present(dst) || !present(src)) return nullptr;
  // memmove, so dst and src may be the same matrix.
  std::memmove(dst, src, sizeof(Matrix));
  return dst;
}

RW_EXPORT Matrix* rw_matrix_set_identity(Matrix* m) {
  if (!present(m)) return nullptr;
  matrix_set_identity(m);
  return m;
}

// These accessors test for null directly rather than through present, so a null matrix answers
// null.
RW_EXPORT V3d* rw_matrix_get_right(Matrix* m) { return m ? &m->right : nullptr; }
RW_EXPORT V3d* rw_matrix_get_up(Matrix* m) { return m ? &m->up : nullptr; }
RW_EXPORT V3d* rw_matrix_get_at(Matrix* m) { return m ? &m->at : nullptr; }
RW_EXPORT V3d* rw_matrix_get_pos(Matrix* m) { return m ? &m->pos : nullptr; }

// Writes 16 floats, row by row (right, up, at, pos), each row padded with 0 in its fourth column.
RW_EXPORT void rw_matrix_get_elements(Matrix* m, float* dst) {
  if (!present(m) || !present(dst)) return;
  const V3d* rows[] = {&m->right, &m->up, &m->at, &m->pos};
  for (int r = 0; r < 4; ++r) {
    dst[r * 4 + 0] = rows[r]->x;
    dst[r * 4 + 1] = rows[r]->y;
    dst[r * 4 + 2] = rows[r]->z;
    dst[r * 4 + 3] = 0.0f;
  }
}

RW_EXPORT Matrix* rw_matrix_set_elements(Matrix* m, const float* src) {
  if (!present(m) || !present(src)) return nullptr;
  V3d* rows[] = {&m->right, &m->up, &m->at, &m->pos};
  // Reads columns 0..2 of each row of four and ignores the fourth.
  for (int r = 0; r < 4; ++r) *rows[r] = {src[r * 4 + 0], src[r * 4 + 1], src[r * 4 + 2]};
  // Clearing the type and identity bits withdraws any orthonormal or identity claim;
  // matrix_optimize can rediscover them from the rows.
  m->flags &= ~kMatrixTypeAndIdentity;
  return m;
}

RW_EXPORT Matrix* rw_matrix_update(Matrix* m) {
  if (!present(m)) return nullptr;
  // For hosts that wrote the rows directly: drops the same flags without touching the rows.
  m->flags &= ~kMatrixTypeAndIdentity;
  return m;
}

RW_EXPORT Matrix* rw_matrix_multiply(Matrix* out, Matrix* a, Matrix* b) {
  if (!present(out) || !present(a) || !present(b)) return nullptr;
  return matrix_multiply(out, a, b);
}

RW_EXPORT Matrix* rw_matrix_invert(Matrix* out, Matrix* in) {
  if (!present(out) || !present(in)) return nullptr;
  return matrix_invert(out, in);
}

RW_EXPORT Matrix* rw_matrix_translate(Matrix* m, V3d* t, int combine) {
  if (!present(m) || !present(t)) return nullptr;
  return matrix_translate(m, t, combine);
}

RW_EXPORT Matrix* rw_matrix_rotate(Matrix* m, V3d* axis, float angle, int combine) {
  if (!present(m) || !present(axis)) return nullptr;
  return matrix_rotate(m, axis, angle, combine);
}

RW_EXPORT Matrix* rw_matrix_scale(Matrix* m, V3d* s, int combine) {
  if (!present(m) || !present(s)) return nullptr;
  return matrix_scale(m, s, combine);
}

RW_EXPORT Matrix* rw_matrix_transform(Matrix* m, Matrix* t, int combine) {
  if (!present(m) || !present(t)) return nullptr;
  return matrix_transform(m, t, combine);
}

// Null gives null here without going through present.
RW_EXPORT Quat* rw_quat_identity(Quat* q) {
  if (q) *q = {0, 0, 0, 1};
  return q;
}

RW_EXPORT Quat* rw_quat_init(Quat* q, float x, float y, float z, float w) {
  if (!present(q)) return nullptr;
  *q = {x, y, z, w};
  return q;
}

RW_EXPORT Quat* rw_quat_scale(Quat* out, Quat* in, float s) {
  if (!present(out) || !present(in)) return nullptr;
  *out = {in->x * s, in->y * s, in->z * s, in->w * s};
  return out;
}

// Argument checks, including the combine mode, are left to quat_rotate.
RW_EXPORT Quat* rw_quat_rotate(Quat* q, V3d* axis, float angle, int combine) { return quat_rotate(q, axis, angle, combine); }

RW_EXPORT Quat* rw_quat_query_rotate(Quat* q, V3d* axis, float* angle) { return quat_query_rotate(q, axis, angle); }

RW_EXPORT void rw_quat_convert_to_matrix(Quat* q, Matrix* m) {
  if (present(q) && present(m)) quat_to_matrix(q, m);
}

RW_EXPORT int rw_quat_convert_from_matrix(Quat* q, Matrix* m) { return quat_from_matrix(q, m) ? 1 : 0; }

// Null inputs answer 0, which is also the dot product of perpendicular vectors.
RW_EXPORT float rw_v3d_dot_product(V3d* a, V3d* b) { return present(a) && present(b) ? dot(*a, *b) : 0.0f; }

// A result of 0 also means a zero vector was given.
RW_EXPORT float rw_v3d_normalize(V3d* out, V3d* in) { return present(out) && present(in) ? v3d_normalize(out, in) : 0.0f; }

RW_EXPORT V3d* rw_v3d_transform_points(V3d* out, V3d* in, int count, Matrix* m) {
  // A count of 0 is accepted and a negative count refused. The routine called may be one a back
  // end installed.
  if (!present(out) || !present(in) || !present(m) || count < 0) return nullptr;
  return g_transformPoints(out, in, count, m);
}

RW_EXPORT V3d* rw_v3d_transform_vectors(V3d* out, V3d* in, int count, Matrix* m) {
  if (!present(out) || !present(in) || !present(m) || count < 0) return nullptr;
  return g_transformVectors(out, in, count, m);
}

RW_EXPORT Sphere* rw_sphere_set_center(Sphere* s, float x, float y, float z) {
  if (!present(s)) return nullptr;
  s->center = {x, y, z};
  return s;
}

RW_EXPORT Sphere* rw_sphere_set_radius(Sphere* s, float r) {
  if (!present(s)) return nullptr;
  s->radius = r;
  return s;
}
