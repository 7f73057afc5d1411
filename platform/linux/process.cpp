// Processes through /proc, pidfds (kill(pid, 0) where the kernel has none),
// posix_spawn and waitpid. Nothing runs in the child between fork and exec
// but what posix_spawn does itself: the environment is built beforehand.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string_view>

#include "platform/clock.h"
#include "platform/text.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

// readlink writes no terminator, so the buffer is cut to the n bytes it returned; a failed or
// empty read gives an empty string.
std::string read_link(const std::string& path) {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// A process that does not exist any more counts as ended too.
bool is_zombie(int pid) {
  // If the stat file cannot be read, the process is treated as ended.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  // The state follows the command name, which is in parentheses and may hold blanks.
  const auto close = line.rfind(')');
  // The last ')' is used because the name itself may contain ')'. The state letter sits two
  // characters after it, so "123 (my prog) Z 1" gives 'Z'. Z and X both count as ended, as does a
  // line too short to hold a state.
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
         line[close + 2] == 'X';
}

// Raw system call; it returns -1 and sets errno, with ENOSYS on kernels without pidfd_open, which
// the callers check to fall back.
int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A pidfd becomes readable when its process ends (zombies included).
bool wait_readable(int fd, std::uint32_t timeout_ms) {
  // The remaining time is recomputed on each pass, so restarting after EINTR does not extend the
  // total wait; a timeout of 0 polls once without blocking.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r > 0) return true;
    // A timeout, or any error other than EINTR, counts as not ended.
    if (r == 0 || errno != EINTR) return false;
  }
}

// A signal gives minus its number: every exit code 0..255 stays a real exit.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

// Builds the child's whole environment before spawning. Inherited entries are dropped if
// unset_environment names them or set_environment overrides them, then set_environment's
// "NAME=value" entries are appended. With PATH=/bin inherited and "PATH=/x" set, only PATH=/x
// remains.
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

// Points descriptor `fd` of the child at a file, a descriptor of ours, or /dev/null.
void redirect(posix_spawn_file_actions_t* actions, int fd, const std::string& file, int descriptor, bool to_null,
              unsigned mode) {
  // Precedence is a named file, then one of our descriptors, then /dev/null when to_null is set;
  // otherwise the child inherits the descriptor unchanged.
  if (!file.empty()) {
    // An existing file is truncated; mode applies only when the file is created.
    posix_spawn_file_actions_addopen(actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  } else if (descriptor >= 0) {
    posix_spawn_file_actions_adddup2(actions, descriptor, fd);
  } else if (to_null) {
    posix_spawn_file_actions_addopen(actions, fd, "/dev/null", O_WRONLY, 0);
  }
}

}  // namespace

// An empty path results when /proc/self/exe cannot be read.
fs::path current_executable() { return read_link("/proc/self/exe"); }

// /proc/self/cmdline holds NUL-terminated arguments, each converted from UTF-8. The final NUL adds
// no empty argument, because start then equals the size.
std::optional<std::vector<std::u16string>> own_arguments_utf16() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

int own_pid() { return static_cast<int>(::getpid()); }

// A process matches when its exe link names the same normalized path, after " (deleted)" is
// stripped. Failing that, it matches when the file behind the link has the same device and inode
// as executable, so another path to the same file also matches. Zombies are left out.
std::vector<int> find_processes_by_executable(const fs::path& executable) {
  std::vector<int> found;
  struct stat want {};
  const bool have_file = ::stat(executable.c_str(), &want) == 0;
  const std::string want_path = executable.lexically_normal().string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only numeric entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string exe_link = "/proc/" + name + "/exe";
    std::string target = read_link(exe_link);
    if (target.empty()) continue;  // ended, a kernel thread, or not ours to inspect
    constexpr std::string_view deleted = " (deleted)";
    if (target.size() > deleted.size() && target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    bool same = target == want_path;
    struct stat got {};
    // stat on /proc/N/exe follows the link to the file the process is running.
    if (!same && have_file && ::stat(exe_link.c_str(), &got) == 0) {
      same = got.st_dev == want.st_dev && got.st_ino == want.st_ino;
    }
    const int pid = std::atoi(name.c_str());
    if (same && !is_zombie(pid)) found.push_back(pid);
  }
  return found;
}

