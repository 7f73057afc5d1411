// Render states of the Direct3D 7 device. Until the device keeps them every
// state is refused, as a device without the state would answer.
#include "d3d7/d3d_device.h"

namespace rw::d3d {

int render_state_set(std::int32_t, void*) { return 0; }
int render_state_get(std::int32_t, void*) { return 0; }

}  // namespace rw::d3d
