// Exported immediate-mode interface: screen-space drawing (rw_im2d_) and
// simple 3D shapes (rw_im3d_) straight to the device.
#pragma once

#include <cstdint>

#include "engine/rw_base.h"

extern "C" {
// The host's immediate vertex (2D: screen pixels and screen z; 3D: object space).
typedef struct RwImHostVertex {
  float x, y, z;
  std::uint8_t blue, green, red, alpha;
  float u, v;
} RwImHostVertex;
}
static_assert(sizeof(RwImHostVertex) == 24);

RW_EXPORT float rw_im2d_get_near_screen_z(void);
RW_EXPORT float rw_im2d_get_far_screen_z(void);
RW_EXPORT int rw_im2d_render_triangle_list(const RwImHostVertex* vertices, int count);
// Colours: R in the lowest byte, A in the highest.
RW_EXPORT int rw_im2d_raster_render(RwRaster* raster, float x, float y, float z, int width, int height, float uLeft,
                                    float vTop, float uRight, float vBottom, const std::uint32_t* colour, int filter);
RW_EXPORT int rw_im2d_raster_render_keep_states(RwRaster* raster, float x, float y, float z, int width, int height,
                                                std::uint32_t colour);
RW_EXPORT int rw_im2d_raster_render_rgba(RwRaster* raster, float x, float y, float z, int size, float r, float g,
                                         float b, float a, int filter);

// Vertices and indices in the device's own forms; the vertex array is the
// library's scratch buffer (rw_free leaves it alone), the index array the caller frees.
RW_EXPORT void* rw_im3d_create_vertices(const RwV3d* positions, int count, const std::uint16_t* indices,
                                        const std::uint32_t* colour);
RW_EXPORT void* rw_im3d_create_vertex_indices(int count, const std::int32_t* indices);
RW_EXPORT int rw_im3d_render_triangle_list(const RwImHostVertex* vertices, int count, const RwMatrix* matrix);
RW_EXPORT int rw_im3d_render_triangles(const RwV3d* positions, std::uint32_t colour, const std::int32_t* indices,
                                       int numVertices, int numIndices, const RwMatrix* matrix);
RW_EXPORT int rw_im3d_render_quad(const RwV3d* positions, std::uint32_t colour, const RwMatrix* matrix);
RW_EXPORT int rw_im3d_render_lines(const void* vertices, const void* indices, int numVertices,
                                   const RwMatrix* matrix);
RW_EXPORT int rw_im3d_render_line_list(int numVertices, const void* vertices, int numLines, const void* indices,
                                       const RwMatrix* matrix, int depthTest);
