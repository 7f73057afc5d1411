// Processes as the upgrader needs them: finding a running program by its
// executable file (through /proc), starting a program detached in a session
// of its own, and reading exit codes. Tests start their helpers with it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The running program's own executable; empty when it cannot be read.
std::filesystem::path current_executable();

// Ids of running processes whose executable is that very file (same path, or
// the same file reached through links). Ended processes not yet reaped and
// processes we may not inspect are left out.
std::vector<int> find_processes_by_executable(const std::filesystem::path& executable);

struct SpawnOptions {
  std::filesystem::path working_directory;  // empty: the caller's
  std::filesystem::path stdout_file;        // empty: /dev/null; else created or truncated
  std::filesystem::path stderr_file;        // the same
  std::vector<std::string> set_environment;    // "NAME=value", added or replacing
  std::vector<std::string> unset_environment;  // names removed
};

// Starts program with args (the program name is added as argv[0]) in a new
// session, without a terminal, standard input from /dev/null. Returns the
// process id, or -1 with the system error in *error (for example ENOENT or
// EACCES when it cannot be executed).
int spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const SpawnOptions& options = {}, int* error = nullptr);

// Exit code of a process this program started: nullopt while it still runs
// after timeout_ms (or when it is no child of ours). A process ended by a
// signal gives 128 + the signal.
std::optional<int> wait_for_exit(int pid, std::uint32_t timeout_ms);

// True while the process exists and has not ended.
bool is_running(int pid);

// Asks the process to end (SIGTERM); kill_process ends it at once (SIGKILL).
bool terminate_process(int pid);
bool kill_process(int pid);

}  // namespace platform
