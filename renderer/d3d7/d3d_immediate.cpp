// Immediate-mode forms of the Direct3D 7 device: the 44-byte 3D vertex with
// the host's colour word kept (already Direct3D's order), 16-bit indices and
// the 32-byte transformed 2D vertex. The Device block's 2D entries and the
// immediate render pipeline's submit node wait for the device's drawing, so
// immediate draws answer 0 here.
#include <cstring>

#include "d3d7/d3d_device.h"
#include "pipeline/immediate.h"

namespace rw::d3d {
namespace {

// Screen x, y, z, reciprocal w, colour 0xAARRGGBB, specular (alpha: fog factor), u, v.
constexpr std::int32_t kVertex2DSize = 32;
// Position, normal, colour 0xAARRGGBB, u, v, second u, v.
constexpr std::int32_t kVertex3DSize = 44;

void fill2D(void* out, const Im2DVertexIn& in) {
  auto* v = static_cast<std::uint8_t*>(out);
  const float xyzw[4] = {in.x, in.y, in.z, in.recipZ};
  const std::uint32_t colour = static_cast<std::uint32_t>(in.rgba[3]) << 24 |
                               static_cast<std::uint32_t>(in.rgba[0]) << 16 |
                               static_cast<std::uint32_t>(in.rgba[1]) << 8 | in.rgba[2];
  const std::uint32_t specular = 0xFF000000u;  // no fog until the device keeps the fog table
  const float uv[2] = {in.u, in.v};
  std::memcpy(v, xyzw, 16);
  std::memcpy(v + 16, &colour, 4);
  std::memcpy(v + 20, &specular, 4);
  std::memcpy(v + 24, uv, 8);
}

}  // namespace

const ImmediateForms kImmediateForms = {
    .vertex3DSize = kVertex3DSize,
    .colourAsHost = true,
    .vertex2DSize = kVertex2DSize,
    .fill2D = fill2D,
    .submitNode = nullptr,
};

void im2d_register(Device*) {}

}  // namespace rw::d3d
