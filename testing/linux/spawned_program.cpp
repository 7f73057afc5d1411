// The child comes from platform::spawn with two pipes and a process group of
// its own (a kill reaches whatever it started); its output is read with poll.
#include "testing/spawned_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "platform/process.h"

namespace testing {

// Set up by the constructor; pump gathers output and reap records the exit. pid stays -1 when
// nothing started.
struct SpawnedProgram::Impl {
  int pid = -1;
  int out_fd = -1, err_fd = -1;
  std::string out, err;
  bool ended = false;
  int code = -1;  // platform::wait_for_exit's form: minus the signal for a killed program
  std::chrono::steady_clock::time_point start, end;

  // Reads what is there, waiting at most timeout_ms; false once both pipes are closed.
  bool pump(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (n == 0) return false;
    // A timeout or a poll error still returns true, so callers keep looping.
    if (poll(fds, n, timeout_ms) <= 0) return true;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      // One read of at most 4096 bytes per ready pipe per call; longer output takes several pumps.
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      const bool is_out = fds[i].fd == out_fd;
      if (got > 0) {
        (is_out ? out : err).append(buf, static_cast<std::size_t>(got));
      } else {
        // End of file (0) and a read error (-1) both close the pipe and mark it -1, so it is not
        // polled again.
        close(fds[i].fd);
        (is_out ? out_fd : err_fd) = -1;
      }
    }
    return true;
  }

  bool reap(std::uint32_t timeout_ms) {
    // Once ended, the result stays fixed; a program that never started reports false.
    if (ended || pid < 0) return ended;
    if (const auto c = platform::wait_for_exit(pid, timeout_ms)) {
      ended = true;
      code = *c;
      end = std::chrono::steady_clock::now();
    }
    return ended;
  }
};

SpawnedProgram::SpawnedProgram(const std::vector<std::string>& argv) : SpawnedProgram(argv, Options{}) {}

SpawnedProgram::SpawnedProgram(const std::vector<std::string>& argv, const Options& options)
    : impl_(std::make_unique<Impl>()) {
  int out_pipe[2], err_pipe[2];
  // Any early return leaves pid at -1, so started() is false and wait() returns false.
  if (argv.empty() || pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]), close(out_pipe[1]);
    return;
  }
  platform::SpawnOptions spawn;
  spawn.working_directory = options.working_dir;
  // Its own process group lets kill() signal -pid and reach every descendant.
  spawn.own_process_group = true;
  spawn.search_path = true;
  spawn.stdout_descriptor = out_pipe[1];
  spawn.stderr_descriptor = err_pipe[1];
  spawn.unset_environment = options.unset_env;
  for (const auto& [name, value] : options.set_env) spawn.set_environment.push_back(name + "=" + value);

  // Taken before spawning, so seconds() and wait_for_output include the spawn time.
  impl_->start = std::chrono::steady_clock::now();
  const int pid = platform::spawn(argv[0], argv, spawn);
  // The parent closes its write ends, so end of file comes once the child and its descendants have
  // closed theirs.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]), close(err_pipe[0]);
    return;
  }
  impl_->pid = pid;
  impl_->out_fd = out_pipe[0];
  impl_->err_fd = err_pipe[0];
}

SpawnedProgram::~SpawnedProgram() {
  // A program still running is killed with its group and reaped for up to 60 s.
  if (impl_->pid > 0 && !impl_->ended) {
    kill();
    impl_->reap(60000);
  }
  if (impl_->out_fd >= 0) close(impl_->out_fd);
  if (impl_->err_fd >= 0) close(impl_->err_fd);
}

bool SpawnedProgram::started() const { return impl_->pid > 0; }

double SpawnedProgram::wait_for_output(const std::string& text, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (impl_->out.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // pump is false once both pipes are closed, and also for a program that never started, since
    // both descriptors are -1.
    if (left.count() <= 0 || !impl_->pump(static_cast<int>(left.count()))) return -1.0;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - impl_->start).count();
}

bool SpawnedProgram::wait(int timeout_ms) {
  if (impl_->pid < 0) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // reap(0) only checks for an exit without blocking.
  while (!impl_->reap(0)) {
    if (std::chrono::steady_clock::now() >= until) {
      kill();
      impl_->reap(60000);
      return false;
    }
    // Output is read while waiting, so that a program filling a pipe never stalls.
    if (!impl_->pump(10)) impl_->reap(10);
  }
  // What it wrote last; a descendant still holding the pipes open is not waited for long.
  const auto drain_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Drains for at most one second, 20 ms per poll, after the exit.
  while (impl_->pump(20) && std::chrono::steady_clock::now() < drain_until) {
  }
  return true;
}

void SpawnedProgram::kill() {
  // The negative pid sends SIGKILL to the whole process group.
  if (impl_->pid > 0 && !impl_->ended) ::kill(-impl_->pid, SIGKILL);
}

// A negative code means a signal ended the program, so the exit code reads -1.
int SpawnedProgram::exit_code() const { return impl_->ended && impl_->code >= 0 ? impl_->code : -1; }
bool SpawnedProgram::signalled() const { return impl_->ended && impl_->code < 0; }
double SpawnedProgram::seconds() const {
  return impl_->ended ? std::chrono::duration<double>(impl_->end - impl_->start).count() : -1.0;
}
const std::string& SpawnedProgram::out() const { return impl_->out; }
const std::string& SpawnedProgram::err() const { return impl_->err; }

}  // namespace testing
