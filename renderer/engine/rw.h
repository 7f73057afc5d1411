// The exported interface of both renderer libraries: flat C functions over
// opaque engine objects. The host (and our renderer host tool) sees only this.
#pragma once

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

}  // extern "C"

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

// Asks a dual-graphics driver to use the discrete processor.
extern "C" __attribute__((visibility("default"))) const std::int32_t NvOptimusEnablement;
