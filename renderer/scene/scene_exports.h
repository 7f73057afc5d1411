// Exports of the scene family: Frames, math, Cameras, Lights.
#pragma once

#include "engine/rw_base.h"

// Frames.
RW_EXPORT RwFrame* rw_frame_create(void);
// Destroy calls return int, while most other calls return a pointer of the type they take.
RW_EXPORT int rw_frame_destroy(RwFrame* frame);
RW_EXPORT RwFrame* rw_frame_add_child(RwFrame* parent, RwFrame* child);
// data is a caller pointer handed in beside the callback.
RW_EXPORT RwFrame* rw_frame_for_all_children(RwFrame* frame, RwFrameCallback callback, void* data);
RW_EXPORT RwFrame* rw_frame_get_parent(RwFrame* frame);
RW_EXPORT RwMatrix* rw_frame_get_matrix(RwFrame* frame);
RW_EXPORT RwMatrix* rw_frame_get_ltm(RwFrame* frame);
RW_EXPORT RwFrame* rw_frame_translate(RwFrame* frame, RwV3d* t, int combine);
RW_EXPORT RwFrame* rw_frame_rotate(RwFrame* frame, RwV3d* axis, float angle, int combine);
RW_EXPORT RwFrame* rw_frame_scale(RwFrame* frame, RwV3d* s, int combine);
RW_EXPORT RwFrame* rw_frame_transform(RwFrame* frame, RwMatrix* m, int combine);
RW_EXPORT RwFrame* rw_frame_set_identity(RwFrame* frame);
RW_EXPORT RwFrame* rw_frame_update_objects(RwFrame* frame);
RW_EXPORT int rw_frame_get_tag(RwFrame* frame);
RW_EXPORT RwFrame* rw_frame_set_tag(RwFrame* frame, int tag);

// Matrices, quaternions, vectors, spheres.
RW_EXPORT RwMatrix* rw_matrix_create(void);
RW_EXPORT int rw_matrix_destroy(RwMatrix* m);
// Takes a count; rw_matrix_from_matrix_array takes such an array plus an index.
RW_EXPORT RwMatrix* rw_matrix_array_create(int count);
RW_EXPORT RwMatrix* rw_matrix_from_matrix_array(RwMatrix* array, int index);
RW_EXPORT RwMatrix* rw_matrix_copy(RwMatrix* dst, RwMatrix* src);
RW_EXPORT RwMatrix* rw_matrix_set_identity(RwMatrix* m);
RW_EXPORT RwV3d* rw_matrix_get_right(RwMatrix* m);
RW_EXPORT RwV3d* rw_matrix_get_up(RwMatrix* m);
RW_EXPORT RwV3d* rw_matrix_get_at(RwMatrix* m);
RW_EXPORT RwV3d* rw_matrix_get_pos(RwMatrix* m);
RW_EXPORT void rw_matrix_get_elements(RwMatrix* m, float* dst);
RW_EXPORT RwMatrix* rw_matrix_set_elements(RwMatrix* m, const float* src);
RW_EXPORT RwMatrix* rw_matrix_update(RwMatrix* m);
RW_EXPORT RwMatrix* rw_matrix_multiply(RwMatrix* out, RwMatrix* a, RwMatrix* b);
RW_EXPORT RwMatrix* rw_matrix_invert(RwMatrix* out, RwMatrix* in);
RW_EXPORT RwMatrix* rw_matrix_translate(RwMatrix* m, RwV3d* t, int combine);
RW_EXPORT RwMatrix* rw_matrix_rotate(RwMatrix* m, RwV3d* axis, float angle, int combine);
RW_EXPORT RwMatrix* rw_matrix_scale(RwMatrix* m, RwV3d* s, int combine);
RW_EXPORT RwMatrix* rw_matrix_transform(RwMatrix* m, RwMatrix* t, int combine);
RW_EXPORT RwQuat* rw_quat_identity(RwQuat* q);
RW_EXPORT RwQuat* rw_quat_init(RwQuat* q, float x, float y, float z, float w);
RW_EXPORT RwQuat* rw_quat_scale(RwQuat* out, RwQuat* in, float s);
RW_EXPORT RwQuat* rw_quat_rotate(RwQuat* q, RwV3d* axis, float angle, int combine);
RW_EXPORT RwQuat* rw_quat_query_rotate(RwQuat* q, RwV3d* axis, float* angle);
RW_EXPORT void rw_quat_convert_to_matrix(RwQuat* q, RwMatrix* m);
// Returns int, while the opposite conversion returns nothing.
RW_EXPORT int rw_quat_convert_from_matrix(RwQuat* q, RwMatrix* m);
RW_EXPORT float rw_v3d_dot_product(RwV3d* a, RwV3d* b);
RW_EXPORT float rw_v3d_normalize(RwV3d* out, RwV3d* in);
RW_EXPORT RwV3d* rw_v3d_transform_points(RwV3d* out, RwV3d* in, int count, RwMatrix* m);
RW_EXPORT RwV3d* rw_v3d_transform_vectors(RwV3d* out, RwV3d* in, int count, RwMatrix* m);
// Sphere centre and radius are set separately; the centre is given as three floats, not an RwV3d.
RW_EXPORT RwSphere* rw_sphere_set_center(RwSphere* s, float x, float y, float z);
RW_EXPORT RwSphere* rw_sphere_set_radius(RwSphere* s, float radius);

