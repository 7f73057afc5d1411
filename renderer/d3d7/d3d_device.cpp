// The Direct3D 7 device's request handler: open on the host's window, modes,
// start and stop, the Device block and the Standards table.
#include "d3d7/d3d_device.h"

#include <cstring>

namespace rw::d3d {
namespace {

// State that requests share: the host's window from Open, the memory table from Register, the
// current mode index (0 after Open, -1 after Close) and whether Open has run.
struct DeviceData {
  void* window;
  const MemoryFunctions* memory;
  std::int32_t currentMode;
  bool open;
};
DeviceData g_device{};

// The device's far screen z (0x3F7FF972).
constexpr float kFarScreenZ = 0.9999f;

}  // namespace

// Answers 1 for success and 0 for refusal; any request not listed is refused.
int system(std::int32_t request, void* out, void* inOut, std::int32_t n) {
  switch (static_cast<DeviceRequest>(request)) {
    case DeviceRequest::Open:
      // inOut points at the host's window word; a null inOut leaves the window null.
      g_device.window = inOut ? *static_cast<void**>(inOut) : nullptr;
      g_device.currentMode = 0;
      g_device.open = true;
      return 1;
    case DeviceRequest::Close:
      g_device.currentMode = -1;
      g_device.open = false;
      return 1;
    case DeviceRequest::Start:
    case DeviceRequest::Stop:
    case DeviceRequest::Focus:
    case DeviceRequest::InitPipeline:
      return 1;
    case DeviceRequest::Register: {
      auto* device = static_cast<Device*>(out);
      // The whole block is zeroed first, so every entry not set below stays null. device->system
      // points back at this function, so later requests come here through the block.
      std::memset(device, 0, sizeof *device);
      device->gamma = 1.0f;
      device->system = system;
      device->zBufferNear = 0.0f;
      device->zBufferFar = kFarScreenZ;
      device->renderStateSet = render_state_set;
      device->renderStateGet = render_state_get;
      im2d_register(device);
      // The memory table is only kept, not copied.
      g_device.memory = static_cast<const MemoryFunctions*>(inOut);
      return 1;
    }
    case DeviceRequest::GetNumModes:
      *static_cast<std::int32_t*>(out) = g_device.open ? num_modes() : 0;
      return 1;
    case DeviceRequest::GetModeInfo:
      return g_device.open && mode_info(n, static_cast<VideoModeInfo*>(out)) ? 1 : 0;
    case DeviceRequest::UseMode:
      // Valid indices run from 0 to num_modes() - 1, and only while the device is open.
      if (!g_device.open || n < 0 || n >= num_modes()) return 0;
      g_device.currentMode = n;
      return 1;
    case DeviceRequest::GetMode:
      *static_cast<std::int32_t*>(out) = g_device.currentMode;
      return 1;
    case DeviceRequest::Standards:
      // n is the caller's slot count; only the non-null slots of kSlots are written.
      fill_standard_slots(static_cast<StandardFunction*>(out), n, kSlots);
      return 1;
    default:
      return 0;
  }
}

}  // namespace rw::d3d
