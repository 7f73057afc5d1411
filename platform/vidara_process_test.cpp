/*
 * Checks the process helpers against real programs: the own argument list, exit codes and captured
 * output of spawned shells, time-outs and SIGKILL, and watching a process through to its end both
 * before and after it is reaped.
 */
#include "platform/vidara_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/text.h"

namespace {

TEST(OwnArguments, StartWithTheProgram) {
  auto args = platform::own_arguments_utf16();
  ASSERT_TRUE(args.has_value());
  ASSERT_FALSE(args->empty());
  // The first argument is the program, whose path holds the test binary's name.
  EXPECT_NE(platform::utf16_to_utf8(args->front()).find("platform_vidara_process_test"), std::string::npos);
}

TEST(SpawnedProgram, ReportsExitCodesAndCapturesOutput) {
  const std::string out = testing::TempDir() + "/spawn_output.txt";
  platform::SpawnedProgram p;
  // The shell writes one line to each stream and exits with 3; both lines must land in the one
  // output file.
  ASSERT_TRUE(p.start("/bin/sh", {"sh", "-c", "echo to-out; echo to-err >&2; exit 3"}, out));
  EXPECT_EQ(p.wait(10000), 3);
  EXPECT_EQ(p.wait(0), 3);  // remembered once reaped
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("to-out"), std::string::npos);
  EXPECT_NE(text.find("to-err"), std::string::npos);
}

TEST(SpawnedProgram, WaitTimesOutAndKillEndsIt) {
  platform::SpawnedProgram p;
  ASSERT_TRUE(p.start("/bin/sleep", {"sleep", "30"}));
  EXPECT_FALSE(p.wait(50).has_value());
  p.kill();
  // SIGKILL is signal 9, so a killed program reports 128 + 9.
  EXPECT_EQ(p.wait(0), 128 + 9);
  // A program path that does not exist makes start fail rather than yield a program that exits.
  EXPECT_FALSE(platform::SpawnedProgram().start("/nonexistent/program", {"x"}));
}

TEST(WatchedProcess, SeesItselfRunning) {
  platform::WatchedProcess self;
  ASSERT_TRUE(self.open(platform::own_pid()));
  EXPECT_TRUE(self.running());
  EXPECT_FALSE(self.wait_for_end(20));
  // Id 0 names no process, so open fails.
  EXPECT_FALSE(platform::WatchedProcess().open(0));
}

TEST(WatchedProcess, AnEndedProcessIsNotRunningEvenBeforeItIsReaped) {
  platform::SpawnedProgram child;
  ASSERT_TRUE(child.start("/bin/sleep", {"sleep", "30"}));
  platform::WatchedProcess watch;
  ASSERT_TRUE(watch.open(child.pid()));
  EXPECT_TRUE(watch.running());

  ::platform::SpawnedProgram killer;  // ends the child without reaping it: it stays a zombie
  ASSERT_TRUE(killer.start("/bin/kill", {"kill", "-KILL", std::to_string(child.pid())}));
  ASSERT_EQ(killer.wait(10000), 0);
  // The watch must see the end although the unreaped child still holds its id.
  EXPECT_TRUE(watch.wait_for_end(10000));
  EXPECT_FALSE(watch.running());

  const int gone = child.pid();
  EXPECT_EQ(child.wait(10000), 128 + 9);
  // child.wait has reaped the child, so its old id now names no process and open fails.
  EXPECT_FALSE(platform::WatchedProcess().open(gone));  // reaped: no such process any more
}

}  // namespace
