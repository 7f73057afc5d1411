// The Direct3D 7 device of `lucet`. Until its surfaces and drawing land it
// answers every request without drawing: one windowed 640x480x32 mode.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace rw::d3d {

int system(std::int32_t request, void* out, void* inOut, std::int32_t n);

// Mode table (d3d_modes.cpp).
std::int32_t num_modes();
bool mode_info(std::int32_t index, VideoModeInfo* out);

// Render states (d3d_render_state.cpp).
int render_state_set(std::int32_t state, void* value);
int render_state_get(std::int32_t state, void* out);

// Immediate entries of the Device block (d3d_immediate.cpp).
void im2d_register(Device* device);
extern const ImmediateForms kImmediateForms;

// The standard slots (d3d_raster.cpp).
extern const StandardSlots kSlots;

}  // namespace rw::d3d
