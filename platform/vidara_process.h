// Processes as the media service and its stand-in browser see them: the
// service watches the browser by process id and reads its own arguments;
// the browser side starts programs and waits for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The process's own arguments, program first, as UTF-16: the Linux form of
// the wide command line split into arguments. Empty when it cannot be read.
std::optional<std::vector<std::u16string>> own_arguments_utf16();

int own_pid();

// Another process watched by id, in place of a process handle with query
// rights and its exit code. Bound to that very process (a pidfd), so a
// recycled id never looks like the browser coming back.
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

// A program this process started (posix_spawn) and waits for.
class SpawnedProgram {
 public:
  SpawnedProgram() = default;
  ~SpawnedProgram();  // kills it when it still runs
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  // argv[0] is passed as given. With `output_path` set, the program's standard
  // output and error go to that file.
  bool start(const std::string& path, const std::vector<std::string>& argv, const std::string& output_path = {});
  int pid() const { return pid_; }

  // The exit code (128 + signal number for a killed program), or nothing
  // when it has not ended within the time. Event-driven, no polling.
  std::optional<int> wait(std::uint32_t timeout_ms);

  // Ends it at once (SIGKILL) and reaps it.
  void kill();

 private:
  int pid_ = 0;
  int fd_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace platform
