// Rasters of the Direct3D 7 device: its standard slots. Surfaces come with
// the device; until then only the front-to-back hint answers.
#include "d3d7/d3d_device.h"

namespace rw::d3d {
namespace {
int hint_front_to_back(void*, void*, std::int32_t) { return 1; }
}  // namespace

const StandardSlots kSlots = {
    .hintRenderFrontToBack = hint_front_to_back,
};

}  // namespace rw::d3d