// The child starts with an empty signal mask and default signal actions, whatever this process has
// set. Returns the child's pid, or -1, and stores posix_spawn's error code in *error when it is
// given.
int spawn(const fs::path& program, const std::vector<std::string>& argv, const SpawnOptions& options, int* error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.detached) flags |= POSIX_SPAWN_SETSID;
  // A detached child gets a new session, which already makes it a process group leader, so
  // SETPGROUP is only set without detached. A pgroup of 0 makes the child's pid its group id.
  if (options.own_process_group && !options.detached) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  // A detached child reads from /dev/null and, unless told otherwise, writes stdout and stderr
  // there too.
  if (options.detached) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  redirect(&actions, 1, options.stdout_file.string(), options.stdout_descriptor, options.detached,
           options.file_mode);
  if (options.stderr_to_stdout) {
    // File actions run in the order added, so stderr is duplicated from fd 1 after stdout's own
    // redirection and follows it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    redirect(&actions, 2, options.stderr_file.string(), options.stderr_descriptor, options.detached,
             options.file_mode);
  }
  const std::string cwd = options.working_directory.string();
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  const std::string path = program.string();
  std::vector<char*> args;
  // The spawn functions take char* arrays but do not modify the strings; argv and env must stay
  // alive until the call returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = make_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // search_path selects posix_spawnp, which looks a bare program name up in PATH.
  const int rc = options.search_path
                     ? ::posix_spawnp(&pid, path.c_str(), &actions, &attr, args.data(), envp.data())
                     : ::posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error) *error = rc;
  return rc == 0 ? pid : -1;
}

// argv[0] becomes the program path, followed by args. Forcing detached gives the child a new
// session and /dev/null for stdin and for any stdout or stderr not otherwise redirected.
int spawn_detached(const fs::path& program, const std::vector<std::string>& args, SpawnOptions options,
                   int* error) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  options.detached = true;
  return spawn(program, argv, options, error);
}

// Reaps the child and returns its exit code, or minus the signal number, if pid is our child and
// ends within timeout_ms. Returns nullopt on timeout, for a non-positive pid, or for a pid that is
// not an unreaped child of ours.
std::optional<int> wait_for_exit(int pid, std::uint32_t timeout_ms) {
  if (pid <= 0) return std::nullopt;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  // A child that has already ended is reaped at once, without opening a pidfd.
  if (r == pid) return exit_code_of(status);
  if (r < 0) return std::nullopt;  // not our child, or already reaped
  // If pidfd_open fails for any reason, the loop below polls waitpid instead.
  const int fd = pidfd_open(pid);
  if (fd >= 0) {
    const bool ended = wait_readable(fd, timeout_ms);
    ::close(fd);
    if (!ended) return std::nullopt;
    // The pidfd has shown that the child ended, so this blocking waitpid returns promptly.
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return r == pid ? std::optional<int>(exit_code_of(status)) : std::nullopt;
  }
  // No pidfds in this kernel: look again every few milliseconds.
  const auto deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return exit_code_of(status);
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (monotonic_ms() >= deadline) return std::nullopt;
    sleep_ms(5);
  }
}

// kill with signal 0 only checks that the pid exists and may be signalled; an unreaped zombie
// passes it, so /proc is checked too.
bool is_running(int pid) { return pid > 0 && ::kill(pid, 0) == 0 && !is_zombie(pid); }

bool terminate_process(int pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

bool kill_process(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

// fflush(nullptr) flushes every C stdio output stream first, because _exit skips atexit handlers,
// destructors and stdio flushing.
void end_process_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

WatchedProcess::~WatchedProcess() { close(); }

// A pidfd is preferred, and only ENOSYS falls back to tracking the bare pid. In that case kill
// failing with EPERM still means the process exists; any other failure makes open return false.
bool WatchedProcess::open(int pid) {
  close();
  if (pid <= 0) return false;
  const int fd = pidfd_open(pid);
  if (fd >= 0) {
    fd_ = fd;
    return true;
  }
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
  // Without a pidfd, a process counts as running if it exists, EPERM included, and is not a
  // zombie.
  return pid_ > 0 && (::kill(pid_, 0) == 0 || errno == EPERM) && !is_zombie(pid_);
}

// Without a pidfd, this checks every 5 ms; it returns true once the process has ended and false at
// the deadline.
bool WatchedProcess::wait_for_end(std::uint32_t timeout_ms) const {
  if (fd_ >= 0) return wait_readable(fd_, timeout_ms);
  const auto deadline = monotonic_ms() + timeout_ms;
  while (running()) {
    if (monotonic_ms() >= deadline) return false;
    sleep_ms(5);
  }
  return true;
}

// Destroying a ChildProcess whose child is still running kills and reaps it.
ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::start(const fs::path& program, const std::vector<std::string>& argv, const SpawnOptions& options) {
  kill();
  exit_code_.reset();
  const int pid = spawn(program, argv, options);
  if (pid <= 0) return false;
  pid_ = pid;
  // group_ records that the child leads its own process group, through SETPGROUP or a new session,
  // so kill signals the whole group.
  group_ = options.own_process_group || options.detached;
  return true;
}

// The exit code is cached once known, and later calls return it without waiting. A timeout leaves
// pid_ set so that a later call can try again.
std::optional<int> ChildProcess::wait(std::uint32_t timeout_ms) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  exit_code_ = wait_for_exit(pid_, timeout_ms);
  if (exit_code_) pid_ = 0;
  return exit_code_;
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(group_ ? -pid_ : pid_, SIGKILL);
  // The largest timeout, about 49 days, makes this effectively wait until the killed child is
  // reaped.
  exit_code_ = wait_for_exit(pid_, std::numeric_limits<std::uint32_t>::max());
  pid_ = 0;
}

}  // namespace platform
