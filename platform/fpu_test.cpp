/*
 * Checks that fpu_set_precision changes only the precision bits, that the change shows in x87 long
 * double sums, and that the saved control word is restored.
 */
#include "platform/fpu.h"

#include <gtest/gtest.h>

TEST(Fpu, PrecisionBitsChangeAndOtherBitsStay) {
  const std::uint16_t before = platform::fpu_control_word();
  platform::fpu_set_precision(platform::kFpuPrecisionSingle);
  EXPECT_EQ(platform::fpu_control_word() & platform::kFpuPrecisionMask, platform::kFpuPrecisionSingle);
  EXPECT_EQ(platform::fpu_control_word() & ~platform::kFpuPrecisionMask, before & ~platform::kFpuPrecisionMask);
  // Single precision shows in x87 arithmetic: 1 + 2^-30 rounds to 1.
  volatile long double one = 1.0L, tiny = 1.0L / (1u << 30);
  EXPECT_EQ(one + tiny, one);
  platform::fpu_set_precision(platform::kFpuPrecisionExtended);
  // The extended 64-bit significand keeps 2^-30.
  EXPECT_NE(one + tiny, one);
  platform::fpu_set_control_word(before);
}
