// The scripted device and the Backend table that makes it this library's back end.
#include "testing/scripted_device.h"

#include "imaging/raster.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace rwtest {
namespace {

// Built through script_reset at static initialisation, so the device already answers with the
// defaults before any test resets it.
Script g_script = [] {
  Script s;
  script_reset(&s);
  return s;
}();

// One instantiation per StandardFunction slot N. Each call counts itself, keeps the arguments of
// the last call, and returns slotAnswer[N]. The slots tested below also write outputs, most of
// them only when their answer is nonzero.
template <int N>
int recording_slot(void* a, void* b, std::int32_t n) {
  Script& s = g_script;
  ++s.slotCalls[N];
  s.slotA[N] = a;
  s.slotB[N] = b;
  s.slotN[N] = n;
  if (N == rw::kStdImageFindRasterFormat && s.slotAnswer[N]) {
    // Answers the image's own size, 32 bits, 8888.
    auto* answer = static_cast<rw::Raster*>(a);
    const auto* image = static_cast<const rw::Image*>(b);
    answer->width = image->width;
    answer->height = image->height;
    answer->depth = 32;
    answer->format = 0x05;
  }
  if (N == rw::kStdRasterCreate && s.slotAnswer[N]) {
    auto* raster = static_cast<rw::Raster*>(b);
    // Type comes from the low three bits of n and format from bits 8 to 15. For example, n =
    // 0x0504 gives type 4 and format 5.
    raster->type = static_cast<std::uint8_t>(n & 7);
    raster->format = static_cast<std::uint8_t>((n >> 8) & 0xFF);
  }
  // Records the image size whatever the answer, so a refused call still shows what it was given.
  if (N == rw::kStdRasterSetImage) {
    s.setImageWidth = static_cast<const rw::Image*>(b)->width;
    s.setImageHeight = static_cast<const rw::Image*>(b)->height;
  }
  if (N == rw::kStdRasterLock && s.slotAnswer[N]) {
    // Every successful lock hands out the same 64-byte static buffer.
    static std::uint8_t pixels[64];
    *static_cast<std::uint8_t**>(a) = pixels;
  }
  return s.slotAnswer[N];
}

template <int... N>
void fill_slots(rw::StandardFunction* out, std::int32_t n, std::integer_sequence<int, N...>) {
  // The pack expansion builds a table of every slot instantiation. At most n entries are copied,
  // and never more than kStdNumSlots.
  const rw::StandardFunction all[] = {recording_slot<N>...};
  for (std::int32_t i = 0; i < n && i < rw::kStdNumSlots; ++i) out[i] = all[i];
}

int set_state(std::int32_t state, void* value) {
  // Only states 0 to 31 exist, matching states[32]; others are refused with 0. The pointer is kept
  // as an integer.
  if (state < 0 || state >= 32) return 0;
  g_script.states[state] = reinterpret_cast<std::intptr_t>(value);
  return 1;
}
int get_state(std::int32_t state, void* out) {
  if (state < 0 || state >= 32) return 0;
  *static_cast<std::int32_t*>(out) = static_cast<std::int32_t>(g_script.states[state]);
  return 1;
}

// Fault::None does nothing. Throw raises a C++ exception, and Segv causes a hardware fault.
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
  // Requests past kMaxRequests go unlogged but are still answered.
  if (s.numRequests < kMaxRequests) {
    s.requests[s.numRequests] = request;
    s.requestArgs[s.numRequests] = n;
    ++s.numRequests;
  }
  if (request >= 0 && request < 32) {
    const std::int32_t call = ++s.calls[request];
    // A fault fires before any refusal is checked. With faultOnCall 2, only the second call of
    // that request faults; with 0, every call does.
    if (s.fault[request] != Fault::None && (s.faultOnCall[request] == 0 || s.faultOnCall[request] == call)) {
      raise_fault(s.fault[request]);
    }
    if (s.refuse[request]) return 0;
  }
  // Taken before the switch, so a SetSubsystem request only affects requests after it.
  const int sub = s.currentSubsystem;
  switch (static_cast<rw::DeviceRequest>(request)) {
    case rw::DeviceRequest::Open:
      // inOut points to the window handle, not the handle itself.
      s.openedWindow = inOut ? *static_cast<void**>(inOut) : nullptr;
      return 1;
    case rw::DeviceRequest::Register: {
      // The device block is zeroed first, so every field not set here is zero or null. Its system
      // entry points back to this function.
      auto* d = static_cast<rw::Device*>(out);
      std::memset(d, 0, sizeof *d);
      d->gamma = 1.0f;
      d->system = system;
      d->zBufferFar = 1.0f;
      d->renderStateSet = set_state;
      d->renderStateGet = get_state;
      return 1;
    }
    case rw::DeviceRequest::Standards: {
      auto* slots = static_cast<rw::StandardFunction*>(out);
      fill_slots(slots, n, std::make_integer_sequence<int, rw::kStdNumSlots>{});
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
      // currentMode stays -1 from script_reset until a mode is used.
      s.currentMode = n;
      return 1;
    case rw::DeviceRequest::GetMaxTextureSize:
      *static_cast<std::int32_t*>(out) = s.maxTextureSize;
      return 1;
    case rw::DeviceRequest::Close:
    case rw::DeviceRequest::Start:
    case rw::DeviceRequest::Stop:
      return 1;
    // Unknown request codes are refused.
    default:
      return 0;
  }
}

}  // namespace

}  // namespace rwtest

// Defined outside the anonymous namespace so the exported declaration in the header names it.
rwtest::Script* rwtest_script() { return &rwtest::g_script; }

// Tests of mesh indices build this back end a second time with 16-bit ones.
#ifndef RW_SCRIPTED_MESH_INDEX_SIZE
#define RW_SCRIPTED_MESH_INDEX_SIZE 4
#endif

namespace rw {

const Backend& backend() {
  // The table is initialised once, but meshIndexSize is reassigned on every call. A script changed
  // after the first call therefore still takes effect.
  static Backend kBackend = {
      .subsystemName = "SCRIPTED",
      .system = rwtest::system,
      .target = 7,
      .initMessage = "+ Render System: SCRIPTED",
      .resizesCameras = true,
      .rasterCreateFlagsKept = ~0x0F00,
      .meshIndexSize = RW_SCRIPTED_MESH_INDEX_SIZE,
  };
  // A script may choose the width; otherwise the width this build was made for.
  kBackend.meshIndexSize = rwtest::g_script.meshIndexSize ? rwtest::g_script.meshIndexSize : RW_SCRIPTED_MESH_INDEX_SIZE;
  return kBackend;
}

}  // namespace rw
