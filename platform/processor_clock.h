// The processor's clock in MHz, in place of the "~MHz" value under the
// registry key of the first central processor.
#pragma once

#include <cstdint>

namespace platform {

// The first processor's rated (else current) clock in MHz; 0 when the system does not tell.
std::uint32_t processor_mhz();

}  // namespace platform
