// The fault guard as a host with threads of its own sees it: faults inside a
// guarded call are caught, faults elsewhere still reach the host's handler,
// and a cancelled thread unwinds through a guarded call.
#include "engine/guard.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace {

std::atomic<int> g_hostHandled{0};

void host_handler(int, siginfo_t*, void*) { g_hostHandled.fetch_add(1); }

// Installs a host handler for SIGSEGV and puts the old one back afterwards.
class HostHandler {
 public:
  HostHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = host_handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &old_);
    g_hostHandled = 0;
  }
  ~HostHandler() { sigaction(SIGSEGV, &old_, nullptr); }

 private:
  struct sigaction old_;
};

TEST(FaultGuard, CatchesAFaultInsideTheCallAndNothingElse) {
  HostHandler host;
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  EXPECT_FALSE(rw::guarded([page] { static_cast<volatile char*>(page)[0] = 1; }));
  EXPECT_TRUE(rw::guarded([] {}));
  EXPECT_EQ(g_hostHandled, 0);
  // Outside a guarded call the host's handler is in force again.
  raise(SIGSEGV);
  EXPECT_EQ(g_hostHandled, 1);
  munmap(page, 4096);
}

TEST(FaultGuard, AnotherThreadsFaultDuringAGuardedCallReachesTheHost) {
  HostHandler host;
  std::atomic<bool> inside{false};
  std::atomic<bool> raised{false};
  pthread_t other;
  auto raiser = [](void* arg) -> void* {
    auto* flags = static_cast<std::atomic<bool>**>(arg);
    while (!flags[0]->load()) sched_yield();
    raise(SIGSEGV);
    flags[1]->store(true);
    return nullptr;
  };
  std::atomic<bool>* flags[2] = {&inside, &raised};
  ASSERT_EQ(pthread_create(&other, nullptr, raiser, flags), 0);
  const bool ok = rw::guarded([&] {
    inside = true;
    while (!raised.load()) sched_yield();
  });
  pthread_join(other, nullptr);
  EXPECT_TRUE(ok) << "the other thread's fault is not the guarded call's";
  EXPECT_EQ(g_hostHandled, 1);
}

TEST(FaultGuard, ThreadCancellationUnwindsThroughAGuardedCall) {
  std::atomic<bool> inside{false};
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* flag = static_cast<std::atomic<bool>*>(arg);
    rw::guarded([flag] {
      flag->store(true);
      for (;;) pause();  // a cancellation point
    });
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, nullptr, body, &inside), 0);
  while (!inside.load()) sched_yield();
  ASSERT_EQ(pthread_cancel(thread), 0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);
}

}  // namespace
