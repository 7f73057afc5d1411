// The rw_im2d_ and rw_im3d_ exports: host vertices into the device's forms in
// the export layer's scratch buffers, the raster quads with their render-state
// save and restore, and the immediate 3D transform-render-end sequence.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/constants.h"
#include "engine/engine.h"
#include "engine/memory.h"
#include "engine/rw.h"
#include "pipeline/immediate.h"
#include "scene/camera.h"

using namespace rw;

namespace {

// Kept between calls, replaced by a larger zeroed one only when a call needs more.
struct Scratch {
  void* data;
  // The capacity in bytes, which can be larger than the last request.
  std::size_t bytes;
};
// rw_im3d_create_vertices hands this buffer out to callers, so its contents change under them with
// every later 3D export.
Scratch g_vertices3D{};
Scratch g_indices{};
Scratch g_vertices2D{};

// Grows but never shrinks: a request of 144 bytes followed by one of 72 reuses the 144-byte buffer
// without clearing it. Growing frees the old contents first. On failure it answers null with the
// capacity at 0, and a request of 0 allocates 1 byte.
void* scratch(Scratch& s, std::size_t bytes) {
  if (bytes > s.bytes || !s.data) {
    mem_free(s.data);
    s.data = mem_calloc(1, bytes ? bytes : 1);
    s.bytes = s.data ? bytes : 0;
  }
  return s.data;
}

void release(Scratch& s) {
  mem_free(s.data);
  s = Scratch{};
}

// Does nothing before the library starts or when the device has no setter. The integer value
// travels as a pointer.
void set_state(std::int32_t state, std::intptr_t value) {
  if (g_lib.started && g_engine->device.renderStateSet)
    g_engine->device.renderStateSet(state, reinterpret_cast<void*>(value));
}

// Answers 0 when the state cannot be read. The cast lets a 32-bit -1 read back as -1 rather than
// 0xFFFFFFFF.
std::intptr_t get_state(std::int32_t state) {
  std::intptr_t v = 0;
  if (g_lib.started && g_engine->device.renderStateGet) g_engine->device.renderStateGet(state, &v);
  // Integer states are written as 32 bits; the raster as a pointer.
  return state == kRsTextureRaster ? v : static_cast<std::int32_t>(v);
}

// Saves the listed states in order and sets them back in the same order.
struct SavedStates {
  // Holds at most six states; the rgba quad's list uses all six.
  std::int32_t states[6];
  std::intptr_t values[6];
  int n = 0;
  // Reads the values when it is constructed, so it must be built before the caller changes any of
  // them.
  SavedStates(std::initializer_list<std::int32_t> list) {
    for (std::int32_t s : list) {
      states[n] = s;
      values[n++] = get_state(s);
    }
  }
  void restore() const {
    for (int i = 0; i < n; ++i) set_state(states[i], values[i]);
  }
};

// Writes the colour at byte 24 in one of two orders: B, G, R, A when the device keeps the host
// order, otherwise R, G, B, A.
void put_colour(std::uint8_t* v, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  std::uint8_t* c = v + kIm3DColourOffset;
  if (immediate_forms()->colourAsHost) {
    c[0] = b, c[1] = g, c[2] = r, c[3] = a;
  } else {
    c[0] = r, c[1] = g, c[2] = b, c[3] = a;
  }
}
// R sits in the lowest byte, so 0x11223344 gives R 0x44, G 0x33, B 0x22 and A 0x11.
void put_colour(std::uint8_t* v, std::uint32_t rgba) {
  put_colour(v, rgba & 0xFF, (rgba >> 8) & 0xFF, (rgba >> 16) & 0xFF, rgba >> 24);
}
// u is at byte 28 and v at byte 32.
void put_uv(std::uint8_t* v, float u, float t) {
  std::memcpy(v + kIm3DUvOffset, &u, 4);
  std::memcpy(v + kIm3DUvOffset + 4, &t, 4);
}

// count device vertices in the 3D scratch buffer, zeroed.
std::uint8_t* vertices3D(std::int32_t count) {
  const std::size_t size = static_cast<std::size_t>(immediate_forms()->vertex3DSize) * count;
  auto* v = static_cast<std::uint8_t*>(scratch(g_vertices3D, size));
  // Cleared because scratch can return a reused buffer that still holds earlier vertices.
  if (v) std::memset(v, 0, size);
  return v;
}

// Each position fills the first 12 bytes of a vertex, and every vertex gets the same packed
// colour.
std::uint8_t* positions_with_colour(const RwV3d* positions, std::int32_t count, std::uint32_t colour) {
  std::uint8_t* v = vertices3D(count);
  if (!v) return nullptr;
  const std::int32_t size = immediate_forms()->vertex3DSize;
  for (std::int32_t i = 0; i < count; ++i) {
    std::memcpy(v + i * size, &positions[i], sizeof(RwV3d));
    put_colour(v + i * size, colour);
  }
  // Only the first four get texture coordinates.
  constexpr float kQuadUv[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
  for (std::int32_t i = 0; i < count && i < 4; ++i) put_uv(v + i * size, kQuadUv[i][0], kQuadUv[i][1]);
  return v;
}

// Device vertices copied byte for byte into the 3D scratch buffer, which they
// may already be (rw_im3d_create_vertices hands it out).
void* copy_vertices(const void* vertices, std::int32_t count) {
  // Copying the buffer onto itself is skipped. Otherwise a larger request would make scratch free
  // the source before the copy.
  if (vertices == g_vertices3D.data) return g_vertices3D.data;
  const std::size_t bytes = static_cast<std::size_t>(immediate_forms()->vertex3DSize) * count;
  void* v = scratch(g_vertices3D, bytes);
  if (v) std::memcpy(v, vertices, bytes);
  return v;
}

// 32-bit host indices in the device's index width, in the index scratch buffer.
void* device_indices(const std::int32_t* indices, std::int32_t count) {
  // 16-bit devices keep the low half, so 0x12345 becomes 0x2345. At least one entry is allocated.
  const std::int32_t width = backend().meshIndexSize;
  void* out = scratch(g_indices, static_cast<std::size_t>(width) * (count > 0 ? count : 1));
  if (!out) return nullptr;
  for (std::int32_t i = 0; i < count; ++i) {
    if (width == 2) static_cast<std::uint16_t*>(out)[i] = static_cast<std::uint16_t>(indices[i]);
    else static_cast<std::uint32_t*>(out)[i] = static_cast<std::uint32_t>(indices[i]);
  }
  return out;
}

// The answer is im3d_end's, so it is 1 whenever the transform succeeded, even if the render drew
// nothing.
int transform_render_end(void* vertices, std::int32_t count, const RwMatrix* matrix, std::uint32_t flags,
                         std::int32_t primType, void* indices, std::int32_t numIndices) {
  if (!im3d_transform(vertices, count, matrix, flags)) return 0;
  im3d_render(primType, indices, numIndices);
  return im3d_end();
}

bool ready3D() { return g_lib.started && immediate_forms(); }

// The raster quads: one triangle strip of four 2D vertices.
int draw_quad(float x, float y, float z, float width, float height, float u0, float v0, float u1, float v1,
              const std::uint8_t rgba[4]) {
  // Callers have already checked that the main Camera exists.
  Camera* camera = g_cameras.main;
  const ImmediateForms* forms = immediate_forms();
  auto* out = static_cast<std::uint8_t*>(forms ? scratch(g_vertices2D, 4u * forms->vertex2DSize) : nullptr);
  if (!out) return 0;
  // w is the reciprocal depth, and screen z is zScale * w + zShift. At z = 1, screen z is zScale +
  // zShift.
  const float w = 1.0f / z;
  const float screenZ = camera->zScale * w + camera->zShift;
  // The order is top-left, bottom-left, top-right, bottom-right, so the two triangles of the strip
  // cover the rectangle.
  const float corners[4][4] = {
      {x, y, u0, v0}, {x, y + height, u0, v1}, {x + width, y, u1, v0}, {x + width, y + height, u1, v1}};
  for (int i = 0; i < 4; ++i) {
    Im2DVertexIn in{corners[i][0], corners[i][1], screenZ, w, {rgba[0], rgba[1], rgba[2], rgba[3]},
                    corners[i][2], corners[i][3]};
    forms->fill2D(out + i * forms->vertex2DSize, in);
  }
  const Im2DPrimitiveFunction draw = g_engine->device.im2DRenderPrimitive;
  // With no device primitive function, nothing is drawn and the answer is 0.
  return draw ? draw(kPrimTriStrip, out, 4) : 0;
}

// Rounds and clamps a unit value to a byte: 0.5 gives trunc(128.0) = 128, -0.1 gives -25 and then
// 0, and 1.2 gives 255.
std::uint8_t unit_to_byte(float f) {
  const float v = std::trunc(f * 255.0f + 0.5f);
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

namespace rw {

// Any vertex pointer handed out earlier stops being valid.
void im_free_scratch() {
  release(g_vertices3D);
  release(g_indices);
  release(g_vertices2D);
}

// The index scratch buffer is never handed out, so it is not listed here.
bool im_keeps_memory(const void* pointer) {
  return pointer && (pointer == g_vertices3D.data || pointer == g_vertices2D.data);
}

}  // namespace rw

RW_EXPORT float rw_im2d_get_near_screen_z(void) { return g_engine->device.zBufferNear; }
RW_EXPORT float rw_im2d_get_far_screen_z(void) { return g_engine->device.zBufferFar; }

// The host z is used as screen z, and every vertex gets the reciprocal depth 1 / near plane. Host
// colours are read by field name.
RW_EXPORT int rw_im2d_render_triangle_list(const RwImHostVertex* vertices, int count) {
  Camera* camera = g_cameras.main;
  const ImmediateForms* forms = immediate_forms();
  if (!camera || !forms || !vertices || count <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(scratch(g_vertices2D, static_cast<std::size_t>(forms->vertex2DSize) * count));
  if (!out) return 0;
  const float w = 1.0f / camera->nearPlane;
  for (int i = 0; i < count; ++i) {
    const RwImHostVertex& h = vertices[i];
    Im2DVertexIn in{h.x, h.y, h.z, w, {h.red, h.green, h.blue, h.alpha}, h.u, h.v};
    forms->fill2D(out + i * forms->vertex2DSize, in);
  }
  const Im2DPrimitiveFunction draw = g_engine->device.im2DRenderPrimitive;
  return draw ? draw(kPrimTriList, out, count) : 0;
}

// Answers -1 without a main Camera before any state is touched. A null colour means opaque white.
// Shade mode and the texture raster are set but not saved: shade mode ends at 2, and the raster
// stays bound.
RW_EXPORT int rw_im2d_raster_render(RwRaster* raster, float x, float y, float z, int width, int height, float uLeft,
                                    float vTop, float uRight, float vBottom, const std::uint32_t* colour,
                                    int filter) {
  if (!g_cameras.main) return -1;
  const std::uint32_t c = colour ? *colour : 0xFFFFFFFFu;
  const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)};
  const SavedStates saved{kRsFogEnable, kRsZTestEnable, kRsTexturePerspective, kRsTextureFilter};
  set_state(kRsShadeMode, 1);
  set_state(kRsZTestEnable, 1);
  set_state(kRsTextureRaster, reinterpret_cast<std::intptr_t>(raster));
  set_state(kRsTextureFilter, filter);
  set_state(kRsTexturePerspective, 0);
  set_state(kRsFogEnable, 0);
  const int result = draw_quad(x, y, z, static_cast<float>(width), static_cast<float>(height), uLeft, vTop, uRight,
                               vBottom, rgba);
  // Shade mode is not in the saved list, so it always ends at 2 whatever it was before.
  set_state(kRsShadeMode, 2);
  saved.restore();
  return result;
}

// Saves only perspective and filter. The quad always uses the whole texture with filter 2.
RW_EXPORT int rw_im2d_raster_render_keep_states(RwRaster* raster, float x, float y, float z, int width, int height,
                                                std::uint32_t colour) {
  if (!g_cameras.main) return -1;
  const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                                static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 24)};
  const SavedStates saved{kRsTexturePerspective, kRsTextureFilter};
  set_state(kRsTextureRaster, reinterpret_cast<std::intptr_t>(raster));
  set_state(kRsShadeMode, 1);
  set_state(kRsTexturePerspective, 0);
  set_state(kRsTextureFilter, 2);
  const int result =
      draw_quad(x, y, z == 0.0f ? 0.0001f : z, static_cast<float>(width), static_cast<float>(height), 0, 0, 1, 1, rgba);
  set_state(kRsShadeMode, 2);
  saved.restore();
  return result;
}

