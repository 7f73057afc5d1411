/*
 * Checks that both clocks advance at least 20 ms over a 20 ms sleep, the 32-bit one through a
 * wrapping difference.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(Clock, IsMonotonicAndSleepsAtLeastTheAskedTime) {
  const auto a = platform::monotonic_ms();
  const auto ta = platform::tick_count_ms();
  platform::sleep_ms(20);
  const auto b = platform::monotonic_ms();
  const std::uint32_t tb = platform::tick_count_ms();
  EXPECT_GE(b - a, 20u);
  EXPECT_GE(static_cast<std::uint32_t>(tb - ta), 20u);  // wrapping difference, as callers use it
}