// Cameras.
RW_EXPORT RwCamera* rw_camera_create(int isMain);
RW_EXPORT int rw_camera_destroy(RwCamera* camera);
RW_EXPORT RwCamera* rw_camera_get_main(void);
RW_EXPORT RwCamera* rw_camera_get_current(void);
// begin_update returns the camera, but end_update returns an int.
RW_EXPORT RwCamera* rw_camera_begin_update(RwCamera* camera);
RW_EXPORT int rw_camera_end_update(RwCamera* camera);
// Uses std::uint8_t, so the header depends on C++ and on that type being declared before it.
RW_EXPORT RwCamera* rw_camera_clear(RwCamera* camera, std::uint8_t* colour, int flags);
RW_EXPORT RwCamera* rw_camera_show_raster(RwCamera* camera, void* window, int flags);
RW_EXPORT RwCamera* rw_camera_resize(RwCamera* camera, int width, int height);
RW_EXPORT RwCamera* rw_camera_set_frame(RwCamera* camera, RwFrame* frame);
RW_EXPORT RwFrame* rw_camera_get_frame(RwCamera* camera);
RW_EXPORT RwCamera* rw_camera_set_raster(RwCamera* camera, RwRaster* raster);
RW_EXPORT RwCamera* rw_camera_set_z_raster(RwCamera* camera, RwRaster* raster);
RW_EXPORT RwRaster* rw_camera_get_raster(RwCamera* camera);
RW_EXPORT RwRaster* rw_camera_get_z_raster(RwCamera* camera);
RW_EXPORT RwCamera* rw_camera_set_projection(RwCamera* camera, int projection);
RW_EXPORT int rw_camera_get_projection(RwCamera* camera);
RW_EXPORT RwCamera* rw_camera_set_view_window(RwCamera* camera, RwV2d* window);
RW_EXPORT RwCamera* rw_camera_set_view_offset(RwCamera* camera, RwV2d* offset);
RW_EXPORT RwV2d* rw_camera_get_view_window(RwCamera* camera);
RW_EXPORT RwV2d* rw_camera_get_view_offset(RwCamera* camera);
RW_EXPORT RwMatrix* rw_camera_get_view_matrix(RwCamera* camera);
RW_EXPORT RwCamera* rw_camera_set_near_clip_plane(RwCamera* camera, float nearPlane);
RW_EXPORT RwCamera* rw_camera_set_far_clip_plane(RwCamera* camera, float farPlane);
RW_EXPORT float rw_camera_get_near_clip_plane(RwCamera* camera);
RW_EXPORT float rw_camera_get_far_clip_plane(RwCamera* camera);
RW_EXPORT RwCamera* rw_camera_set_fog_distance(RwCamera* camera, float distance);
RW_EXPORT int rw_camera_frustum_test_sphere(RwCamera* camera, RwSphere* sphere);
RW_EXPORT RwV3d* rw_camera_calc_pixel_ray(RwCamera* camera, RwV2d* pixel);

