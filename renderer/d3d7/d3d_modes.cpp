// The Direct3D 7 device's video modes: one windowed mode until display
// enumeration lands with the device.
#include "d3d7/d3d_device.h"

#include <iterator>

namespace rw::d3d {
namespace {
constexpr VideoModeInfo kModes[] = {{640, 480, 32, 0}};
}  // namespace

std::int32_t num_modes() { return static_cast<std::int32_t>(std::size(kModes)); }

bool mode_info(std::int32_t index, VideoModeInfo* out) {
  if (index < 0 || index >= num_modes()) return false;
  *out = kModes[index];
  return true;
}

}  // namespace rw::d3d
