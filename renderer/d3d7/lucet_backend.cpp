// What makes this library `lucet`: the Direct3D 7 device, its subsystem name
// and its answers to the library-level queries.
#include "d3d7/d3d_device.h"
#include "engine/engine.h"

namespace rw {

const Backend& backend() {
  static constexpr Backend kBackend = {
      .subsystemName = "UNDEFINED SUBSYSTEM",
      .system = d3d::system,
      .target = 0,  // rw_target does nothing here and answers 0
      .initMessage = nullptr,
      .textureMemorySize = nullptr,  // with the device's surfaces
      .afterStart = nullptr,
      .afterCameraBeginUpdate = nullptr,
      .resizesCameras = false,  // rw_camera_resize leaves the Camera as it is
      .rasterCreateFlagsKept = ~0,
      .meshIndexSize = 2,  // the device draws 16-bit indices
      .immediate = &d3d::kImmediateForms,
  };
  return kBackend;
}

}  // namespace rw
