// The exported interface of both renderer libraries: flat C functions over
// opaque engine objects. The host (and our renderer host tool) sees only this.
#pragma once

#include <cstddef>
#include <cstdint>

#define RW_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {

typedef int (*RwLogCallback)(int code, const char* text);

// allocate(size), free(pointer), reallocate(pointer, size), allocate-zeroed(count, size)
typedef struct RwMemoryFunctions {
  void* (*allocate)(std::size_t size);
  void (*free)(void* pointer);
  void* (*reallocate)(void* pointer, std::size_t size);
  void* (*allocateZeroed)(std::size_t count, std::size_t size);
} RwMemoryFunctions;

// Memory block used by memory Streams: base pointer and length in bytes.
typedef struct RwMemoryBlock {
  std::uint8_t* start;
  std::uint32_t length;
} RwMemoryBlock;

typedef struct RwStream RwStream;
typedef struct RwFrame RwFrame;
typedef struct RwImage RwImage;
typedef struct RwRaster RwRaster;
typedef struct RwCamera RwCamera;

typedef struct RwV2d {
  float x, y;
} RwV2d;

typedef struct RwV3d {
  float x, y, z;
} RwV3d;

// x, y, z imaginary part, w real part.
typedef struct RwQuat {
  float x, y, z, w;
} RwQuat;

typedef struct RwSphere {
  RwV3d center;
  float radius;
} RwSphere;

// Rows right, up, at, pos: points are row vectors, p' = p.x*right + p.y*up + p.z*at + pos.
typedef struct RwMatrix {
  RwV3d right;
  std::uint32_t flags;
  RwV3d up;
  std::uint32_t pad1;
  RwV3d at;
  std::uint32_t pad2;
  RwV3d pos;
  std::uint32_t pad3;
} RwMatrix;

typedef RwFrame* (*RwFrameCallback)(RwFrame* frame, void* data);

}  // extern "C"

static_assert(sizeof(RwV3d) == 12 && sizeof(RwQuat) == 16 && sizeof(RwSphere) == 16);
static_assert(sizeof(RwMatrix) == 64 && offsetof(RwMatrix, flags) == 12 && offsetof(RwMatrix, up) == 16 &&
              offsetof(RwMatrix, at) == 32 && offsetof(RwMatrix, pos) == 48);

// Engine and library.
RW_EXPORT int rw_init(int ignored, int version);
RW_EXPORT int rw_engine_init(const RwMemoryFunctions* memory, RwLogCallback log, int freeListMode);
RW_EXPORT int rw_engine_open(void* window);
RW_EXPORT int rw_engine_start(int subsystem, int* out);
RW_EXPORT void rw_term(void);
RW_EXPORT int rw_error(void);
RW_EXPORT int rw_engine_get_texture_caps(void);
RW_EXPORT int rw_engine_get_max_texture_size(void);
RW_EXPORT int rw_engine_get_texture_memory_size(void);
RW_EXPORT int rw_engine_get_free_texture_memory_size(void);
RW_EXPORT int rw_video_memory_free(void);
RW_EXPORT void rw_engine_get_arena_stats(int* size, int* used);
RW_EXPORT int rw_target(void);
RW_EXPORT int rw_free_list_purge_all_free_lists(void);
RW_EXPORT void* rw_malloc(std::size_t size);
RW_EXPORT void* rw_calloc(std::size_t count, std::size_t size);
RW_EXPORT void* rw_realloc(void* pointer, std::size_t size);
RW_EXPORT void* rw_free(void* pointer);

// Streams.
RW_EXPORT RwStream* rw_stream_open(RwMemoryBlock* block, int write);
RW_EXPORT RwStream* rw_stream_open_file(const char* path, int append);
RW_EXPORT int rw_stream_close(RwStream* stream, RwMemoryBlock* out);
RW_EXPORT int rw_stream_read(RwStream* stream, void* buffer, int length);
RW_EXPORT RwStream* rw_stream_write(RwStream* stream, const void* data, int length);

// Frames.
RW_EXPORT RwFrame* rw_frame_create(void);
RW_EXPORT int rw_frame_destroy(RwFrame* frame);
RW_EXPORT RwFrame* rw_frame_add_child(RwFrame* parent, RwFrame* child);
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
RW_EXPORT int rw_quat_convert_from_matrix(RwQuat* q, RwMatrix* m);
RW_EXPORT float rw_v3d_dot_product(RwV3d* a, RwV3d* b);
RW_EXPORT float rw_v3d_normalize(RwV3d* out, RwV3d* in);
RW_EXPORT RwV3d* rw_v3d_transform_points(RwV3d* out, RwV3d* in, int count, RwMatrix* m);
RW_EXPORT RwV3d* rw_v3d_transform_vectors(RwV3d* out, RwV3d* in, int count, RwMatrix* m);
RW_EXPORT RwSphere* rw_sphere_set_center(RwSphere* s, float x, float y, float z);
RW_EXPORT RwSphere* rw_sphere_set_radius(RwSphere* s, float radius);

