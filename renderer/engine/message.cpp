// Renderer messages to the host: code 99, formatted into a 2048-byte buffer.
#include <cstdarg>
#include <cstdio>

#include "engine/engine.h"

namespace rw {

void message(const char* format, ...) {
  if (!g_lib.initialised || !g_lib.log) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;  // formatting failed: dropped
  g_lib.log(99, text);
}

}  // namespace rw
