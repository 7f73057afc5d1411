// Immediate-mode drawing of the OpenGL device: the 2D entries of the Device
// block (variants by shade mode and texture, colour and vertex calls chosen
// by the render states), "SubmitNoLight.csl" for immediate 3D, and the
// device's immediate vertex forms.
#include <GL/gl.h>

#include <cstring>

#include "opengl/gl_device.h"
#include "pipeline/immediate.h"

namespace rw::gl {
namespace {

// Indexed by primitive type, 0 to 6, as listed in kPrimitiveModes at the end of this file.
const auto& kModes = kPrimitiveModes;

// The 36-byte 2D vertex: x, y, z, colour R, G, B, A, s, t, r, q, and w (not sent).
constexpr std::int32_t kVertex2DSize = 36;
// The colour bytes start right after the three position floats (3 x 4 = 12).
constexpr std::int32_t kColour2D = 12;
// s, t, r and q are four floats at bytes 16 to 31; w at 32 ends the 36 bytes.
constexpr std::int32_t kTexCoord2D = 16;

// The colour and vertex calls the render states chose, taken once per draw.
struct Calls {
  void (*colour)(const GLubyte*);
  void (*vertex)(const GLfloat*);
};
// The colour call is chosen once per draw: glColor4ubv sends alpha, while glColor3ubv reads only
// R, G, B. glVertex3fv sends z, while glVertex2fv sends only x and y, which leaves z at 0.
Calls chosen_calls() {
  return {g_gl.im2DColourWithAlpha ? glColor4ubv : glColor3ubv, g_gl.im2DVertex3D ? glVertex3fv : glVertex2fv};
}

inline void colour2D(const Calls& c, const std::uint8_t* v) { c.colour(v + kColour2D); }

template <bool Textured>
inline void vertex2D(const Calls& c, const std::uint8_t* v) {
  // q is the reciprocal z written by fill2D, so GL's s/q gives back u. For example, u = 0.5 and
  // recipZ = 2 give s = 1, q = 2 and s/q = 0.5.
  if (Textured) glTexCoord4fv(reinterpret_cast<const GLfloat*>(v + kTexCoord2D));
  c.vertex(reinterpret_cast<const GLfloat*>(v));
}

// Screen pixels and screen z (0 nearest, -65535 farthest) onto the depth range.
bool begin_screen_space() {
  // Without a current camera or a camera raster the screen size is unknown, so the draw is
  // refused.
  const Camera* c = g_gl.currentCamera;
  const Raster* r = c ? c->raster : nullptr;
  if (!r) return false;
  const double w = r->width, h = r->height;
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // This scale is applied after the one below, so it flips clip-space y again for a camera-texture
  // raster.
  if (raster_type(r) == kRasterCameraTexture) glScaled(1.0, -1.0, 1.0);
  // Together with the translation, x in 0..w maps to -1..1. y = 0 maps to +1, which is the top. z
  // = 0 gives (0 + 32767.5) x (-1 / 32767.5) = -1, the near end, and z = -65535 gives +1, the far
  // end.
  glScaled(2.0 / w, -2.0 / h, -1.0 / 32767.5);
  glTranslated(-w * 0.5, -h * 0.5, 32767.5);
  // The model-view is pushed and set to identity so that no world matrix moves 2D vertices. Both
  // pushes are undone by end_screen_space.
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  return true;
}

// Call this only after begin_screen_space returned true, since it pops both stacks
// unconditionally.
void end_screen_space() {
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

// Flat variants send one colour per primitive, its last vertex's, just before
// that vertex; smooth ones a colour before every vertex.
template <bool Smooth, bool Textured>
int draw2D(std::int32_t type, const std::uint8_t* vertices, const std::uint16_t* indices, std::int32_t n) {
  // Only lines, line strip, triangles, triangle strip and fan (types 1 to 5) are drawn. Points and
  // out-of-range types return 0 before any GL call.
  if (type < 1 || type > 5 || !vertices) return 0;
  if (!begin_screen_space()) return 0;
  // With indices, the i-th index picks the vertex; without them, vertex i is used. The stride is
  // 36 bytes.
  auto at = [&](std::int32_t i) { return vertices + (indices ? indices[i] : i) * kVertex2DSize; };
  const Calls calls = chosen_calls();
  glBegin(kModes[type]);
  if (Smooth) {
    for (std::int32_t i = 0; i < n; ++i) {
      colour2D(calls, at(i));
      vertex2D<Textured>(calls, at(i));
    }
  } else if (type == 1) {
    // Only whole pairs are sent, so an odd last vertex is dropped. For example, n = 5 draws (0,1)
    // and (2,3) and skips vertex 4.
    for (std::int32_t i = 0; i + 1 < n; i += 2) {
      vertex2D<Textured>(calls, at(i));
      colour2D(calls, at(i + 1));
      vertex2D<Textured>(calls, at(i + 1));
    }
  } else if (type == 3) {
    // Only whole triples are sent, so n = 7 draws triangles 0-2 and 3-5.
    for (std::int32_t i = 0; i + 2 < n; i += 3) {
      vertex2D<Textured>(calls, at(i));
      vertex2D<Textured>(calls, at(i + 1));
      colour2D(calls, at(i + 2));
      vertex2D<Textured>(calls, at(i + 2));
    }
  } else if (n > 0) {
    vertex2D<Textured>(calls, at(0));
    for (std::int32_t i = 1; i < n; ++i) {
      colour2D(calls, at(i));
      vertex2D<Textured>(calls, at(i));
    }
  }
  glEnd();
  end_screen_space();
  return 1;
}

template <int V>
int im2d_primitive(std::int32_t type, void* vertices, std::int32_t n) {
  // Bit 1 of V selects smooth shading and bit 0 selects texturing. With no index list the vertices
  // are taken in order.
  return draw2D<(V & 2) != 0, (V & 1) != 0>(type, static_cast<const std::uint8_t*>(vertices), nullptr, n);
}
template <int V>
int im2d_indexed(std::int32_t type, void* vertices, std::int32_t, std::uint16_t* indices, std::int32_t numIndices) {
  // Unlike the unindexed form, a null index list draws nothing and returns 0.
  if (!indices) return 0;
  return draw2D<(V & 2) != 0, (V & 1) != 0>(type, static_cast<const std::uint8_t*>(vertices), indices, numIndices);
}
// Ordered so that im2DVariant from im2d_select indexes it: 0 flat, 1 flat textured, 2 smooth, 3
// smooth textured.
constexpr Im2DVariant kVariants[4] = {
    {im2d_primitive<0>, im2d_indexed<0>},
    {im2d_primitive<1>, im2d_indexed<1>},
    {im2d_primitive<2>, im2d_indexed<2>},
    {im2d_primitive<3>, im2d_indexed<3>},
};

// The line becomes a two-index list for type 1 in the current variant. The vertex numbers are cast
// to 16 bits, and n is passed on without being read.
int im2d_line(void* vertices, std::int32_t n, std::int32_t v1, std::int32_t v2) {
  std::uint16_t idx[2] = {static_cast<std::uint16_t>(v1), static_cast<std::uint16_t>(v2)};
  return kVariants[g_gl.im2DVariant].indexed(1, vertices, n, idx, 2);
}
int im2d_triangle(void* vertices, std::int32_t n, std::int32_t v1, std::int32_t v2, std::int32_t v3) {
  std::uint16_t idx[3] = {static_cast<std::uint16_t>(v1), static_cast<std::uint16_t>(v2),
                          static_cast<std::uint16_t>(v3)};
  return kVariants[g_gl.im2DVariant].indexed(3, vertices, n, idx, 3);
}

// The color bytes are copied in the order given. s and t are pre-multiplied by recipZ so that the
// perspective divide in GL restores u and v.
void fill2D(void* out, const Im2DVertexIn& in) {
  auto* v = static_cast<std::uint8_t*>(out);
  const float xyz[3] = {in.x, in.y, in.z};
  const float stqw[5] = {in.u * in.recipZ, in.v * in.recipZ, 0.0f, in.recipZ, in.recipZ};
  std::memcpy(v, xyz, 12);
  std::memcpy(v + kColour2D, in.rgba, 4);
  std::memcpy(v + kTexCoord2D, stqw, 20);
}

// Carries an integer render-state value through the pointer-typed setter.
void set(std::int32_t state, std::intptr_t value) { render_state_set(state, reinterpret_cast<void*>(value)); }

// The object-space vertex: position, three unused floats, colour R, G, B, A, u, v.
constexpr std::int32_t kVertex3DSize = 36;

int submit_no_light(PipelineNode*, Packet* packet) {
  const ClusterSlot* vs = cluster_get(packet, kClusterObjVertices, false);
  const ClusterSlot* ms = cluster_get(packet, kClusterMeshState, false);
  const ClusterSlot* rs = cluster_get(packet, kClusterRenderState, false);
  const ClusterSlot* is = cluster_get(packet, kClusterIndices, false);
  // Vertices, mesh state and render state are required, so the node returns 0 without them.
  // Indices are optional.
  if (!vs || !ms || !rs) return 0;
  const auto* mesh = static_cast<const MeshState*>(ms->data);
  const auto* record = static_cast<const RenderStateRecord*>(rs->data);
  // Texturing needs both the mesh flag and a raster in the record; otherwise the texture is
  // unbound.
  const bool textured = (mesh->flags & kMeshTextured) && record->raster;
  bind_record_texture(*record, textured);
  set(kRsVertexAlphaEnable, (record->flags & kRecordVertexAlpha) ? 1 : 0);
  // Pushed only for a non-identity matrix, and popped after glEnd only in that case.
  const bool push = push_world_matrix(mesh->world);
  const auto* vertices = static_cast<const std::uint8_t*>(vs->data);
  // Indices rounded down to no whole primitive draw nothing, not every vertex.
  const bool indexed = is && is->data;
  const auto* indices = indexed ? static_cast<const std::uint32_t*>(is->data) : nullptr;
  // Indexed meshes count indices and unindexed ones count vertices.
  const std::int32_t n = indexed ? mesh->numIndices : mesh->numVertices;
  // An out-of-range primitive type falls back to 0, which is points.
  const std::int32_t type = mesh->primType >= 0 && mesh->primType <= 6 ? mesh->primType : 0;
  glBegin(kModes[type]);
  for (std::int32_t i = 0; i < n; ++i) {
    // Indices here are 32-bit, unlike the 16-bit 2D lists. Each vertex is 36 bytes.
    const std::uint8_t* v = vertices + (indices ? indices[i] : static_cast<std::uint32_t>(i)) * kVertex3DSize;
    glColor4ubv(v + kIm3DColourOffset);
    if (textured) glTexCoord2fv(reinterpret_cast<const GLfloat*>(v + kIm3DUvOffset));
    glVertex3fv(reinterpret_cast<const GLfloat*>(v));
  }
  glEnd();
  if (push) glPopMatrix();
  return 1;
}

// Matches the count of 4 in kSubmitNoLight. Only the index cluster lacks kUseRequired.
constexpr ClusterRequirement kSubmitClusters[] = {
    {kClusterObjVertices, kUseRead | kUseRequired},
    {kClusterMeshState, kUseRead | kUseRequired},
    {kClusterRenderState, kUseRead | kUseRequired},
    {kClusterIndices, kUseRead},
};
constexpr NodeDefinition kSubmitNoLight = {
    "SubmitNoLight.csl", submit_no_light, nullptr, nullptr, kSubmitClusters, 4, nullptr, 0, 0};

}  // namespace

const ImmediateForms kImmediateForms = {
    .vertex3DSize = kVertex3DSize,
    .colourAsHost = false,
    .vertex2DSize = kVertex2DSize,
    .fill2D = fill2D,
    .submitNode = &kSubmitNoLight,
};

void im2d_select() {
  // For example, shadeMode 2 with a raster set gives 2 + 1 = 3, smooth textured. Any other shade
  // mode without a raster gives 0.
  g_gl.im2DVariant = (g_gl.states.shadeMode == 2 ? 2 : 0) + (g_gl.states.textureRaster ? 1 : 0);
  // The variant is stored even without a device, because the line and triangle entries read it at
  // call time.
  if (Device* d = g_gl.device) {
    d->im2DRenderPrimitive = kVariants[g_gl.im2DVariant].primitive;
    d->im2DRenderIndexedPrimitive = kVariants[g_gl.im2DVariant].indexed;
  }
}

// Line and triangle stay fixed because they dispatch through im2DVariant. Only the primitive
// entries are swapped by im2d_select.
void im2d_register(Device* device) {
  device->im2DRenderLine = im2d_line;
  device->im2DRenderTriangle = im2d_triangle;
  im2d_select();
}

void bind_record_texture(const RenderStateRecord& record, bool textured) {
  if (!textured) {
    set(kRsTextureRaster, 0);
    return;
  }
  set(kRsTextureRaster, reinterpret_cast<std::intptr_t>(record.raster));
  set(kRsTextureFilter, record.filter);
  // Equal U and V addressing goes through the single combined state; otherwise each axis is set on
  // its own.
  if (record.addressU == record.addressV) {
    set(kRsTextureAddress, record.addressU);
  } else {
    set(kRsTextureAddressU, record.addressU);
    set(kRsTextureAddressV, record.addressV);
  }
}

bool push_world_matrix(const Matrix& m) {
  // Returning false tells the caller there is nothing to pop.
  if (m.flags & kMatrixIdentityFlag) return false;
  // Column-major for GL: right, up and at form the first three columns and pos the translation
  // column.
  const GLfloat m4[16] = {m.right.x, m.right.y, m.right.z, 0, m.up.x,  m.up.y,  m.up.z,  0,
                          m.at.x,    m.at.y,    m.at.z,    0, m.pos.x, m.pos.y, m.pos.z, 1};
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glMultMatrixf(m4);
  return true;
}

// Seven modes: types 0 to 5 and then 6, which is again points.
const PrimitiveModes kPrimitiveModes = {GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP,
                                        GL_TRIANGLE_FAN, GL_POINTS};

}  // namespace rw::gl
