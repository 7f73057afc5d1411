// Catches a fault raised inside a back end: a processor exception (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL) or a C++ exception, so that the engine can report it
// and carry on instead of taking the host down.
#pragma once

namespace rw {

// Runs fn(context); false when it faulted. The faulting code is abandoned
// where it stood (no destructors run in it), as structured exception handling
// would; back ends keep their state in plain records for that reason.
bool guarded_call(void (*fn)(void* context), void* context);

template <class F>
bool guarded(F&& f) {
  return guarded_call([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

}  // namespace rw
