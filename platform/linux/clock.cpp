// Millisecond clock over CLOCK_MONOTONIC.
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace platform {

// Counts from a fixed but arbitrary start and is unaffected by wall-clock changes.
std::uint64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so the value wraps about every 49.7 days.
std::uint32_t tick_count_ms() { return static_cast<std::uint32_t>(monotonic_ms()); }

void sleep_ms(std::uint32_t ms) {
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the remaining time back into req, so an interrupted sleep resumes for just
  // the rest.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
