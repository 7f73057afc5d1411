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
// Plugin callbacks receive the object plus the offset and size of the extension's bytes within it.
// Each returns a pointer, as the typedefs require.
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
// Material extensions are registered through the Material registry, apart from the Geometry's host
// extension.
RW_EXPORT int rw_material_register_plugin(int size, RwPluginConstructor constructor, RwPluginDestructor destructor,
                                          RwPluginCopy copy);

// Texture chunks. Reading starts behind the chunk's header (found by the caller).
RW_EXPORT RwTexture* rw_texture_stream_write(RwTexture* texture, RwStream* stream);
RW_EXPORT RwTexture* rw_texture_stream_read(RwStream* stream);

// Geometries and morph targets.
typedef struct RwGeometry RwGeometry;
typedef struct RwMorphTarget RwMorphTarget;
typedef struct RwTriangle RwTriangle;
typedef struct RwTexCoords RwTexCoords;
// Returning null stops rw_geometry_for_all_materials after that Material.
typedef RwMaterial* (*RwMaterialCallback)(RwMaterial* material, void* data);
// Called by a sort with the source, the sorted copy, the old vertex of every
// new vertex and the new vertex count.
typedef void (*RwGeometrySortCallback)(RwGeometry* source, RwGeometry* sorted, std::uint16_t* vertexMap,
                                       int numVertices);
// length is the content length of the extension's chunk; the mesh reader rejects a chunk whose
// length differs from what its counts imply. A null return signals failure.
typedef RwStream* (*RwPluginStreamRead)(RwStream* stream, int length, void* object, int offset, int size);
typedef RwStream* (*RwPluginStreamWrite)(RwStream* stream, int length, const void* object, int offset, int size);
// Answers the content bytes the extension will write for this object; the mesh and empty
// extensions answer 0 when they have nothing to store.
typedef int (*RwPluginStreamSize)(const void* object, int offset, int size);
// flags carries GeometryFlag bits, for example 0x10 for normals or 0x8 for prelight colours, and
// is cast to 32 bits unsigned.
RW_EXPORT RwGeometry* rw_geometry_create(int numVertices, int numTriangles, int flags);
// Returns 1 for any present Geometry, even when other references keep it alive.
RW_EXPORT int rw_geometry_destroy(RwGeometry* geometry);
RW_EXPORT int rw_geometry_get_flags(RwGeometry* geometry);
RW_EXPORT int rw_geometry_get_num_triangles(RwGeometry* geometry);
RW_EXPORT int rw_geometry_get_num_vertices(RwGeometry* geometry);
RW_EXPORT int rw_geometry_get_num_materials(RwGeometry* geometry);
RW_EXPORT RwGeometry* rw_geometry_set_flags(RwGeometry* geometry, int flags);
// These return the Geometry's own arrays, not copies; the host writes them directly.
RW_EXPORT RwTriangle* rw_geometry_get_triangles(RwGeometry* geometry);
RW_EXPORT RwRGBA* rw_geometry_get_prelight_colors(RwGeometry* geometry);
RW_EXPORT RwTexCoords* rw_geometry_get_vertex_tex_coords(RwGeometry* geometry);
RW_EXPORT RwTexCoords* rw_geometry_get_vertex_tex_coords2(RwGeometry* geometry);
// An out-of-range index sets kErrInvalidValue and returns null, as does rw_geometry_get_material.
RW_EXPORT RwMorphTarget* rw_geometry_get_morph_target(RwGeometry* geometry, int index);
RW_EXPORT RwMaterial* rw_geometry_get_material(RwGeometry* geometry, int index);
RW_EXPORT RwGeometry* rw_geometry_for_all_materials(RwGeometry* geometry, RwMaterialCallback callback, void* data);
// Locks everything but the polygons; use rw_geometry_lock_with_mode to include them.
RW_EXPORT RwGeometry* rw_geometry_lock(RwGeometry* geometry);
RW_EXPORT RwGeometry* rw_geometry_lock_with_mode(RwGeometry* geometry, int mode);
RW_EXPORT RwGeometry* rw_geometry_unlock(RwGeometry* geometry);
// Any of the three output pointers may be null and is then skipped.
RW_EXPORT RwGeometry* rw_geometry_triangle_get_vertex_indices(RwGeometry* geometry, int triangle,
                                                              std::uint16_t* first, std::uint16_t* second,
                                                              std::uint16_t* third);
// triangles is the host's array, bounded by the Geometry's triangle count. The indices are
// truncated to 16 bits.
RW_EXPORT RwGeometry* rw_geometry_triangle_set_vertex_indices(RwGeometry* geometry, RwTriangle* triangles,
                                                              int triangle, int first, int second, int third);
// Appends the Material to the Geometry's list when it is absent; null means no Material, index -1.
RW_EXPORT RwGeometry* rw_geometry_triangle_set_material(RwGeometry* geometry, RwTriangle* triangles, int triangle,
                                                        RwMaterial* material);
RW_EXPORT RwMaterial* rw_geometry_triangle_get_material(RwGeometry* geometry, RwTriangle* triangles, int triangle);
RW_EXPORT RwGeometry* rw_geometry_calc_normals(RwGeometry* geometry);
RW_EXPORT RwGeometry* rw_geometry_calc_normals_seamless(RwGeometry* geometry);
// Returns a new Geometry; the callback sees the old vertex of every new vertex.
RW_EXPORT RwGeometry* rw_geometry_sort_by_material(RwGeometry* geometry, RwGeometrySortCallback callback);
RW_EXPORT int rw_geometry_is_correctly_sorted(RwGeometry* geometry);
RW_EXPORT RwGeometry* rw_geometry_transform(RwGeometry* geometry, RwMatrix* matrix);
// An extension with neither destructor nor copy callback holds plain values, which copies carry
// byte for byte.
RW_EXPORT int rw_geometry_register_plugin(int size, RwPluginConstructor constructor, RwPluginDestructor destructor,
                                          RwPluginCopy copy);
// Binds stream callbacks to the host's extension (id 0xFF00).
RW_EXPORT int rw_geometry_register_plugin_stream(RwPluginStreamRead read, RwPluginStreamWrite write,
                                                 RwPluginStreamSize size);
RW_EXPORT RwV3d* rw_morph_target_get_vertices(RwMorphTarget* target);
RW_EXPORT RwV3d* rw_morph_target_get_vertex_normals(RwMorphTarget* target);
// The result points into the morph target, so writes through it change the stored sphere.
RW_EXPORT RwSphere* rw_morph_target_get_bounding_sphere(RwMorphTarget* target);
RW_EXPORT RwMorphTarget* rw_morph_target_set_bounding_sphere(RwMorphTarget* target, RwSphere* sphere);
RW_EXPORT RwMorphTarget* rw_morph_target_calc_bounding_sphere(RwMorphTarget* target);
