// Diagnostic text of the service, in place of the debugger output: one line
// per call on the service process's standard error.
#pragma once

namespace vidara {

void debugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vidara