// Saves six states and turns off fog and the depth test and writes, so the quad blends by its
// alpha over whatever is there. Shade mode and the raster are left at 2 and the passed raster.
RW_EXPORT int rw_im2d_raster_render_rgba(RwRaster* raster, float x, float y, float z, int size, float r, float g,
                                         float b, float a, int filter) {
  if (!g_cameras.main) return -1;
  const std::uint8_t rgba[4] = {unit_to_byte(r), unit_to_byte(g), unit_to_byte(b), unit_to_byte(a)};
  const SavedStates saved{kRsFogEnable,     kRsZTestEnable,        kRsZWriteEnable,
                          kRsTextureFilter, kRsTexturePerspective, kRsVertexAlphaEnable};
  set_state(kRsFogEnable, 0);
  set_state(kRsZTestEnable, 0);
  set_state(kRsZWriteEnable, 0);
  set_state(kRsTextureFilter, filter);
  set_state(kRsTexturePerspective, 0);
  set_state(kRsVertexAlphaEnable, 1);
  set_state(kRsShadeMode, 1);
  set_state(kRsTextureRaster, reinterpret_cast<std::intptr_t>(raster));
  const float s = static_cast<float>(size);
  const int result = draw_quad(x, y, z, s, s, 0, 0, 1, 1, rgba);
  saved.restore();
  set_state(kRsShadeMode, 2);
  return result;
}

