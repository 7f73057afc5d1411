// Diagnostic text on standard error; one locked write per line so that lines of several threads never mix.
#include "debug_output.h"

#include <cstdarg>
#include <cstdio>

namespace vidara {

void debugOutput(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  const std::size_t length = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
  std::fwrite(line, 1, length, stderr);
  std::fflush(stderr);
}

}  // namespace vidara
