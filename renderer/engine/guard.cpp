// Fault guard over sigsetjmp/siglongjmp. The handlers are installed once for
// the process and chained: a fault on a thread that is not inside a guarded
// call goes on to whatever handler the host had, so other host threads keep
// their own fault handling. Guarded calls run on an alternate stack so that a
// stack overflow is caught too.
#include "engine/guard.h"

#include <cxxabi.h>

#include <csetjmp>
#include <csignal>
#include <cstring>

namespace rw {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kNumSignals = sizeof kSignals / sizeof kSignals[0];

thread_local sigjmp_buf* t_target = nullptr;
alignas(16) thread_local char t_altStack[64 * 1024];

// What was installed before ours, per signal, to pass foreign faults on to.
struct sigaction g_previous[kNumSignals];

int signal_index(int sig) {
  for (int i = 0; i < kNumSignals; ++i) {
    if (kSignals[i] == sig) return i;
  }
  return -1;
}

void on_fault(int sig, siginfo_t* info, void* context) {
  if (t_target) siglongjmp(*t_target, sig);
  const int i = signal_index(sig);
  const struct sigaction& previous = g_previous[i < 0 ? 0 : i];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
    return;
  }
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler == SIG_DFL || !previous.sa_handler) {
    // The default action: a real fault re-executes and ends the process; a
    // raised signal is raised again.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  previous.sa_handler(sig);
}

// Makes sure our handler is the one in force; one that the host installed
// over it becomes the one we pass foreign faults to.
void ensure_handlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kNumSignals; ++i) {
    struct sigaction current;
    if (sigaction(kSignals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_fault) continue;
    g_previous[i] = current;
    sigaction(kSignals[i], &action, nullptr);
  }
}

}  // namespace

// A cancellation unwind carries no exception object, so catching it by
// reference binds a null reference by design; the sanitizer is told so.
__attribute__((no_sanitize("null"))) bool guarded_call(void (*fn)(void* context), void* context) {
  const bool nested = t_target != nullptr;
  stack_t oldAltStack{};
  if (!nested) {
    ensure_handlers();
    stack_t altStack{};
    altStack.ss_sp = t_altStack;
    altStack.ss_size = sizeof t_altStack;
    sigaltstack(&altStack, &oldAltStack);
  }

  sigjmp_buf jump;
  sigjmp_buf* const outer = t_target;
  volatile bool ok = false;
  if (sigsetjmp(jump, 1) == 0) {
    t_target = &jump;
    try {
      fn(context);
      ok = true;
    } catch (abi::__forced_unwind&) {
      // Thread cancellation must unwind on; leave the guard as it was found.
      t_target = outer;
      if (!nested) sigaltstack(&oldAltStack, nullptr);
      throw;
    } catch (...) {
      ok = false;
    }
  }
  t_target = outer;
  if (!nested) sigaltstack(&oldAltStack, nullptr);
  return ok;
}

}  // namespace rw
