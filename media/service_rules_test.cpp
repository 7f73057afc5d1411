// The service's rules that need no process: the cache age and the command precedence.
#include <gtest/gtest.h>

#include "service.h"

namespace {

using vidara::CommandPlan;

// Walks cacheAgeFromArgument through its three branches: 0 becomes 604800 (seven days), 1 through
// 119 are raised to 120, and everything else passes through unchanged, so 120, 3600 and even -5
// come back as given.
TEST(CacheAge, ZeroMeansSevenDaysAndShortAgesBecomeTwoMinutes) {
  const struct {
    int argument, expected;
  } cases[] = {{0, 604800}, {1, 120}, {5, 120}, {119, 120}, {120, 120}, {3600, 3600}, {-5, -5}};
  for (const auto& c : cases) EXPECT_EQ(vidara::cacheAgeFromArgument(c.argument), c.expected) << c.argument;
}

// Checks planCommands: a set close bit wins over stop and open, stop wins over open, and pause,
// resume, volume and pan are copied from their own bits whatever the main command is.
TEST(Commands, CloseBeatsStopBeatsOpenAndTheRestAlwaysFollow) {
  using Main = CommandPlan::Main;
  const struct {
    std::uint32_t bits;
    Main main;
    bool pause, resume, volume, pan;
  } cases[] = {
      {0, Main::None, false, false, false, false},
      {vidara::CMD_OPEN, Main::Open, false, false, false, false},
      {vidara::CMD_CLOSE | vidara::CMD_OPEN, Main::Close, false, false, false, false},
      {vidara::CMD_STOP | vidara::CMD_OPEN, Main::Stop, false, false, false, false},
      {vidara::CMD_CLOSE | vidara::CMD_STOP, Main::Close, false, false, false, false},
      {vidara::CMD_OPEN | vidara::CMD_PAUSE | vidara::CMD_VOLUME, Main::Open, true, false, true, false},
      {vidara::CMD_CLOSE | vidara::CMD_PAUSE | vidara::CMD_RESUME, Main::Close, true, true, false, false},
      {vidara::CMD_STOP | vidara::CMD_VOLUME | vidara::CMD_PAN, Main::Stop, false, false, true, true},
      {vidara::CMD_PAN, Main::None, false, false, false, true},
      {0xFFFF0000u, Main::None, false, false, false, false},  // bits nobody defined are dropped
  };
  // Each field is compared on its own and tagged with the input bits in hex, so a failure names
  // the exact word that went wrong.
  for (const auto& c : cases) {
    const CommandPlan p = vidara::planCommands(c.bits);
    EXPECT_EQ(p.main, c.main) << std::hex << c.bits;
    EXPECT_EQ(p.pause, c.pause) << std::hex << c.bits;
    EXPECT_EQ(p.resume, c.resume) << std::hex << c.bits;
    EXPECT_EQ(p.volume, c.volume) << std::hex << c.bits;
    EXPECT_EQ(p.pan, c.pan) << std::hex << c.bits;
  }
}

}  // namespace
