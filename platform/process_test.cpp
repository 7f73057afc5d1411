#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Process, FindsARunningProgramByItsExecutableThroughLinks) {
  const int pid = platform::spawn_detached("/bin/sleep", {"30"});
  ASSERT_GT(pid, 0);
  // /bin is a link to /usr/bin here; either name finds the same file.
  EXPECT_TRUE(contains(platform::find_processes_by_executable("/bin/sleep"), pid));
  EXPECT_TRUE(contains(platform::find_processes_by_executable(fs::canonical("/bin/sleep")), pid));
  EXPECT_FALSE(contains(platform::find_processes_by_executable("/bin/true"), pid));
  EXPECT_EQ(getsid(pid), pid) << "started in a session of its own";
  EXPECT_TRUE(platform::is_running(pid));

  ASSERT_TRUE(platform::terminate_process(pid));
  // Ended but not yet reaped: no longer counted as running.
  for (int i = 0; i < 200 && platform::is_running(pid); ++i) usleep(5000);
  EXPECT_FALSE(platform::is_running(pid));
  EXPECT_FALSE(contains(platform::find_processes_by_executable("/bin/sleep"), pid));
  EXPECT_EQ(platform::wait_for_exit(pid, 2000), 128 + SIGTERM);
}

TEST(Process, ReportsExitCodesOutputAndEnvironment) {
  const fs::path dir = fs::temp_directory_path() / ("process_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  platform::SpawnOptions options;
  options.working_directory = dir;
  options.stdout_file = dir / "out.txt";
  options.set_environment = {"PROCESS_TEST_VALUE=set here"};
  options.unset_environment = {"HOME"};
  setenv("HOME", "/somewhere", 1);
  const int pid = platform::spawn_detached(
      "/bin/sh", {"-c", "echo \"$PROCESS_TEST_VALUE|${HOME-unset}|$(pwd)\"; read x; exit 7"}, options);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(platform::wait_for_exit(pid, 5000), 7) << "stdin is /dev/null, so read returns at once";
  EXPECT_EQ(slurp(dir / "out.txt"), "set here|unset|" + dir.string() + "\n");
  fs::remove_all(dir);
}

TEST(Process, StartFailuresGiveTheSystemError) {
  int error = 0;
  EXPECT_EQ(platform::spawn_detached("/nonexistent/program", {}, {}, &error), -1);
  EXPECT_EQ(error, ENOENT);
  const fs::path plain = fs::temp_directory_path() / ("process_test_plain_" + std::to_string(getpid()));
  std::ofstream(plain) << "#!/bin/sh\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(platform::spawn_detached(plain, {}, {}, &error), -1);  // not executable
  EXPECT_EQ(error, EACCES);
  fs::remove(plain);
}

TEST(Process, KnowsItsOwnExecutable) {
  EXPECT_EQ(platform::current_executable().filename(), "platform_process_test");
}

}  // namespace
