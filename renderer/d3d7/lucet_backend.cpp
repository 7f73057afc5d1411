// What makes this library `lucet`: the Direct3D 7 device, its subsystem name
// and its answers to the library-level queries.
#include "engine/engine.h"
#include "engine/placeholder_device.h"

namespace rw {
namespace {
// The software device's far screen z (0x3F7FF972).
int system(std::int32_t r, void* o, void* io, std::int32_t n) { return placeholder::system_with(r, o, io, n, 0.9999f); }
}  // namespace


const Backend& backend() {
  static const Backend kBackend = {
      "UNDEFINED SUBSYSTEM",  // subsystem name in fatal messages
      system,                 // DeviceRequest handler until the software device lands
      0,                      // rw_target does nothing here and answers 0
      nullptr,                // no announcement at rw_engine_init
      nullptr,                // texture-memory queries: with the software device
      nullptr,                // extra TextureCaps after start
      nullptr,                 // after a Camera begin-update
      false,                   // rw_camera_resize leaves the Camera as it is
      ~0,                      // rw_raster_create passes every flag
  };
  return kBackend;
}

}  // namespace rw
