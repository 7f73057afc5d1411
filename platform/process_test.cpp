// Starting, waiting for, watching and finding processes.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/text.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Whole file as text; a missing file gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Process, FindsARunningProgramByItsExecutableThroughLinks) {
  // sleep 30 outlives the test; it is ended and reaped at the end.
  const int pid = platform::spawn_detached("/bin/sleep", {"30"});
  ASSERT_GT(pid, 0);
  // /bin is a link to /usr/bin here; either name finds the same file.
  EXPECT_TRUE(contains(platform::find_processes_by_executable("/bin/sleep"), pid));
  EXPECT_TRUE(contains(platform::find_processes_by_executable(fs::canonical("/bin/sleep")), pid));
  EXPECT_FALSE(contains(platform::find_processes_by_executable("/bin/true"), pid));
  // A detached child leads a new session, so its session id is its own pid.
  EXPECT_EQ(getsid(pid), pid) << "started in a session of its own";
  EXPECT_TRUE(platform::is_running(pid));

  // SIGTERM, then up to 200 checks 5 ms apart, about one second, for the child to end.
  ASSERT_TRUE(platform::terminate_process(pid));
  // Ended but not yet reaped: no longer counted as running.
  for (int i = 0; i < 200 && platform::is_running(pid); ++i) usleep(5000);
  EXPECT_FALSE(platform::is_running(pid));
  EXPECT_FALSE(contains(platform::find_processes_by_executable("/bin/sleep"), pid));
  // Reaping here leaves no zombie behind; a death by signal reads as minus the signal number.
  EXPECT_EQ(platform::wait_for_exit(pid, 2000), -SIGTERM);
}

TEST(Process, ReportsExitCodesOutputAndEnvironment) {
  // A private folder serves as working directory and holds the output file.
  const ::testing::TempFolder folder;
  const fs::path dir = folder.path();
  platform::SpawnOptions options;
  options.working_directory = dir;
  options.stdout_file = dir / "out.txt";
  options.set_environment = {"PROCESS_TEST_VALUE=set here"};
  // HOME is set in this process and removed for the child, so ${HOME-unset} prints "unset"; pwd
  // shows the working directory.
  options.unset_environment = {"HOME"};
  setenv("HOME", "/somewhere", 1);
  // spawn_detached supplies argv[0], so the list starts at -c.
  const int pid = platform::spawn_detached(
      "/bin/sh", {"-c", "echo \"$PROCESS_TEST_VALUE|${HOME-unset}|$(pwd)\"; read x; exit 7"}, options);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(platform::wait_for_exit(pid, 5000), 7) << "stdin is /dev/null, so read returns at once";
  EXPECT_EQ(slurp(dir / "out.txt"), "set here|unset|" + dir.string() + "\n");
}

TEST(Process, StartFailuresGiveTheSystemError) {
  int error = 0;
  // Empty args still give the child an argv[0]; a missing file reports ENOENT.
  EXPECT_EQ(platform::spawn_detached("/nonexistent/program", {}, {}, &error), -1);
  EXPECT_EQ(error, ENOENT);
  const ::testing::TempFolder folder;
  const fs::path plain = folder.path() / "plain";
  // The temporary stream writes and closes within the statement, before the execute bits are
  // withheld.
  std::ofstream(plain) << "#!/bin/sh\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(platform::spawn_detached(plain, {}, {}, &error), -1);  // not executable
  EXPECT_EQ(error, EACCES);
}

TEST(Process, KnowsItsOwnExecutable) {
  EXPECT_EQ(platform::current_executable().filename(), "platform_process_test");
}

TEST(OwnArguments, StartWithTheProgram) {
  auto args = platform::own_arguments_utf16();
  ASSERT_TRUE(args.has_value());
  ASSERT_FALSE(args->empty());
  // argv[0] may be a relative or a full path, so only that it contains the name is checked.
  EXPECT_NE(platform::utf16_to_utf8(args->front()).find("platform_process_test"), std::string::npos);
}

TEST(ChildProcess, ReportsExitCodesAndCapturesOutput) {
  const ::testing::TempFolder folder;
  const std::string out = folder.file("spawn_output.txt");
  platform::SpawnOptions options;
  options.stdout_file = out;
  // Both streams go to one file, so both lines must appear in it.
  options.stderr_to_stdout = true;
  platform::ChildProcess p;
  ASSERT_TRUE(p.start("/bin/sh", {"sh", "-c", "echo to-out; echo to-err >&2; exit 3"}, options));
  EXPECT_EQ(p.wait(10000), 3);
  EXPECT_EQ(p.wait(0), 3);  // remembered once reaped
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("to-out"), std::string::npos);
  EXPECT_NE(text.find("to-err"), std::string::npos);
}

TEST(ChildProcess, WaitTimesOutAndKillEndsIt) {
  platform::ChildProcess p;
  ASSERT_TRUE(p.start("/bin/sleep", {"sleep", "30"}));
  EXPECT_FALSE(p.wait(50).has_value());
  // kill() reaps, so wait(0) answers at once with minus SIGKILL.
  p.kill();
  EXPECT_EQ(p.wait(0), -9);
  EXPECT_FALSE(platform::ChildProcess().start("/nonexistent/program", {"x"}));
}

TEST(WatchedProcess, SeesItselfRunning) {
  platform::WatchedProcess self;
  ASSERT_TRUE(self.open(platform::own_pid()));
  EXPECT_TRUE(self.running());
  // The own process never ends within 20 ms, so waiting times out.
  EXPECT_FALSE(self.wait_for_end(20));
  EXPECT_FALSE(platform::WatchedProcess().open(0));
}

TEST(WatchedProcess, AnEndedProcessIsNotRunningEvenBeforeItIsReaped) {
  platform::ChildProcess child;
  ASSERT_TRUE(child.start("/bin/sleep", {"sleep", "30"}));
  platform::WatchedProcess watch;
  ASSERT_TRUE(watch.open(child.pid()));
  EXPECT_TRUE(watch.running());

  ::platform::ChildProcess killer;  // ends the child without reaping it: it stays a zombie
  ASSERT_TRUE(killer.start("/bin/kill", {"kill", "-KILL", std::to_string(child.pid())}));
  ASSERT_EQ(killer.wait(10000), 0);
  // The watch must see the end of a zombie, not only of a reaped process.
  EXPECT_TRUE(watch.wait_for_end(10000));
  EXPECT_FALSE(watch.running());

  const int gone = child.pid();
  // Reaping through child.wait frees the id, so a fresh watch can no longer open it.
  EXPECT_EQ(child.wait(10000), -9);
  EXPECT_FALSE(platform::WatchedProcess().open(gone));  // reaped: no such process any more
}

}  // namespace