// Lights.
typedef struct RwLight RwLight;
// RwLight is typedef'd just above so these declarations can name it.
RW_EXPORT RwLight* rw_light_create(int type, int alternative);
RW_EXPORT int rw_light_destroy(RwLight* light);
RW_EXPORT RwLight* rw_light_set_frame(RwLight* light, RwFrame* frame);
RW_EXPORT RwLight* rw_light_set_color(RwLight* light, const float* color);
RW_EXPORT RwLight* rw_light_set_radius(RwLight* light, float radius);
RW_EXPORT RwLight* rw_light_set_cone_angle(RwLight* light, float angle);

// World, Clumps, Atomics.
#include "geometry/geometry_exports.h"

// Declared only as incomplete structs here, so callers of these declarations work through pointers
// without seeing any fields.
typedef struct RwAtomic RwAtomic;
typedef struct RwClump RwClump;
typedef struct RwWorld RwWorld;
typedef struct RwWorldSector RwWorldSector;
typedef struct RwLight RwLight;
typedef struct RwGeometry RwGeometry;

// 24 bytes of data on the host's side, then the type: 1 line, 2 point,
// 3 sphere, 4 box (maximum, minimum), 5 Atomic.
typedef struct RwIntersection {
  // Every variant shares the same storage, and only the one matching type is meaningful. A line
  // needs two RwV3d, while a point or an Atomic pointer uses only the start.
  union {
    struct {
      RwV3d start, end;
    } line;
    RwV3d point;
    RwSphere sphere;
    struct {
      RwV3d max, min;
    } box;
    RwAtomic* atomic;
  } t;
  // Placed directly after the union, where the host reads it.
  int type;
} RwIntersection;
// Fails the build if any union member grows the shared storage past 24 bytes, which would move
// type.
static_assert(offsetof(RwIntersection, type) == 24);

// Takes only the atomic, with no data pointer, unlike RwAtomicCallback.
typedef RwAtomic* (*RwAtomicRenderCallback)(RwAtomic* atomic);
typedef RwClump* (*RwClumpCallback)(RwClump* clump, void* data);
typedef RwAtomic* (*RwAtomicCallback)(RwAtomic* atomic, void* data);
// Receives the record passed to the query plus, per hit, the sector, the atomic and a distance,
// with the caller's data last.
typedef RwAtomic* (*RwWorldIntersectionCallback)(RwIntersection* record, RwWorldSector* sector, RwAtomic* atomic,
                                                 float distance, void* data);

// Returns an int, not a world pointer; the world calls below take no world argument.
RW_EXPORT int rw_world_create(float halfSize);
RW_EXPORT int rw_world_render(void);
RW_EXPORT RwWorld* rw_world_add_camera(RwCamera* camera);
RW_EXPORT RwWorld* rw_world_remove_camera(RwCamera* camera);
RW_EXPORT RwWorld* rw_world_add_clump(RwClump* clump);
RW_EXPORT RwWorld* rw_world_remove_clump(RwClump* clump);
RW_EXPORT RwWorld* rw_world_add_light(RwLight* light);
RW_EXPORT RwWorld* rw_world_remove_light(RwLight* light);
RW_EXPORT RwWorld* rw_world_for_all_atomic_intersections(RwIntersection* record, RwWorldIntersectionCallback callback,
                                                          void* data);
// Takes a bare RwV3d pointer rather than an RwIntersection record.
RW_EXPORT RwWorld* rw_world_for_all_atomic_line_intersections(RwV3d* line, RwWorldIntersectionCallback callback,
                                                               void* data);
