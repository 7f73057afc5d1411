// The scripted device and the Backend table that makes it this library's back end.
#include "testing/scripted_device.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

namespace rwtest {
namespace {

Script g_script = [] {
  Script s;
  script_reset(&s);
  return s;
}();

int slot_zero(void*, void*, std::int32_t) { return 0; }

void raise_fault(Fault f) {
  if (f == Fault::Throw) throw std::runtime_error("scripted device fault");
  if (f == Fault::Segv) {
    // A real processor fault: read a page that may not be read.
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    volatile const int* p = static_cast<const int*>(page);
    (void)*p;
  }
}

int system(std::int32_t request, void* out, void* inOut, std::int32_t n) {
  Script& s = g_script;
  if (s.numRequests < kMaxRequests) {
    s.requests[s.numRequests] = request;
    s.requestArgs[s.numRequests] = n;
    ++s.numRequests;
  }
  if (request >= 0 && request < 32) {
    const std::int32_t call = ++s.calls[request];
    if (s.fault[request] != Fault::None && (s.faultOnCall[request] == 0 || s.faultOnCall[request] == call)) {
      raise_fault(s.fault[request]);
    }
    if (s.refuse[request]) return 0;
  }
  const int sub = s.currentSubsystem;
  switch (static_cast<rw::DeviceRequest>(request)) {
    case rw::DeviceRequest::Open:
      s.openedWindow = inOut ? *static_cast<void**>(inOut) : nullptr;
      return 1;
    case rw::DeviceRequest::Register: {
      auto* d = static_cast<rw::Device*>(out);
      std::memset(d, 0, sizeof *d);
      d->gamma = 1.0f;
      d->system = system;
      d->zBufferFar = 1.0f;
      return 1;
    }
    case rw::DeviceRequest::Standards: {
      auto* slots = static_cast<rw::StandardFunction*>(out);
      for (std::int32_t i = 0; i < n; ++i) slots[i] = slot_zero;
      return 1;
    }
    case rw::DeviceRequest::GetNumSubsystems:
      if (s.numSubsystems < 0) return 0;
      *static_cast<std::int32_t*>(out) = s.numSubsystems;
      return 1;
    case rw::DeviceRequest::SetSubsystem:
      if (n < 0 || n >= kMaxSubsystems || s.refuseSubsystem[n]) return 0;
      s.currentSubsystem = n;
      return 1;
    case rw::DeviceRequest::GetNumModes:
      *static_cast<std::int32_t*>(out) = s.numModes[sub];
      return 1;
    case rw::DeviceRequest::GetModeInfo:
      if (n < 0 || n >= s.numModes[sub] || s.unreadable[sub][n]) return 0;
      *static_cast<rw::VideoModeInfo*>(out) = s.modes[sub][n];
      return 1;
    case rw::DeviceRequest::UseMode:
      if (n < 0 || n >= s.numModes[sub] || s.refuseUse[sub][n]) return 0;
      s.currentMode = n;
      return 1;
    case rw::DeviceRequest::GetMaxTextureSize:
      *static_cast<std::int32_t*>(out) = s.maxTextureSize;
      return 1;
    case rw::DeviceRequest::Close:
    case rw::DeviceRequest::Start:
    case rw::DeviceRequest::Stop:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

}  // namespace rwtest

rwtest::Script* rwtest_script() { return &rwtest::g_script; }

namespace rw {

const Backend& backend() {
  static const Backend kBackend = {"SCRIPTED", rwtest::system, 7, "+ Render System: SCRIPTED", nullptr, nullptr};
  return kBackend;
}

}  // namespace rw
