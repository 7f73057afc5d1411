// The processor summary and count on this machine: only the processors this
// process may run on are counted, so the row threads never outnumber them.
#include "panorama/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <sstream>

namespace {

// Holds the calling thread to its first allowed processor while it lives.
class PinnedToOneProcessor {
 public:
  PinnedToOneProcessor() {
    CPU_ZERO(&before_);
    sched_getaffinity(0, sizeof before_, &before_);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &before_)) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(c, &one);
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
        break;
      }
  }
  ~PinnedToOneProcessor() { sched_setaffinity(0, sizeof before_, &before_); }
  bool pinned() const { return pinned_; }
  int allowed_before() const { return CPU_COUNT(&before_); }

 private:
  cpu_set_t before_;
  bool pinned_ = false;
};

}  // namespace

TEST(Processors, OnlyThoseThisProcessMayRunOnAreCounted) {
  std::ostringstream unpinned_console;
  const int unpinned = orbisk::count_logical_processors(unpinned_console);
  PinnedToOneProcessor pin;
  ASSERT_TRUE(pin.pinned());
  EXPECT_EQ(unpinned, pin.allowed_before());
  std::ostringstream console;
  EXPECT_EQ(orbisk::count_logical_processors(console), 1);
  EXPECT_NE(console.str().find("Number of logical processors: 1\n"), std::string::npos) << console.str();
  EXPECT_NE(console.str().find("Number of processor cores: 1\n"), std::string::npos) << console.str();
}
