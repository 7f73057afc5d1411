// Processes over /proc, pidfds (kill(pid, 0) where the kernel has none) and posix_spawn.
#include "platform/vidara_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/text.h"

// The child started by posix_spawn gets this process's environment as it stands at the moment of
// the call.
extern char** environ;

namespace platform {
namespace {

// Raw system call; it returns -1 with errno ENOSYS on kernels that lack it, which open() turns
// into the kill(pid, 0) fallback.
int pidfd_open(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A pidfd becomes readable when its process ends (zombies included).
bool wait_readable(int fd, std::uint32_t timeout_ms) {
  // The deadline is fixed once, so a poll cut short by a signal resumes with only the time left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Fallback without pidfds: exists and is not a zombie.
bool pid_running(int pid) {
  // Signal 0 sends nothing; EPERM still means the process exists, only under another user.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may itself hold ')', so the last one is taken and the state letter
  // sits two characters on: "12 (a) b) Z" gives 'Z'. An unreadable stat file counts as running.
  auto paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

}  // namespace

// Each argument ends in a NUL, so "a\0bc\0" yields {"a", "bc"}, with no empty entry after the last
// NUL. Only a file that cannot be opened gives nullopt.
std::optional<std::vector<std::u16string>> own_arguments_utf16() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::nullopt;
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(utf8_to_utf16(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

int own_pid() { return static_cast<int>(getpid()); }

WatchedProcess::~WatchedProcess() { close(); }

// A failed open still drops the earlier watch.
bool WatchedProcess::open(int pid) {
  close();
  if (pid <= 0) return false;
  int fd = pidfd_open(pid);
  if (fd >= 0) {
    fd_ = fd;
    return true;
  }
  // Only a kernel without pidfd_open falls back; other errors, such as no such process, fail.
  if (errno != ENOSYS) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  pid_ = pid;
  return true;
}

void WatchedProcess::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pid_ = 0;
}

bool WatchedProcess::running() const {
  if (fd_ >= 0) return !wait_readable(fd_, 0);
  return pid_ > 0 && pid_running(pid_);
}

bool WatchedProcess::wait_for_end(std::uint32_t timeout_ms) const {
  if (fd_ >= 0) return wait_readable(fd_, timeout_ms);
  // The fallback samples every 5 ms and checks before the deadline, so timeout 0 still makes one
  // check.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(5000);
  }
  return true;
}

SpawnedProgram::~SpawnedProgram() { kill(); }

bool SpawnedProgram::start(const std::string& path, const std::vector<std::string>& argv,
                           const std::string& output_path) {
  kill();
  exit_code_.reset();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in order: descriptor 1 is opened on the file (mode 0600) before descriptor 2
  // is made its copy.
  if (!output_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;
  // If no pidfd opens, fd_ stays -1 and wait() polls waitpid instead.
  fd_ = pidfd_open(pid);
  return true;
}

std::optional<int> SpawnedProgram::wait(std::uint32_t timeout_ms) {
  // A reaped code is returned again on every later call.
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::nullopt;
  if (fd_ >= 0) {
    // Readable means exited, so the blocking waitpid below reaps at once.
    if (!wait_readable(fd_, timeout_ms)) return std::nullopt;
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // A death by signal gives 128 plus its number, 143 for SIGTERM; a normal exit gives its
        // status, 0..255.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = 0;
        return exit_code_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      usleep(5000);
    }
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::close(fd_);
  fd_ = -1;
  pid_ = 0;
  return exit_code_;
}

void SpawnedProgram::kill() {
  // The blocking reap leaves no zombie; the code is set to 137 (128 + SIGKILL) without reading the
  // status.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = 128 + SIGKILL;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pid_ = 0;
}

}  // namespace platform
