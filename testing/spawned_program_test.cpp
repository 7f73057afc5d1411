// Programs run as children: captured output, exit codes, waiting and killing.
#include "testing/spawned_program.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

using testing::SpawnedProgram;

TEST(SpawnedProgram, CapturesBothStreamsAndTheExitCode) {
  // exit 3 checks that a nonzero code comes through exit_code().
  SpawnedProgram p({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait(5000));
  EXPECT_EQ(p.exit_code(), 3);
  EXPECT_EQ(p.out(), "out\n");
  EXPECT_EQ(p.err(), "err\n");
}

TEST(SpawnedProgram, WaitsForALineAndKillsWhatOverstays) {
  SpawnedProgram p({"/bin/sh", "-c", "echo ready; sleep 30"});
  // A nonnegative result is the seconds since the start, once "ready" appears.
  EXPECT_GE(p.wait_for_output("ready", 5000), 0.0);
  // 50 ms cannot cover sleep 30, so the program is killed and reports a signal.
  EXPECT_FALSE(p.wait(50));
  EXPECT_TRUE(p.signalled());
}

TEST(SpawnedProgram, ChangesTheEnvironmentOfTheChildOnly) {
  SpawnedProgram::Options options;
  options.set_env = {{"SPAWN_TEST_VALUE", "42"}};
  // With HOME unset, ${HOME:-none} expands to none.
  options.unset_env = {"HOME"};
  SpawnedProgram p({"/bin/sh", "-c", "echo \"$SPAWN_TEST_VALUE:${HOME:-none}\""}, options);
  ASSERT_TRUE(p.wait(5000));
  EXPECT_EQ(p.out(), "42:none\n");
}

TEST(SpawnedProgram, AMissingProgramDoesNotStart) {
  // The spawn fails, so every query reports a program that never ran.
  SpawnedProgram p({"/nonexistent/program"});
  EXPECT_FALSE(p.started());
  EXPECT_FALSE(p.wait(5000));
  EXPECT_EQ(p.exit_code(), -1);
  EXPECT_LT(p.wait_for_output("anything", 100), 0.0);
}

TEST(SpawnedProgram, FindsTheProgramInPathAndKillsWhatItStarted) {
  // The shell prints its background sleeper's pid and waits; the first newline means the whole pid
  // has arrived.
  SpawnedProgram p({"sh", "-c", "sleep 30 & echo $!; wait"});
  ASSERT_GE(p.wait_for_output("\n", 5000), 0.0);
  platform::WatchedProcess sleeper;
  ASSERT_TRUE(sleeper.open(std::stoi(p.out())));
  EXPECT_FALSE(p.wait(50));
  EXPECT_TRUE(p.signalled());
  // The group kill must end the sleeper too, not only the shell.
  EXPECT_TRUE(sleeper.wait_for_end(10000)) << "the kill reaches the shell's own child";
}
