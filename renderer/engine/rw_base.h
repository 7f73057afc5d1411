// The base of the exported interface: the value records every family shares,
// the export macro and the engine's own exports. Each family declares its
// exports in its folder's header; engine/rw.h gathers them all.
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

// Render states and fog.
RW_EXPORT int rw_render_state_set(int state, std::intptr_t value);
RW_EXPORT int rw_render_state_get(int state, void* out);
RW_EXPORT int rw_fog_enable(const std::uint8_t* colour);
RW_EXPORT int rw_fog_disable(void);

// Asks a dual-graphics driver to use the discrete processor.
extern "C" __attribute__((visibility("default"))) const std::int32_t NvOptimusEnablement;
