// Exports of the geometry family: binary Streams, Materials and texture chunks.
#pragma once

#include "engine/rw_base.h"

// Streams.
RW_EXPORT RwStream* rw_stream_open(RwMemoryBlock* block, int write);
RW_EXPORT RwStream* rw_stream_open_file(const char* path, int append);
RW_EXPORT int rw_stream_close(RwStream* stream, RwMemoryBlock* out);
RW_EXPORT int rw_stream_read(RwStream* stream, void* buffer, int length);
RW_EXPORT RwStream* rw_stream_write(RwStream* stream, const void* data, int length);

// Materials.
typedef struct RwMaterial RwMaterial;
typedef struct RwRGBA RwRGBA;
typedef struct RwTexture RwTexture;
typedef void* (*RwPluginConstructor)(void* object, int offset, int size);
typedef void* (*RwPluginDestructor)(void* object, int offset, int size);
typedef void* (*RwPluginCopy)(void* dst, const void* src, int offset, int size);
RW_EXPORT RwMaterial* rw_material_create(void);
RW_EXPORT RwMaterial* rw_material_clone(RwMaterial* material);
RW_EXPORT int rw_material_destroy(RwMaterial* material);
RW_EXPORT RwRGBA* rw_material_get_color(RwMaterial* material);
RW_EXPORT RwMaterial* rw_material_set_color(RwMaterial* material, const RwRGBA* color);
RW_EXPORT RwTexture* rw_material_get_texture(RwMaterial* material);
RW_EXPORT RwMaterial* rw_material_set_texture(RwMaterial* material, RwTexture* texture);
RW_EXPORT RwMaterial* rw_material_get_surface_properties(RwMaterial* material, float* ambient, float* diffuse,
                                                         float* specular);
RW_EXPORT RwMaterial* rw_material_set_surface_properties(RwMaterial* material, float ambient, float diffuse,
                                                         float specular);
RW_EXPORT int rw_material_register_plugin(int size, RwPluginConstructor constructor, RwPluginDestructor destructor,
                                          RwPluginCopy copy);

// Texture chunks. Reading starts behind the chunk's header (found by the caller).
RW_EXPORT RwTexture* rw_texture_stream_write(RwTexture* texture, RwStream* stream);
RW_EXPORT RwTexture* rw_texture_stream_read(RwStream* stream);
