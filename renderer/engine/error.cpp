// The ErrorRecord lives in library state rather than in the engine instance's
// module area, so errors raised before the engine is open can still be read.
#include "engine/error.h"

namespace rw {
namespace {
ErrorRecord g_error{0, kErrNone};
}

void error_set(std::int32_t pluginId, std::int32_t code) {
  if (g_error.code != kErrNone) return;
  g_error.pluginId = code < 0 ? 0 : pluginId;
  g_error.code = code;
}

ErrorRecord error_take() {
  const ErrorRecord e = g_error;
  g_error = ErrorRecord{0, kErrNone};
  return e;
}

ErrorRecord error_peek() { return g_error; }

}  // namespace rw
