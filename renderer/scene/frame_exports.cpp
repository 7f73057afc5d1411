// The rw_frame_ exports.
#include "engine/error.h"
#include "engine/rw.h"
#include "scene/frame.h"

using namespace rw;

RW_EXPORT Frame* rw_frame_create(void) { return frame_create(); }

// Returns 0 when f fails the present check, 1 after destroying this Frame alone; its children
// become separate roots.
RW_EXPORT int rw_frame_destroy(Frame* f) {
  if (!present(f)) return 0;
  frame_destroy(f);
  return 1;
}

RW_EXPORT Frame* rw_frame_add_child(Frame* parent, Frame* child) {
  if (!present(parent) || !present(child)) return nullptr;
  return frame_add_child(parent, child);
}

RW_EXPORT Frame* rw_frame_for_all_children(Frame* f, FrameCallback callback, void* data) {
  if (!present(f) || !present(reinterpret_cast<const void*>(callback))) return nullptr;
  return frame_for_all_children(f, callback, data);
}

// These two check only for null instead of calling present.
RW_EXPORT Frame* rw_frame_get_parent(Frame* f) { return f ? f->parent : nullptr; }
RW_EXPORT Matrix* rw_frame_get_matrix(Frame* f) { return f ? &f->modelling : nullptr; }
// Points at the cached LTM, made current before returning; writes through it are replaced whenever
// the hierarchy is next synchronised with LTMs pending.
RW_EXPORT Matrix* rw_frame_get_ltm(Frame* f) { return present(f) ? const_cast<Matrix*>(frame_get_ltm(f)) : nullptr; }

// A bad combine mode leaves the matrix alone (error recorded); the Frame is
// still marked dirty and returned.
RW_EXPORT Frame* rw_frame_translate(Frame* f, V3d* t, int combine) {
  if (!present(f) || !present(t)) return nullptr;
  matrix_translate(&f->modelling, t, combine);
  frame_mark_dirty(f);
  return f;
}

RW_EXPORT Frame* rw_frame_rotate(Frame* f, V3d* axis, float angle, int combine) {
  if (!present(f) || !present(axis)) return nullptr;
  matrix_rotate(&f->modelling, axis, angle, combine);
  frame_mark_dirty(f);
  return f;
}

RW_EXPORT Frame* rw_frame_scale(Frame* f, V3d* s, int combine) {
  if (!present(f) || !present(s)) return nullptr;
  matrix_scale(&f->modelling, s, combine);
  frame_mark_dirty(f);
  return f;
}

RW_EXPORT Frame* rw_frame_transform(Frame* f, Matrix* m, int combine) {
  if (!present(f) || !present(m)) return nullptr;
  matrix_transform(&f->modelling, m, combine);
  frame_mark_dirty(f);
  return f;
}

RW_EXPORT Frame* rw_frame_set_identity(Frame* f) {
  if (!present(f)) return nullptr;
  matrix_set_identity(&f->modelling);
  frame_mark_dirty(f);
  return f;
}

// Only queues the hierarchy: the Frame's LTM and its hierarchy's objects are refreshed at the next
// frames_sync_dirty.
RW_EXPORT Frame* rw_frame_update_objects(Frame* f) {
  if (!present(f)) return nullptr;
  frame_mark_dirty(f);
  return f;
}

// A null Frame, or a tag extension never registered, reads as 0.
RW_EXPORT int rw_frame_get_tag(Frame* f) { return f ? frame_get_tag(f) : 0; }

RW_EXPORT Frame* rw_frame_set_tag(Frame* f, int tag) {
  if (!present(f)) return nullptr;
  frame_set_tag(f, tag);
  return f;
}
