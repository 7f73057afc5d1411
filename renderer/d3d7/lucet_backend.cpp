// What makes this library `lucet`: the Direct3D 7 device, its subsystem name
// and its answers to the library-level queries.
#include "d3d7/d3d_device.h"
#include "engine/engine.h"

namespace rw {

namespace {
// How an attenuated Light falls off over its radius on this device.
void radius_attenuation(float r, float attenuation[3]) {
  attenuation[0] = 1.0f;
  attenuation[1] = 0.0f;
  attenuation[2] = 5.0f / (r * r);
}
}  // namespace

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
      .lightRadiusAttenuation = radius_attenuation,
      // The shadow module's local light list joins through lightCreated and
      // lightDestroyed once that module exists.
      .immediate = &d3d::kImmediateForms,
  };
  return kBackend;
}

}  // namespace rw
