// A device that answers the DeviceRequests without drawing anything: one
// windowed 640x480x32 mode, no subsystems, slots that answer 0. Each library
// starts on it until its own device takes over, so the engine's lifecycle can
// run end to end.
#include "engine/placeholder_device.h"

#include <cstring>

#include "engine/engine.h"

namespace rw::placeholder {
namespace {

// State behind the single mode; zero-initialised, so before Open there are no modes and the
// mode-index requests return 0.
struct DeviceData {
  void* window;
  const MemoryFunctions* memory;
  std::int32_t currentMode;
  std::int32_t numModes;
  VideoModeInfo modes[1];
};
DeviceData g_device{};

// Every standard slot returns 0 except the front-to-back hint, which answers 1.
int do_nothing(void*, void*, std::int32_t) { return 0; }
int hint_front_to_back(void*, void*, std::int32_t) { return 1; }

}  // namespace

int system(std::int32_t request, void* out, void* inOut, std::int32_t n) {
  return system_with(request, out, inOut, n, -65535.0f);
}

int system_with(std::int32_t request, void* out, void* inOut, std::int32_t n, float zFar) {
  switch (static_cast<DeviceRequest>(request)) {
    case DeviceRequest::Open:
      // inOut, when given, points at the window handle; only the pointer it holds is kept.
      g_device.window = inOut ? *static_cast<void**>(inOut) : nullptr;
      g_device.numModes = 1;
      g_device.modes[0] = VideoModeInfo{640, 480, 32, 0};
      g_device.currentMode = 0;
      return 1;
    case DeviceRequest::Close:
      // Close leaves no current mode (-1) and no modes, so later GetModeInfo and UseMode calls
      // return 0.
      g_device.currentMode = -1;
      g_device.numModes = 0;
      return 1;
    case DeviceRequest::Start:
    case DeviceRequest::Stop:
    case DeviceRequest::Focus:
    case DeviceRequest::InitPipeline:
      return 1;
    case DeviceRequest::Register: {
      auto* device = static_cast<Device*>(out);
      // The whole Device is zeroed first, so every field not set below reads as zero.
      std::memset(device, 0, sizeof *device);
      device->gamma = 1.0f;
      device->system = backend().system;
      device->zBufferNear = 0.0f;
      device->zBufferFar = zFar;
      // Here inOut carries the engine's MemoryFunctions; the pointer is stored, not the table.
      g_device.memory = static_cast<const MemoryFunctions*>(inOut);
      return 1;
    }
    case DeviceRequest::GetNumModes:
      *static_cast<std::int32_t*>(out) = g_device.numModes;
      return 1;
    case DeviceRequest::GetModeInfo:
      // Valid indices run from 0 to numModes - 1, which after Open is only 0.
      if (n < 0 || n >= g_device.numModes) return 0;
      *static_cast<VideoModeInfo*>(out) = g_device.modes[n];
      return 1;
    case DeviceRequest::UseMode:
      if (n < 0 || n >= g_device.numModes) return 0;
      g_device.currentMode = n;
      return 1;
    case DeviceRequest::GetMode:
      *static_cast<std::int32_t*>(out) = g_device.currentMode;
      return 1;
    case DeviceRequest::Standards: {
      auto* slots = static_cast<StandardFunction*>(out);
      // n is the number of slots to fill; the hint slot is set only when its index lies among
      // them.
      for (std::int32_t i = 0; i < n; ++i) slots[i] = do_nothing;
      if (kStdHintRenderFrontToBack < n) slots[kStdHintRenderFrontToBack] = hint_front_to_back;
      return 1;
    }
    default:
      // Unknown requests report failure.
      return 0;
  }
}

}  // namespace rw::placeholder
