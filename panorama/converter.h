// One run of the converter from command line to written pictures: load,
// prepare, sample, write, with the console lines, progress texts and values,
// pauses and exit codes the user sees. What touches the outside world
// (console, pauses, the progress window, the processor count, the memory at
// hand) comes in through Environment so that tests can watch a whole run.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "panorama/progress.h"

namespace orbisk {

struct Environment {
  std::ostream* out;  // console lines
  std::ostream* err;  // usage and error messages
  std::function<void(unsigned ms)> pause;  // only while the window is shown: it is there for a person
  std::function<std::unique_ptr<StatusDisplay>()> open_window;  // may give none
  std::function<int(std::ostream& console)> count_processors;
  std::function<std::uint64_t()> memory_available;  // none: no limit
};

// Exit code: 0 after a finished run and after the usage text, -1 when the run fails.
int run_converter(const std::vector<std::string>& args, const Environment& env);

}  // namespace orbisk
