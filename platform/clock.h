// The millisecond clocks the components use in place of GetTickCount and
// timeGetTime: monotonic, unaffected by changes of the wall clock.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary fixed point; wraps like a 32-bit tick count.
std::uint32_t tick_count_ms();

// The same clock at full width, for durations that must not wrap.
std::uint64_t monotonic_ms();

void sleep_ms(std::uint32_t ms);

}  // namespace platform