// Images.
RW_EXPORT RwImage* rw_image_create(int width, int height, int depth);
RW_EXPORT int rw_image_destroy(RwImage* image);
RW_EXPORT RwImage* rw_image_allocate_pixels(RwImage* image);
RW_EXPORT RwImage* rw_image_free_pixels(RwImage* image);
RW_EXPORT RwImage* rw_image_copy(RwImage* dst, RwImage* src);
RW_EXPORT RwImage* rw_image_resample(RwImage* dst, RwImage* src);
RW_EXPORT RwImage* rw_image_create_resample(RwImage* image, int width, int height);
RW_EXPORT RwImage* rw_image_resize(RwImage* image, int width, int height);
RW_EXPORT RwImage* rw_image_apply_mask(RwImage* image, RwImage* mask);
RW_EXPORT RwImage* rw_image_make_mask(RwImage* image);
RW_EXPORT RwImage* rw_image_set_alpha(RwImage* image, int alpha);
RW_EXPORT int rw_image_get_width(RwImage* image);
RW_EXPORT int rw_image_get_height(RwImage* image);
RW_EXPORT int rw_image_get_depth(RwImage* image);
RW_EXPORT int rw_image_get_stride(RwImage* image);
RW_EXPORT std::uint8_t* rw_image_get_pixels(RwImage* image);
RW_EXPORT RwImage* rw_image_set_pixels(RwImage* image, std::uint8_t* pixels);
RW_EXPORT RwImage* rw_image_set_stride(RwImage* image, int stride);
RW_EXPORT RwImage* rw_image_set_palette(RwImage* image, std::uint8_t* palette);
RW_EXPORT char* rw_image_set_path(const char* path);

RW_EXPORT RwImage* rw_image_set_from_raster(RwImage* image, RwRaster* raster);

// Rasters.
RW_EXPORT RwRaster* rw_raster_create(int width, int height, int depth, int flags);
RW_EXPORT int rw_raster_destroy(RwRaster* raster);
RW_EXPORT RwRaster* rw_raster_create_from_image(RwImage* image, int flags);
RW_EXPORT RwRaster* rw_raster_create_from_image_explicit(RwImage* image, int flags);
RW_EXPORT RwRaster* rw_raster_read(const char* name);
RW_EXPORT RwRaster* rw_raster_read_explicit(const char* name, int flags);
RW_EXPORT RwRaster* rw_raster_read_masked_raster(const char* name, const char* maskName);
RW_EXPORT RwRaster* rw_raster_set_from_image(RwRaster* raster, RwImage* image);
RW_EXPORT std::uint8_t* rw_raster_lock(RwRaster* raster, int level, int mode);
RW_EXPORT RwRaster* rw_raster_unlock(RwRaster* raster);
RW_EXPORT int rw_raster_get_width(RwRaster* raster);
RW_EXPORT int rw_raster_get_height(RwRaster* raster);
RW_EXPORT int rw_raster_get_depth(RwRaster* raster);
RW_EXPORT int rw_raster_get_stride(RwRaster* raster);
RW_EXPORT RwRaster* rw_raster_get_parent(RwRaster* raster);
RW_EXPORT int rw_raster_get_format(RwRaster* raster);
RW_EXPORT int rw_raster_get_type(RwRaster* raster);
RW_EXPORT int rw_raster_get_num_levels(RwRaster* raster);
RW_EXPORT RwRaster* rw_raster_get_offset(RwRaster* raster, std::int16_t* x, std::int16_t* y);
RW_EXPORT RwRaster* rw_raster_push_context(RwRaster* raster);
RW_EXPORT RwRaster* rw_raster_pop_context(void);
RW_EXPORT RwRaster* rw_raster_get_current_context(void);
RW_EXPORT int rw_raster_clear(RwRaster* raster, int pixel);
RW_EXPORT RwRaster* rw_raster_render(RwRaster* raster, int x, int y);
RW_EXPORT RwRaster* rw_raster_render_fast(RwRaster* raster, int x, int y);
RW_EXPORT RwRaster* rw_raster_render_scaled(RwRaster* raster, int x, int y, int width, int height);
RW_EXPORT RwRaster* rw_raster_sub_raster(RwRaster* sub, RwRaster* parent, int x, int y, int width, int height);

// Cameras.
RW_EXPORT RwCamera* rw_camera_create(int isMain);
RW_EXPORT int rw_camera_destroy(RwCamera* camera);
RW_EXPORT RwCamera* rw_camera_get_main(void);
RW_EXPORT RwCamera* rw_camera_get_current(void);
RW_EXPORT RwCamera* rw_camera_begin_update(RwCamera* camera);
RW_EXPORT int rw_camera_end_update(RwCamera* camera);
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

// Render states and fog.
RW_EXPORT int rw_render_state_set(int state, std::intptr_t value);
RW_EXPORT int rw_render_state_get(int state, void* out);
RW_EXPORT int rw_fog_enable(const std::uint8_t* colour);
RW_EXPORT int rw_fog_disable(void);

// Asks a dual-graphics driver to use the discrete processor.
extern "C" __attribute__((visibility("default"))) const std::int32_t NvOptimusEnablement;
