// Immediate-mode entries of the OpenGL device: the 2D entries of the Device
// block, chosen by shade mode and texture. They draw nothing until the
// immediate-mode drawing lands.
#include "opengl/gl_device.h"

namespace rw::gl {
namespace {

int im2d_line(void*, std::int32_t, std::int32_t, std::int32_t) { return 0; }
int im2d_triangle(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return 0; }

// One variant per (flat/smooth, untextured/textured).
template <int V>
int im2d_primitive(std::int32_t, void*, std::int32_t) {
  return 0;
}
template <int V>
int im2d_indexed(std::int32_t, void*, std::int32_t, std::uint16_t*, std::int32_t) {
  return 0;
}
constexpr Im2DVariant kVariants[4] = {
    {im2d_primitive<0>, im2d_indexed<0>},
    {im2d_primitive<1>, im2d_indexed<1>},
    {im2d_primitive<2>, im2d_indexed<2>},
    {im2d_primitive<3>, im2d_indexed<3>},
};

}  // namespace

void im2d_select() {
  g_gl.im2DVariant = (g_gl.states.shadeMode == 2 ? 2 : 0) + (g_gl.states.textureRaster ? 1 : 0);
  if (Device* d = g_gl.device) {
    d->im2DRenderPrimitive = kVariants[g_gl.im2DVariant].primitive;
    d->im2DRenderIndexedPrimitive = kVariants[g_gl.im2DVariant].indexed;
  }
}

void im2d_register(Device* device) {
  device->im2DRenderLine = im2d_line;
  device->im2DRenderTriangle = im2d_triangle;
  im2d_select();
}

}  // namespace rw::gl
