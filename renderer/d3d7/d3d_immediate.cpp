// Immediate-mode entries of the Direct3D 7 device. They stay empty (the
// engine treats an empty entry as a refusal) until the drawing lands.
#include "d3d7/d3d_device.h"

namespace rw::d3d {

void im2d_register(Device*) {}

}  // namespace rw::d3d
