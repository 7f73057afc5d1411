// Fault guard over sigsetjmp/siglongjmp with handlers installed only for the
// duration of the guarded call, on an alternate stack so that a stack overflow
// is caught too.
#include "engine/guard.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace rw {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kNumSignals = sizeof kSignals / sizeof kSignals[0];

thread_local sigjmp_buf* t_target = nullptr;
alignas(16) thread_local char t_altStack[64 * 1024];

void on_fault(int sig, siginfo_t*, void*) {
  if (t_target) siglongjmp(*t_target, sig);
  // Not ours: fall back to the default action.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

bool guarded_call(void (*fn)(void* context), void* context) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);

  stack_t altStack{};
  altStack.ss_sp = t_altStack;
  altStack.ss_size = sizeof t_altStack;
  stack_t oldAltStack{};
  const bool nested = t_target != nullptr;
  if (!nested) sigaltstack(&altStack, &oldAltStack);

  struct sigaction old[kNumSignals];
  for (int i = 0; i < kNumSignals; ++i) sigaction(kSignals[i], &action, &old[i]);

  sigjmp_buf jump;
  sigjmp_buf* const outer = t_target;
  volatile bool ok = false;
  if (sigsetjmp(jump, 1) == 0) {
    t_target = &jump;
    try {
      fn(context);
      ok = true;
    } catch (...) {
      ok = false;
    }
  }
  t_target = outer;

  for (int i = 0; i < kNumSignals; ++i) sigaction(kSignals[i], &old[i], nullptr);
  if (!nested) sigaltstack(&oldAltStack, nullptr);
  return ok;
}

}  // namespace rw
