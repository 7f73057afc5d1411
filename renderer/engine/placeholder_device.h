// A device that answers the engine's requests without drawing (see the .cpp).
#pragma once

#include <cstdint>

namespace rw::placeholder {

int system(std::int32_t request, void* out, void* inOut, std::int32_t n);
// The same, with the back end's own far screen z in the Device block.
int system_with(std::int32_t request, void* out, void* inOut, std::int32_t n, float zFar);

}  // namespace rw::placeholder
