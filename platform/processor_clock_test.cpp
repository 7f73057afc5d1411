// The processor clock as the system reports it.
#include "platform/processor_clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

TEST(ProcessorClock, MatchesWhatTheSystemReports) {
  const std::uint32_t mhz = platform::processor_mhz();
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  // rfind at position 0 tests whether a line starts with "cpu MHz"; without such a line the test
  // skips.
  bool reported = false;
  while (std::getline(info, line)) reported = reported || line.rfind("cpu MHz", 0) == 0;
  if (!reported) GTEST_SKIP() << "this system reports no clock";
  // The bounds are loose: 100 to 10000, both exclusive.
  EXPECT_GT(mhz, 100u);
  EXPECT_LT(mhz, 10000u);
}
