// Processes in place of CreateProcess, process handles, exit codes and Tool
// Help snapshots: starting programs (posix_spawn), waiting for them, watching
// another process by id, finding running programs by their executable, and
// this process's own executable and arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The running program's own executable; empty when it cannot be read.
std::filesystem::path current_executable();

// The process's own arguments, program first, as UTF-16: the Linux form of
// the wide command line split into arguments. Empty when it cannot be read.
std::optional<std::vector<std::u16string>> own_arguments_utf16();

int own_pid();

// Ids of running processes whose executable is that very file (same path, or
// the same file reached through links). Ended processes not yet reaped and
// processes we may not inspect are left out.
std::vector<int> find_processes_by_executable(const std::filesystem::path& executable);

struct SpawnOptions {
  std::filesystem::path working_directory;  // empty: the caller's
  // A session of its own without a terminal; standard input, output and
  // error default to /dev/null instead of the caller's.
  bool detached = false;
  // A process group of its own, so that a signal to the group reaches what it starts.
  bool own_process_group = false;
  // A program name without '/' is looked up in PATH.
  bool search_path = false;
  // Standard output and error: a file created or truncated (with file_mode),
  // or a descriptor of the caller (such as a pipe's write end); neither set:
  // the default above.
  std::filesystem::path stdout_file, stderr_file;
  int stdout_descriptor = -1, stderr_descriptor = -1;
  bool stderr_to_stdout = false;  // error goes wherever output goes
  unsigned file_mode = 0644;
  std::vector<std::string> set_environment;    // "NAME=value", added or replacing
  std::vector<std::string> unset_environment;  // names removed
};

// Starts `program` with `argv` as given (argv[0] included); the child starts
// with no blocked signals and default handlers. Returns the process id, or -1
// with the system error in *error (for example ENOENT or EACCES when it
// cannot be executed).
int spawn(const std::filesystem::path& program, const std::vector<std::string>& argv,
          const SpawnOptions& options = {}, int* error = nullptr);

// spawn() with `detached` set and the program's path as argv[0].
int spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   SpawnOptions options = {}, int* error = nullptr);

// Exit code of a process this program started: nullopt while it still runs
// after timeout_ms (or when it is no child of ours). A process ended by a
// signal gives minus the signal number (an exit code is 0..255). Reaps it.
std::optional<int> wait_for_exit(int pid, std::uint32_t timeout_ms);

// True while the process exists and has not ended.
bool is_running(int pid);

// Asks the process to end (SIGTERM); kill_process ends it at once (SIGKILL).
bool terminate_process(int pid);
bool kill_process(int pid);

// Ends this process at once with `code`, after flushing standard output,
// without running anything else: what closing the window of a running program does.
[[noreturn]] void end_process_now(int code);

// Another process watched by id, in place of a process handle with query
// rights and its exit code. Bound to that very process (a pidfd), so a
// recycled id never looks like the one watched coming back.
class WatchedProcess {
 public:
  WatchedProcess() = default;
  ~WatchedProcess();
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  // False when no process has that id.
  bool open(int pid);
  void close();
  bool is_open() const { return fd_ >= 0 || pid_ > 0; }

  // True while the process has not ended; a process that ended but was not
  // yet reaped by its parent has ended.
  bool running() const;

  // Waits until the process ends; false on time-out.
  bool wait_for_end(std::uint32_t timeout_ms) const;

 private:
  int fd_ = -1;
  int pid_ = 0;  // set only where pidfds are missing (kill(pid, 0) then)
};

// A program this process started and owns: killed and reaped when the
// object goes, unless it has ended before.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // spawn() of `program` with `argv` as given; false when it cannot be started.
  bool start(const std::filesystem::path& program, const std::vector<std::string>& argv,
             const SpawnOptions& options = {});
  int pid() const { return pid_; }

  // The exit code (minus the signal number for a killed program), or nothing
  // when it has not ended within the time. Remembered once reaped.
  std::optional<int> wait(std::uint32_t timeout_ms);

  // Ends it at once (SIGKILL; to its whole group when it has one of its own) and reaps it.
  void kill();

 private:
  int pid_ = 0;
  bool group_ = false;
  std::optional<int> exit_code_;
};

}  // namespace platform
