// A program started as a child with its standard output and error captured,
// for tests and benchmarks that run a whole program: wait for it, or for a
// line of its output, with timeouts; it is killed, with whatever it started,
// if still running at the end. The program name is looked up in PATH.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing {

class SpawnedProgram {
 public:
  struct Options {
    std::vector<std::string> unset_env;                       // e.g. DISPLAY, to run without a display
    std::vector<std::pair<std::string, std::string>> set_env;
    std::string working_dir;                                  // empty: the caller's
  };

  explicit SpawnedProgram(const std::vector<std::string>& argv);
  SpawnedProgram(const std::vector<std::string>& argv, const Options& options);
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  bool started() const;  // false when the program could not be started at all

  // Reads output until standard output holds `text`; seconds since the start,
  // or a negative value when the program ended or the time ran out first.
  double wait_for_output(const std::string& text, int timeout_ms);

  // Waits for the program to end; false when the time ran out (it is then killed).
  bool wait(int timeout_ms);
  void kill();

  int exit_code() const;     // -1 unless it exited normally
  bool signalled() const;
  double seconds() const;    // from start to end
  const std::string& out() const;
  const std::string& err() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing
