// The x87 floating-point control word: the renderer lowers its precision for
// a back end and restores extended precision afterwards. The x87 unit exists
// on x86-64 too (long double and old code still use it).
#pragma once

#include <cstdint>

namespace platform {

std::uint16_t fpu_control_word();
void fpu_set_control_word(std::uint16_t word);

inline constexpr std::uint16_t kFpuPrecisionMask = 0x0300;  // bits 8 and 9
inline constexpr std::uint16_t kFpuPrecisionSingle = 0x0000;
inline constexpr std::uint16_t kFpuPrecisionExtended = 0x0300;

inline void fpu_set_precision(std::uint16_t precision) {
  fpu_set_control_word(static_cast<std::uint16_t>((fpu_control_word() & ~kFpuPrecisionMask) | precision));
}

}  // namespace platform
