// The clock from cpufreq's rated maximum, else from /proc/cpuinfo's "cpu MHz" line.
#include "platform/processor_clock.h"

#include <fstream>
#include <string>

namespace platform {

std::uint32_t processor_mhz() {
  // cpuinfo_max_freq is read as kilohertz, so a reading of 3600000 returns 3600. If the file is
  // missing, unreadable or holds zero, the function falls through to /proc/cpuinfo.
  std::ifstream rated("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  unsigned long khz = 0;
  if (rated >> khz && khz > 0) return static_cast<std::uint32_t>(khz / 1000);
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    // rfind at position 0 only tests for a prefix. The first "cpu MHz" line decides the result,
    // and a value such as 2893.434 is cut to 2893.
    if (line.rfind("cpu MHz", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return 0;
    try {
      const double mhz = std::stod(line.substr(colon + 1));
      return mhz > 0 ? static_cast<std::uint32_t>(mhz) : 0;
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

}  // namespace platform
