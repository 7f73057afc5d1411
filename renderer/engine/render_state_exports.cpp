// rw_render_state_set/get and fog: the host's render states reach the back
// end's setter and getter through the Device block, and only while the device
// is started.
#include <cstdint>

#include "engine/constants.h"
#include "engine/engine.h"
#include "engine/error.h"
#include "engine/rw.h"

using namespace rw;

namespace {

// Before start and after rw_term the Device block still names the back end's
// entries, but there is no context for them to work on: they answer 0 then.
RenderStateSetFunction started_setter() { return g_lib.started ? g_engine->device.renderStateSet : nullptr; }
RenderStateGetFunction started_getter() { return g_lib.started ? g_engine->device.renderStateGet : nullptr; }

}  // namespace

// The value is pointer-wide: TextureRaster takes a Raster and FogDensity a
// pointer to a float, which do not fit in 32 bits on this platform.
RW_EXPORT int rw_render_state_set(int state, std::intptr_t value) {
  if (!g_engine->currentCamera) {
    error_set(1, kErrNoCameraUpdate);
    return 0;
  }
  const RenderStateSetFunction set = started_setter();
  return set && set(state, reinterpret_cast<void*>(value)) ? 1 : 0;
}

RW_EXPORT int rw_render_state_get(int state, void* out) {
  const RenderStateGetFunction get = started_getter();
  return get && out && get(state, out) ? 1 : 0;
}

RW_EXPORT int rw_fog_enable(const std::uint8_t* colour) {
  const RenderStateSetFunction set = started_setter();
  if (!set) return 0;
  const std::uint32_t packed = 0xFF000000u | (colour ? (static_cast<std::uint32_t>(colour[0]) << 16) |
                                                           (static_cast<std::uint32_t>(colour[1]) << 8) | colour[2]
                                                     : 0u);
  set(kRsFogEnable, reinterpret_cast<void*>(std::intptr_t{1}));
  set(kRsFogColour, reinterpret_cast<void*>(static_cast<std::intptr_t>(packed)));
  set(kRsFogType, reinterpret_cast<void*>(std::intptr_t{kFogLinear}));
  return 1;
}

RW_EXPORT int rw_fog_disable(void) {
  const RenderStateSetFunction set = started_setter();
  if (!set) return 0;
  set(kRsFogEnable, nullptr);
  return 1;
}
