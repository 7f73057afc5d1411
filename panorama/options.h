// The converter's command line: its own option parser (every option takes a
// value, given as -n4096 or -n 4096), the run settings with their defaults,
// the size rule and the usage text.
#pragma once

#include <string>
#include <vector>

namespace orbisk {

struct RunSettings {
  std::string input = "cube";
  std::string output = "rect";
  std::string pattern = "rgss";
  std::string filter = "linear";
  long size = 2048;  // as requested; see apply_size_rule
  float angle_x = 0, angle_y = 0, angle_z = 0;
};

struct CommandLine {
  RunSettings settings;
  bool error = false;                 // unknown option letter or a missing value
  std::vector<std::string> operands;  // what follows the options: src, dst
};

// args[0] is the program; options are read from args[1] on.
CommandLine parse_command_line(const std::vector<std::string>& args);

// Below 128 gives 2048, above 6400 gives 6400.
int apply_size_rule(long requested);

std::string usage_text(const std::string& program);

}  // namespace orbisk
