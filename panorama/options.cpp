// Option parsing as the converter has always done it: options end at the
// first argument that is not one (kept) or at "-" / "--" (consumed).
#include "panorama/options.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace orbisk {
namespace {
// Option letters that are accepted; x, y and z set the angles, though the usage text does not list
// them.
constexpr std::string_view kOptionLetters = "iopnfxyz";
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  // Reading starts after the program name; when the loop ends, i is the index of the first
  // operand.
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only "-" introduces an option: a leading "/" is an absolute path here.
    if (arg.empty() || arg[0] != '-') break;
    if (arg == "-" || arg == "--") {
      // The "-" or "--" marker is skipped, so later arguments are operands even if they begin with
      // "-".
      ++i;
      break;
    }
    // arg is at least two characters here, because it is non-empty, starts with '-' and is not "-"
    // alone, so arg[1] exists.
    const char letter = arg[1];
    if (kOptionLetters.find(letter) == std::string_view::npos) {
      line.error = true;
      return line;
    }
    std::string value;
    // A value written against the letter ("-n4096") is used as it stands; otherwise the next
    // argument is taken, even one that starts with '-'.
    if (arg.size() > 2) {
      value = arg.substr(2);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      line.error = true;
      return line;
    }
    RunSettings& s = line.settings;
    switch (letter) {
      case 'i': s.input = value; break;
      case 'o': s.output = value; break;
      case 'p': s.pattern = value; break;
      case 'f': s.filter = value; break;
      // Base 0 reads "0x1000" as 4096 and "010" as octal 8; parsing stops at the first bad
      // character, and text without digits gives 0.
      case 'n': s.size = std::strtol(value.c_str(), nullptr, 0); break;
      case 'x': s.angle_x = static_cast<float>(std::strtod(value.c_str(), nullptr)); break;
      case 'y': s.angle_y = static_cast<float>(std::strtod(value.c_str(), nullptr)); break;
      case 'z': s.angle_z = static_cast<float>(std::strtod(value.c_str(), nullptr)); break;
    }
  }
  // std::min keeps the start in range when args is empty, where i is still 1.
  line.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return line;
}

int apply_size_rule(long requested) {
  // Worked: 100 gives 2048, 128 stays 128, 9000 gives 6400; an overflowing value that strtol
  // saturates to LONG_MAX also gives 6400.
  if (requested < 128) return 2048;
  if (requested > 6400) return 6400;
  return static_cast<int>(requested);
}

std::string usage_text(const std::string& program) {
  return program +
         " [-i input] [-o output] [-p pattern] [-f filter] [-n n] src dst\n"
         "\t-i ... Input  file type: cube, dome, hemi, ball, rect   [cube]\n"
         "\t-o ... Output file type: cube, dome, hemi, ball, rect   [rect]\n"
         "\t-p ... Sample pattern: cent, rgss, box2, box3, box4     [rgss]\n"
         "\t-f ... Filter type: nearest, linear                     [linear]\n"
         "\t-n ... Output size                                      [2048]\n";
}

}  // namespace orbisk