// Answers the shared 3D scratch buffer, which stays valid until the next 3D export reuses it.
// rw_free leaves it allocated. With indices, entry i copies positions[indices[i]], so order {2, 0}
// puts p[2] first. Without a colour, the colour bytes stay zero.
RW_EXPORT void* rw_im3d_create_vertices(const RwV3d* positions, int count, const std::uint16_t* indices,
                                        const std::uint32_t* colour) {
  if (!immediate_forms() || !positions || count <= 0) return nullptr;
  std::uint8_t* v = vertices3D(count);
  if (!v) return nullptr;
  const std::int32_t size = immediate_forms()->vertex3DSize;
  for (int i = 0; i < count; ++i) {
    std::memcpy(v + i * size, &positions[indices ? indices[i] : i], sizeof(RwV3d));
    if (colour) put_colour(v + i * size, *colour);
  }
  return v;
}

// A separate allocation of count + 1 entries, zeroed, so the list always ends in a 0 entry. With
// no indices it holds 0 to count - 1.
RW_EXPORT void* rw_im3d_create_vertex_indices(int count, const std::int32_t* indices) {
  if (count <= 0) return nullptr;
  const std::int32_t width = backend().meshIndexSize;
  void* out = mem_calloc(static_cast<std::size_t>(count) + 1, static_cast<std::size_t>(width));
  if (!out) return nullptr;
  for (int i = 0; i < count; ++i) {
    const std::int32_t value = indices ? indices[i] : i;
    if (width == 2) static_cast<std::uint16_t*>(out)[i] = static_cast<std::uint16_t>(value);
    else static_cast<std::uint32_t*>(out)[i] = static_cast<std::uint32_t>(value);
  }
  return out;
}

