// Matrix operations: multiply with identity short cuts, invert, the combine
// rules of translate/rotate/scale/transform, and type-flag optimisation.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/engine.h"
#include "engine/module.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "scene/math.h"

namespace rw {
namespace {

// Fallback tolerances for matrix_optimize when no tolerance is passed and the module has no data;
// also the values each module instance starts with.
constexpr MatrixTolerance kDefaultTolerance = {0.01f, 0.01f, 0.01f};

// Per-instance data reached through g_slot. freeList backs matrix_create and matrix_destroy from
// open to close. tolerance is used by matrix_optimize when its argument is null.
struct MatrixModule {
  FreeList* freeList;
  MatrixTolerance tolerance;
};
ModuleSlot g_slot;

// Callers check the result for null and treat that as the module not being available.
MatrixModule* module() { return module_data<MatrixModule>(g_slot); }

// Multiplies row vector r by b's 3x3 part, ignoring b.pos; r = {1, 0, 0} yields b.right.
V3d row_times(const V3d& r, const Matrix& b) {
  return {r.x * b.right.x + r.y * b.up.x + r.z * b.at.x, r.x * b.right.y + r.y * b.up.y + r.z * b.at.y,
          r.x * b.right.z + r.y * b.up.z + r.z * b.at.z};
}

// Accepts only the inclusive range kCombineReplace to kCombinePost; anything else records
// kErrInvalidValue and the public callers return nullptr.
bool valid_combine(std::int32_t combine) {
  if (combine >= kCombineReplace && combine <= kCombinePost) return true;
  error_set(0, kErrInvalidValue);
  return false;
}

// Applies T with the combine rule: pre = T x M, post = M x T.
void combine_with(Matrix* m, const Matrix& t, std::int32_t combine) {
  if (combine == kCombineReplace) {
    *m = t;
  } else if (combine == kCombinePre) {
    // m is both output and input; matrix_multiply goes through a local result, so the operand is
    // fully read before it is overwritten.
    matrix_multiply(m, &t, m);
  } else {
    matrix_multiply(m, m, &t);
  }
}

}  // namespace

// Replaced by install_math_routines, and reset to the default each time the matrix module opens.
MatrixMultiplyFunction g_matrixMultiply = matrix_multiply_default;

void matrix_set_identity(Matrix* m) {
  *m = Matrix{{1, 0, 0}, kMatrixTypeAndIdentity, {0, 1, 0}, 0, {0, 0, 1}, 0, {0, 0, 0}, 0};
}

void matrix_multiply_default(Matrix* out, const Matrix* a, const Matrix* b) {
  // An identity operand returns the other operand unchanged, flags included.
  if (is_identity(a)) {
    *out = *b;
    return;
  }
  if (is_identity(b)) {
    *out = *a;
    return;
  }
  Matrix r{};
  r.right = row_times(a->right, *b);
  r.up = row_times(a->up, *b);
  r.at = row_times(a->at, *b);
  // Row-vector convention: a's translation is carried through b's axes before b.pos is added, so
  // the product applies a first, then b.
  r.pos = add(row_times(a->pos, *b), b->pos);
  // A shape flag survives only when both inputs have it. The identity bit never survives, because
  // a pair of identity inputs already returned early.
  r.flags = a->flags & b->flags;
  *out = r;
}

Matrix* matrix_multiply(Matrix* out, const Matrix* a, const Matrix* b) {
  // The routine may not alias its output; callers (and the host) may.
  Matrix result;
  // The installed routine may not alias its output, so out may equal a or b only because of this
  // local.
  g_matrixMultiply(&result, a, b);
  *out = result;
  return out;
}

Matrix* matrix_invert(Matrix* out, const Matrix* in) {
  if (is_identity(in)) {
    *out = *in;
    return out;
  }
  // Starts from out's contents, so flag bits outside the type and identity bits come from out, not
  // in.
  Matrix r = *out;
  // An orthonormal 3x3 is inverted by transposing it, and pos becomes minus its projection on each
  // axis. A shift of (2, 0, 0) on identity axes gives pos (-2, 0, 0).
  if ((in->flags & kMatrixOrthonormal) == kMatrixOrthonormal) {
    r.right = {in->right.x, in->up.x, in->at.x};
    r.up = {in->right.y, in->up.y, in->at.y};
    r.at = {in->right.z, in->up.z, in->at.z};
    r.pos = {-dot(in->pos, in->right), -dot(in->pos, in->up), -dot(in->pos, in->at)};
    r.flags = (r.flags & ~kMatrixTypeAndIdentity) | kMatrixOrthonormal;
  } else {
    const V3d& a = in->right;
    const V3d& b = in->up;
    const V3d& c = in->at;
    // Rows of the adjugate (transposed cofactors).
    V3d ra = {b.y * c.z - b.z * c.y, a.z * c.y - a.y * c.z, a.y * b.z - a.z * b.y};
    V3d rb = {b.z * c.x - b.x * c.z, a.x * c.z - a.z * c.x, a.z * b.x - a.x * b.z};
    V3d rc = {b.x * c.y - b.y * c.x, a.y * c.x - a.x * c.y, a.x * b.y - a.y * b.x};
    const float det = a.x * ra.x + a.y * rb.x + a.z * rc.x;
    // With det zero, the adjugate is kept unscaled instead of dividing by zero.
    if (det != 0.0f) {
      const float k = 1.0f / det;
      ra = scale(ra, k);
      rb = scale(rb, k);
      rc = scale(rc, k);
    }
    r.right = ra;
    r.up = rb;
    r.at = rc;
    r.flags &= ~kMatrixIdentity;
    // For axes scaled by 2 and pos (4, 0, 0), the inverse has scale 0.5 and pos (-2, 0, 0),
    // undoing x -> 2x + 4.
    r.pos = scale(row_times(in->pos, r), -1.0f);
  }
  *out = r;
  return out;
}

Matrix* matrix_translate(Matrix* m, const V3d* t, std::int32_t combine) {
  if (!valid_combine(combine)) return nullptr;
  if (combine == kCombineReplace) {
    const std::uint32_t flags = m->flags;
    matrix_set_identity(m);
    m->pos = *t;
    // Translation axes are orthonormal, so those bits are added to the earlier type bits; only
    // identity is cleared.
    m->flags = (flags | kMatrixOrthonormal) & ~kMatrixIdentity;
  } else {
    if (combine == kCombinePre) {
      // Pre applies t before m, so t is taken in m's axes: with m scaled by 2, t = (1, 0, 0) moves
      // pos by (2, 0, 0).
      m->pos = add(m->pos, add(add(scale(m->right, t->x), scale(m->up, t->y)), scale(m->at, t->z)));
    } else {
      m->pos = add(m->pos, *t);
    }
    m->flags &= ~kMatrixIdentity;
  }
  return m;
}

Matrix* matrix_scale(Matrix* m, const V3d* s, std::int32_t combine) {
  if (!valid_combine(combine)) return nullptr;
  if (combine == kCombineReplace) {
    *m = Matrix{{s->x, 0, 0}, m->flags, {0, s->y, 0}, 0, {0, 0, s->z}, 0, {0, 0, 0}, 0};
  } else if (combine == kCombinePre) {
    m->right = scale(m->right, s->x);
    m->up = scale(m->up, s->y);
    m->at = scale(m->at, s->z);
  } else {
    // Post scales every row's components, pos included: pos (1, 1, 1) with s (2, 3, 4) becomes (2,
    // 3, 4).
    for (V3d* row : {&m->right, &m->up, &m->at, &m->pos}) *row = {row->x * s->x, row->y * s->y, row->z * s->z};
  }
  // All type bits are cleared whatever s holds, even (1, 1, 1).
  m->flags &= ~kMatrixTypeAndIdentity;
  return m;
}

Matrix* matrix_rotate(Matrix* m, const V3d* axis, float angle, std::int32_t combine) {
  if (!valid_combine(combine)) return nullptr;
  const float theta = angle * 0.017453292f;
  const V3d a = scale(*axis, table_rsqrt(dot(*axis, *axis)));
  const float s = std::sin(theta);
  const float c = std::cos(theta);
  const float t = 1.0f - c;
  Matrix r{};
  r.right = {1 - t * (1 - a.x * a.x), t * a.x * a.y + s * a.z, t * a.x * a.z - s * a.y};
  r.up = {t * a.x * a.y - s * a.z, 1 - t * (1 - a.y * a.y), t * a.y * a.z + s * a.x};
  r.at = {t * a.x * a.z + s * a.y, t * a.y * a.z - s * a.x, 1 - t * (1 - a.z * a.z)};
  r.flags = kMatrixOrthonormal;
  // Saved first because matrix_multiply overwrites m->flags; the result keeps these bits minus
  // identity, not the rotation's orthonormal flag.
  const std::uint32_t flags = m->flags;
  // Rotating an identity matrix gives the rotation itself, so the product is skipped.
  if (combine == kCombineReplace || is_identity(m)) {
    *m = r;
  } else {
    combine_with(m, r, combine);
  }
  m->flags = flags & ~kMatrixIdentity;
  return m;
}

Matrix* matrix_transform(Matrix* m, const Matrix* t, std::int32_t combine) {
  if (!valid_combine(combine)) return nullptr;
  combine_with(m, *t, combine);
  // Flags are hints for short cuts; after a general product none is known.
  m->flags &= ~kMatrixTypeAndIdentity;
  return m;
}

Matrix* matrix_optimize(Matrix* m, const MatrixTolerance* tolerance) {
  if (!tolerance) {
    const MatrixModule* mod = module();
    tolerance = mod ? &mod->tolerance : &kDefaultTolerance;
  }
  auto sq = [](float v) { return v * v; };
  // Sum of squared gaps between each axis's squared length and 1. Right scaled by 1.05 has squared
  // length 1.1025, adding about 0.0105, which already exceeds 0.01.
  const float normalError = sq(dot(m->right, m->right) - 1) + sq(dot(m->up, m->up) - 1) + sq(dot(m->at, m->at) - 1);
  const float orthoError = sq(dot(m->right, m->up)) + sq(dot(m->right, m->at)) + sq(dot(m->up, m->at));
  // Flags are rebuilt from the measured errors, not from the old values.
  m->flags &= ~kMatrixTypeAndIdentity;
  if (normalError <= tolerance->normal) m->flags |= kMatrixNormal;
  if (orthoError <= tolerance->orthogonal) m->flags |= kMatrixOrthogonal;
  if ((m->flags & kMatrixOrthonormal) == kMatrixOrthonormal) {
    const V3d r = sub(m->right, V3d{1, 0, 0});
    const V3d u = sub(m->up, V3d{0, 1, 0});
    const V3d a = sub(m->at, V3d{0, 0, 1});
    // Squared distance from identity, translation included, checked against the orthogonal
    // tolerance.
    const float identityError = dot(r, r) + dot(u, u) + dot(a, a) + dot(m->pos, m->pos);
    if (identityError <= tolerance->orthogonal) m->flags |= kMatrixIdentity;
  }
  return m;
}

namespace {

void* matrix_module_open(void* instance, std::int32_t offset, std::int32_t) {
  g_matrixMultiply = matrix_multiply_default;
  MatrixModule* m = module_data<MatrixModule>(instance, offset);
  m->tolerance = kDefaultTolerance;
  m->freeList = freelist_create(sizeof(Matrix), 50, alignof(Matrix));
  // A failed pool fails the open, so matrix_create can rely on freeList once the module is up.
  return m->freeList ? instance : nullptr;
}

void* matrix_module_close(void* instance, std::int32_t offset, std::int32_t) {
  MatrixModule* m = module_data<MatrixModule>(instance, offset);
  freelist_destroy(m->freeList);
  // Nulled so later matrix_create calls report kErrBadEngineState.
  m->freeList = nullptr;
  return instance;
}

}  // namespace

const ModuleDescriptor kMatrixModule = {
    .id = kModuleMatrix,
    .dataSize = sizeof(MatrixModule),
    .slot = &g_slot,
    .open = matrix_module_open,
    .close = matrix_module_close,
};

Matrix* matrix_create() {
  MatrixModule* mod = module();
  if (!mod || !mod->freeList) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  auto* m = static_cast<Matrix*>(freelist_alloc(mod->freeList));
  // An exhausted pool returns nullptr without recording an error here.
  if (!m) return nullptr;
  matrix_set_identity(m);
  return m;
}

bool matrix_destroy(Matrix* m) {
  MatrixModule* mod = module();
  // True when there is nothing to free (null m or no pool); otherwise the pool's own result.
  return !(mod && mod->freeList && m) || freelist_free(mod->freeList, m);
}

}  // namespace rw
