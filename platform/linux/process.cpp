// Processes through /proc, posix_spawn with POSIX_SPAWN_SETSID and waitpid.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/clock.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string read_link(const std::string& path) {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

bool is_zombie(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  // The state follows the command name, which is in parentheses and may hold blanks.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
         line[close + 2] == 'X';
}

std::vector<std::string> make_environment(const SpawnOptions& options) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool drop = false;
    for (const auto& n : options.unset_environment) drop = drop || name_of(entry) == n;
    for (const auto& s : options.set_environment) drop = drop || name_of(entry) == name_of(s);
    if (!drop) env.emplace_back(entry);
  }
  for (const auto& s : options.set_environment) env.push_back(s);
  return env;
}

}  // namespace

fs::path current_executable() { return read_link("/proc/self/exe"); }

std::vector<int> find_processes_by_executable(const fs::path& executable) {
  std::vector<int> found;
  struct stat want {};
  const bool have_file = ::stat(executable.c_str(), &want) == 0;
  const std::string want_path = executable.lexically_normal().string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string exe_link = "/proc/" + name + "/exe";
    std::string target = read_link(exe_link);
    if (target.empty()) continue;  // ended, a kernel thread, or not ours to inspect
    constexpr std::string_view deleted = " (deleted)";
    if (target.size() > deleted.size() && target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    bool same = target == want_path;
    struct stat got {};
    if (!same && have_file && ::stat(exe_link.c_str(), &got) == 0) {
      same = got.st_dev == want.st_dev && got.st_ino == want.st_ino;
    }
    const int pid = std::atoi(name.c_str());
    if (same && !is_zombie(pid)) found.push_back(pid);
  }
  return found;
}

int spawn_detached(const fs::path& program, const std::vector<std::string>& args, const SpawnOptions& options,
                   int* error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = options.stdout_file.empty() ? "/dev/null" : options.stdout_file.string();
  const std::string err = options.stderr_file.empty() ? "/dev/null" : options.stderr_file.string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string cwd = options.working_directory.string();
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  const std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = make_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = rc;
    return -1;
  }
  if (error) *error = 0;
  return pid;
}

std::optional<int> wait_for_exit(int pid, std::uint32_t timeout_ms) {
  const auto deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    } else if (r < 0 && errno != EINTR) {
      return std::nullopt;  // not our child, or already reaped
    }
    if (monotonic_ms() >= deadline) return std::nullopt;
    sleep_ms(5);
  }
}

bool is_running(int pid) { return pid > 0 && ::kill(pid, 0) == 0 && !is_zombie(pid); }

bool terminate_process(int pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

bool kill_process(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

}  // namespace platform