// Converts host vertices to the device layout. Flags 25 make them textured with vertex alpha.
RW_EXPORT int rw_im3d_render_triangle_list(const RwImHostVertex* vertices, int count, const RwMatrix* matrix) {
  if (!ready3D() || !vertices || count <= 0) return 0;
  std::uint8_t* v = vertices3D(count);
  if (!v) return 0;
  const std::int32_t size = immediate_forms()->vertex3DSize;
  for (int i = 0; i < count; ++i) {
    const RwImHostVertex& h = vertices[i];
    std::memcpy(v + i * size, &h.x, 12);
    put_colour(v + i * size, h.red, h.green, h.blue, h.alpha);
    put_uv(v + i * size, h.u, h.v);
  }
  return transform_render_end(v, count, matrix, 25, kPrimTriList, nullptr, 0);
}

// Clears the texture raster and leaves vertex alpha on. Z writes are off while drawing and are set
// back to 1 afterwards, whatever they were before.
RW_EXPORT int rw_im3d_render_triangles(const RwV3d* positions, std::uint32_t colour, const std::int32_t* indices,
                                       int numVertices, int numIndices, const RwMatrix* matrix) {
  if (!ready3D() || !positions || !indices || numVertices <= 0 || numIndices <= 0) return 0;
  std::uint8_t* v = positions_with_colour(positions, numVertices, colour);
  void* idx = device_indices(indices, numIndices);
  if (!v || !idx) return 0;
  set_state(kRsTextureRaster, 0);
  set_state(kRsZWriteEnable, 0);
  set_state(kRsVertexAlphaEnable, 1);
  const int result = transform_render_end(v, numVertices, matrix, 17, kPrimTriList, idx, numIndices);
  set_state(kRsZWriteEnable, 1);
  return result;
}