// Builds a record from a centre and radius without taking caller storage.
RW_EXPORT RwIntersection* rw_intersection_sphere(RwV3d* centre, float radius);
// Takes data but no callback parameter.
RW_EXPORT RwCamera* rw_camera_for_all_clumps_in_frustum(RwCamera* camera, void* data);

RW_EXPORT RwClump* rw_clump_create(void);
RW_EXPORT RwClump* rw_clump_clone(RwClump* clump);
RW_EXPORT int rw_clump_destroy(RwClump* clump);
RW_EXPORT RwClump* rw_clump_add_atomic(RwClump* clump, RwAtomic* atomic);
RW_EXPORT RwClump* rw_clump_remove_atomic(RwClump* clump, RwAtomic* atomic);
RW_EXPORT RwClump* rw_clump_for_all_atomics(RwClump* clump, RwAtomicCallback callback, void* data);
RW_EXPORT RwClump* rw_clump_render(RwClump* clump);
RW_EXPORT RwClump* rw_clump_set_frame(RwClump* clump, RwFrame* frame);
RW_EXPORT RwFrame* rw_clump_get_frame(RwClump* clump);
// The getter below returns the RwClumpCallback type that this setter accepts.
RW_EXPORT RwClump* rw_clump_set_callback(RwClump* clump, RwClumpCallback callback);
RW_EXPORT RwClumpCallback rw_clump_get_callback(RwClump* clump);

RW_EXPORT RwAtomic* rw_atomic_create(void);
RW_EXPORT RwAtomic* rw_atomic_clone(RwAtomic* atomic);
RW_EXPORT int rw_atomic_destroy(RwAtomic* atomic);
RW_EXPORT RwAtomic* rw_atomic_set_frame(RwAtomic* atomic, RwFrame* frame);
RW_EXPORT RwFrame* rw_atomic_get_frame(RwAtomic* atomic);
RW_EXPORT RwClump* rw_atomic_get_clump(RwAtomic* atomic);
RW_EXPORT RwGeometry* rw_atomic_get_geometry(RwAtomic* atomic);
RW_EXPORT RwAtomicRenderCallback rw_atomic_get_render_callback(RwAtomic* atomic);
RW_EXPORT RwAtomic* rw_atomic_set_geometry(RwAtomic* atomic, RwGeometry* geometry);
RW_EXPORT RwAtomic* rw_atomic_set_flags(RwAtomic* atomic, int flags);
RW_EXPORT int rw_atomic_get_flags(RwAtomic* atomic);
// Returns an RwAtomicRenderCallback, not the atomic, unlike the other atomic setters.
RW_EXPORT RwAtomicRenderCallback rw_atomic_set_render_callback(RwAtomic* atomic, RwAtomicRenderCallback callback);
RW_EXPORT RwAtomic* rw_atomic_render(RwAtomic* atomic);
RW_EXPORT float rw_atomic_distance(RwAtomic* atomic, RwCamera* camera);
// Reports its distance through the pointer and returns an int.
RW_EXPORT int rw_atomic_check_intersection(RwAtomic* atomic, RwIntersection* record, float* distance);
// Plugin storage takes a size plus constructor, destructor and copy hooks; streaming hooks are
// registered separately below.
RW_EXPORT int rw_atomic_register_plugin(int size, RwPluginConstructor constructor, RwPluginDestructor destructor,
                                        RwPluginCopy copy);
RW_EXPORT int rw_atomic_register_plugin_stream(RwPluginStreamRead read, RwPluginStreamWrite write,
                                               RwPluginStreamSize size);
RW_EXPORT RwClump* rw_clump_stream_read(RwStream* stream);
RW_EXPORT RwClump* rw_clump_stream_read_no_header(RwStream* stream);
RW_EXPORT RwClump* rw_clump_stream_write(RwClump* clump, RwStream* stream);
// Takes only a stream, unlike rw_clump_stream_write, which also takes a clump.
RW_EXPORT int rw_clump_stream_length(RwStream* stream);