// 12 indices over 4 vertices make 4 triangles.
RW_EXPORT int rw_im3d_render_quad(const RwV3d* positions, std::uint32_t colour, const RwMatrix* matrix) {
  if (!ready3D() || !positions) return 0;
  // Both faces, so that the quad shows from either side.
  constexpr std::int32_t kQuad[12] = {0, 1, 3, 1, 2, 3, 3, 1, 0, 3, 2, 1};
  std::uint8_t* v = positions_with_colour(positions, 4, colour);
  void* idx = device_indices(kQuad, 12);
  if (!v || !idx) return 0;
  return transform_render_end(v, 4, matrix, 17, kPrimTriList, idx, 12);
}

// The indices are read as a polyline of numVertices + 1 entries, so 3 vertices close a triangle
// outline. The depth test and z writes are left on, and shade mode ends at 2.
RW_EXPORT int rw_im3d_render_lines(const void* vertices, const void* indices, int numVertices,
                                   const RwMatrix* matrix) {
  if (!ready3D() || !vertices || numVertices <= 0) return 0;
  void* v = copy_vertices(vertices, numVertices);
  if (!v) return 0;
  set_state(kRsTextureRaster, 0);
  set_state(kRsShadeMode, 1);
  set_state(kRsZTestEnable, 1);
  set_state(kRsZWriteEnable, 1);
  const int result =
      transform_render_end(v, numVertices, matrix, 0, kPrimPolyLine, const_cast<void*>(indices), numVertices + 1);
  set_state(kRsShadeMode, 2);
  return result;
}

// Reads 2 * numLines indices as a line list. Without depth testing, fog is saved and turned off,
// and the depth test ends up on. With depth testing, the depth test is simply set and left on.
RW_EXPORT int rw_im3d_render_line_list(int numVertices, const void* vertices, int numLines, const void* indices,
                                       const RwMatrix* matrix, int depthTest) {
  if (!ready3D() || !vertices || numVertices <= 0 || numLines <= 0) return 0;
  void* v = copy_vertices(vertices, numVertices);
  if (!v) return 0;
  set_state(kRsTextureRaster, 0);
  set_state(kRsShadeMode, 1);
  std::intptr_t fog = 0;
  if (depthTest) {
    set_state(kRsZTestEnable, 1);
  } else {
    set_state(kRsZTestEnable, 0);
    fog = get_state(kRsFogEnable);
    set_state(kRsFogEnable, 0);
  }
  const int result =
      transform_render_end(v, numVertices, matrix, 0, kPrimLineList, const_cast<void*>(indices), 2 * numLines);
  set_state(kRsShadeMode, 2);
  if (!depthTest) {
    set_state(kRsZTestEnable, 1);
    set_state(kRsFogEnable, fog);
  }
  return result;
}
