// Lifecycle of the engine through its exports, on the scripted device, with
// the library loaded the way the host loads a renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/rw.h"
#include "testing/rw_bind.h"
#include "testing/scripted_device.h"

namespace {

using rw::DeviceRequest;
using rwtest::Fault;

// Every message the library sends the host, stored as "code:text" so tests compare whole strings
// such as "99:+ Render System: SCRIPTED".
std::vector<std::string> g_messages;
int collect(int code, const char* text) {
  g_messages.push_back(std::to_string(code) + ":" + text);
  return 1;
}

// Loads the library once per suite. Each test starts with the scripted device reset, no collected
// messages and an empty error record, and TearDown runs rw_term so the next test begins from the
// not-initialised state.
class Engine : public ::testing::Test {
 protected:
  // Must run before any fixture is built, because the RW_BIND initialisers below dereference lib_
  // when each test's fixture is constructed.
  static void SetUpTestSuite() { lib_ = std::make_unique<rwtest::LoadedLibrary>(RW_SCRIPTED_LIBRARY); }
  static void TearDownTestSuite() { lib_.reset(); }

  void SetUp() override {
    // The scripted device's control block lives inside the loaded library, so it is fetched
    // through an export rather than linked directly.
    script_ = lib_->fn<rwtest::Script*()>("rwtest_script")();
    rwtest::script_reset(script_);
    g_messages.clear();
    // rw_error answers the recorded code and empties the record; the value is discarded here.
    rw_error_();  // start from an empty ErrorRecord
  }
  void TearDown() override { rw_term_(); }

  // Default memory (null), the collecting log callback and mode 1, then open on window_, then
  // start on the given subsystem. The && stops at the first step that answers 0.
  bool bring_up(int subsystem = 0) {
    return rw_engine_init_(nullptr, collect, 1) && rw_engine_open_(&window_) && rw_engine_start_(subsystem, nullptr);
  }
  // Copies the request codes the device has logged, in order; tests set numRequests to 0 to start
  // a fresh log.
  std::vector<std::int32_t> requests() const {
    return {script_->requests, script_->requests + script_->numRequests};
  }
  static std::int32_t code(DeviceRequest r) { return static_cast<std::int32_t>(r); }

  static inline std::unique_ptr<rwtest::LoadedLibrary> lib_;
  rwtest::Script* script_ = nullptr;
  // Only its address matters: the open test checks that the back end receives exactly &window_.
  int window_ = 0;  // stands in for the host's window handle

  decltype(&rw_init) rw_init_ = RW_BIND(*lib_, rw_init);
  decltype(&rw_engine_init) rw_engine_init_ = RW_BIND(*lib_, rw_engine_init);
  decltype(&rw_engine_open) rw_engine_open_ = RW_BIND(*lib_, rw_engine_open);
  decltype(&rw_engine_start) rw_engine_start_ = RW_BIND(*lib_, rw_engine_start);
  decltype(&rw_term) rw_term_ = RW_BIND(*lib_, rw_term);
  decltype(&rw_error) rw_error_ = RW_BIND(*lib_, rw_error);
  decltype(&rw_engine_get_texture_caps) caps_ = RW_BIND(*lib_, rw_engine_get_texture_caps);
  decltype(&rw_engine_get_max_texture_size) max_texture_ = RW_BIND(*lib_, rw_engine_get_max_texture_size);
  decltype(&rw_engine_get_arena_stats) arena_stats_ = RW_BIND(*lib_, rw_engine_get_arena_stats);
  decltype(&rw_malloc) rw_malloc_ = RW_BIND(*lib_, rw_malloc);
  decltype(&rw_free) rw_free_ = RW_BIND(*lib_, rw_free);
};

// kNoError is what rw_error answers when the record is empty; kBadState is what a call made in the
// wrong lifecycle state records.
constexpr int kNoError = static_cast<int>(0x80000000u);
constexpr int kBadState = static_cast<int>(0x80000001u);

TEST_F(Engine, InitChecksTheInterfaceVersion) {
  EXPECT_EQ(rw_init_(0, 69), 506);
  EXPECT_EQ(rw_init_(0, 70), 0);
}

TEST_F(Engine, StateRulesAndTheErrorRecord) {
  EXPECT_EQ(rw_error_(), kNoError);
  EXPECT_EQ(rw_engine_open_(&window_), 0) << "open before init";
  EXPECT_EQ(rw_error_(), kBadState);

  ASSERT_EQ(rw_engine_init_(nullptr, collect, 1), 1);
  EXPECT_EQ(rw_engine_init_(nullptr, collect, 1), 0) << "second init without term";
  rw_error_();
  ASSERT_EQ(rw_engine_open_(&window_), 1);
  EXPECT_EQ(script_->openedWindow, &window_) << "the back end receives the host's handle";
  EXPECT_EQ(rw_engine_open_(&window_), 0);
  EXPECT_EQ(rw_error_(), kBadState);
  EXPECT_EQ(rw_error_(), kNoError) << "reading empties the record";
}

// The first recorded error is kept until read. Open before init records kBadState; the refused
// query's 24 is dropped. Only after the read does the next refused query leave 24.
TEST_F(Engine, FirstErrorWinsUntilRead) {
  EXPECT_EQ(rw_engine_open_(&window_), 0);  // 0x80000001
  script_->refuse[code(DeviceRequest::GetMaxTextureSize)] = true;
  ASSERT_EQ(rw_engine_init_(nullptr, collect, 1), 1);
  EXPECT_EQ(max_texture_(), -1);  // would record 24
  EXPECT_EQ(rw_error_(), kBadState);
  EXPECT_EQ(max_texture_(), -1);
  EXPECT_EQ(rw_error_(), 24);
}

// Preferred subsystem 7 is not usable here; start falls back to subsystem 0 and its first mode,
// and overwrites the caller's 42 with 0.
TEST_F(Engine, StartFallsBackToSubsystemZeroAndClearsOut) {
  ASSERT_EQ(rw_engine_init_(nullptr, collect, 1), 1);
  ASSERT_EQ(rw_engine_open_(&window_), 1);
  int out = 42;
  ASSERT_EQ(rw_engine_start_(7, &out), 1);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(script_->currentSubsystem, 0);
  EXPECT_EQ(script_->currentMode, 0);
}

// modeFlags holds one flags word per mode per subsystem (1 is kVideoModeExclusive). refusedUses
// lists (subsystem, mode) pairs whose UseMode is refused. expectMode is ignored when
// expectSubsystem is -1.
struct SelectionCase {
  const char* name;
  int preferred;
  int numSubsystems;
  std::vector<std::vector<std::int32_t>> modeFlags;  // per subsystem
  std::vector<int> refusedSubsystems;
  std::vector<std::pair<int, int>> refusedUses;
  int expectSubsystem;  // -1: start fails
  int expectMode;
};

TEST_F(Engine, ChoosesTheFirstWindowedModeTheDeviceAccepts) {
  // Trace of "moves on": subsystem 0 has only an exclusive mode {1}, so the search goes to
  // subsystem 1, skips its exclusive mode 0 and picks windowed mode 1, giving (1, 1).
  const SelectionCase cases[] = {
      {"first mode of subsystem 0", 0, 1, {{0, 0}}, {}, {}, 0, 0},
      {"skips exclusive modes", 0, 1, {{1, 1, 0}}, {}, {}, 0, 2},
      {"skips modes the device refuses", 0, 1, {{0, 0}}, {}, {{0, 0}}, 0, 1},
      {"starts from the preferred subsystem", 1, 2, {{0}, {0}}, {}, {}, 1, 0},
      {"moves on when a subsystem has no usable mode", 0, 2, {{1}, {1, 0}}, {}, {}, 1, 1},
      {"skips a refused subsystem", 1, 3, {{0}, {0}, {0}}, {1}, {}, 2, 0},
      {"a refused subsystem 0 still counts", 0, 1, {{0}}, {0}, {}, 0, 0},
      {"every mode exclusive", 0, 1, {{1, 1}}, {}, {}, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script persists across iterations, so each case resets it and runs the full init, open
    // and start on its own.
    rwtest::script_reset(script_);
    g_messages.clear();
    script_->numSubsystems = c.numSubsystems;
    for (std::size_t s = 0; s < c.modeFlags.size(); ++s) {
      script_->numModes[s] = static_cast<std::int32_t>(c.modeFlags[s].size());
      for (std::size_t m = 0; m < c.modeFlags[s].size(); ++m) {
        // The width 800+m makes each mode distinct; only the flags word steers the choice.
        script_->modes[s][m] = rw::VideoModeInfo{800 + static_cast<int>(m), 600, 32, c.modeFlags[s][m]};
      }
    }
    for (int s : c.refusedSubsystems) script_->refuseSubsystem[s] = true;
    for (auto [s, m] : c.refusedUses) script_->refuseUse[s][m] = true;
    // The refusals apply to the search; a subsystem refused everywhere is
    // never set, so the device keeps its current one.
    ASSERT_EQ(rw_engine_init_(nullptr, collect, 1), 1);
    ASSERT_EQ(rw_engine_open_(&window_), 1);
    const int started = rw_engine_start_(c.preferred, nullptr);
    if (c.expectSubsystem < 0) {
      EXPECT_EQ(started, 0);
      ASSERT_FALSE(g_messages.empty());
      EXPECT_EQ(g_messages.back(), "99:  No suitable Subrender or Videomode found. Installing a driver may help.");
    } else {
      EXPECT_EQ(started, 1);
      EXPECT_EQ(script_->currentSubsystem, c.expectSubsystem);
      EXPECT_EQ(script_->currentMode, c.expectMode);
    }
    // term plus an error read leaves the next case at the not-initialised state with an empty
    // record.
    rw_term_();
    rw_error_();
  }
}

// Refusing both subsystem requests shows that start still picks the first windowed mode without
// them.
TEST_F(Engine, WorksWithADeviceThatHasNoSubsystemRequests) {
  // The OpenGL device answers neither the count nor the selection.
  script_->refuse[code(DeviceRequest::GetNumSubsystems)] = true;
  script_->refuse[code(DeviceRequest::SetSubsystem)] = true;
  EXPECT_TRUE(bring_up());
  EXPECT_EQ(script_->currentMode, 0);
}

// onCall selects which call of the request faults, 1 being the first. The same request yields
// different messages on its first and second call, as the SetSubsystem and UseMode cases show.
struct FaultCase {
  DeviceRequest request;
  int onCall;
  const char* message;
};

TEST_F(Engine, FaultsInsideTheBackEndAreCaughtAndReported) {
  const FaultCase cases[] = {
      {DeviceRequest::SetSubsystem, 1,
       "99:  Fatal error (0x070001) accessing the SCRIPTED subsystem. Installing a driver may help."},
      {DeviceRequest::GetModeInfo, 1,
       "99:  Fatal error (0x070002) accessing the SCRIPTED subsystem. Installing a driver may help."},
      {DeviceRequest::UseMode, 1,
       "99:  Fatal error (0x070003) accessing the SCRIPTED subsystem. Installing a driver may help."},
      {DeviceRequest::SetSubsystem, 2,
       "99:  Fatal error (0x070022) attempting to set SCRIPTED subsystem #0 failed. Installing a driver may help."},
      {DeviceRequest::UseMode, 2,
       "99:  Fatal error (0x070022) attempting to set the SCRIPTED subsystem's video mode #0 failed. Installing a "
       "driver may help."},
      {DeviceRequest::Start, 1,
       "99:  Fatal error (0x070023) attempting to start the SCRIPTED subsystem. Installing a driver may help."},
      {DeviceRequest::FinalizeStart, 1,
       "99:  Fatal error (0x070023) attempting to start the SCRIPTED subsystem. Installing a driver may help."},
  };
  // Each case runs once with a processor fault and once with a thrown exception; both must give
  // the same message.
  for (Fault kind : {Fault::Segv, Fault::Throw}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.message);
      SCOPED_TRACE(kind == Fault::Segv ? "processor fault" : "exception");
      rwtest::script_reset(script_);
      g_messages.clear();
      script_->fault[code(c.request)] = kind;
      script_->faultOnCall[code(c.request)] = c.onCall;
      ASSERT_EQ(rw_engine_init_(nullptr, collect, 1), 1);
      ASSERT_EQ(rw_engine_open_(&window_), 1);
      EXPECT_EQ(rw_engine_start_(0, nullptr), 0);
      ASSERT_FALSE(g_messages.empty());
      EXPECT_EQ(g_messages.back(), c.message);
      // The engine stays open and usable: a second start goes through.
      script_->fault[code(c.request)] = Fault::None;
      EXPECT_EQ(rw_engine_start_(0, nullptr), 1);
      rw_term_();
      rw_error_();
    }
  }
}

// An allocator the test can make fail, to make a module's open fail at start.
bool g_failAllocations = false;
void* failing_alloc(std::size_t n) { return g_failAllocations ? nullptr : std::malloc(n); }
void* failing_realloc(void* p, std::size_t n) { return g_failAllocations ? nullptr : std::realloc(p, n); }
void* failing_calloc(std::size_t c, std::size_t n) { return g_failAllocations ? nullptr : std::calloc(c, n); }
// Fields in RwMemoryFunctions order: allocate, free, reallocate, zero-allocate. Free always works,
// so memory already taken can still be released while allocation is failing.
const RwMemoryFunctions kFailingMemory = {failing_alloc, std::free, failing_realloc, failing_calloc};

// With allocation failing after open, a module's open at start fails, and the start then sends
// Stop, which faults. Start must answer 0 and leave the engine open.
TEST_F(Engine, AFaultInTheStopAfterAFailedModuleOpenIsCaught) {
  ASSERT_EQ(rw_engine_init_(&kFailingMemory, collect, 1), 1);
  ASSERT_EQ(rw_engine_open_(&window_), 1);
  script_->fault[code(DeviceRequest::Stop)] = Fault::Segv;
  g_failAllocations = true;
  EXPECT_EQ(rw_engine_start_(0, nullptr), 0);
  g_failAllocations = false;
  script_->fault[code(DeviceRequest::Stop)] = Fault::None;
  EXPECT_EQ(rw_engine_start_(0, nullptr), 1) << "the engine is still open and can start";
}

TEST_F(Engine, TermStopsThenClosesAndCanRunInAnyState) {
  ASSERT_TRUE(bring_up());
  script_->numRequests = 0;
  rw_term_();
  // From the started state, term sends exactly InitiateStop, Stop, Close, in that order.
  const std::vector<std::int32_t> expected = {code(DeviceRequest::InitiateStop), code(DeviceRequest::Stop),
                                              code(DeviceRequest::Close)};
  EXPECT_EQ(requests(), expected);

  // After init alone only the core terminates; the device hears nothing and
  // no message reaches the host afterwards.
  script_->numRequests = 0;
  ASSERT_EQ(rw_engine_init_(nullptr, collect, 1), 1);
  rw_term_();
  EXPECT_TRUE(requests().empty());
  g_messages.clear();
  // After term the engine is not initialised, so start fails without sending any message to the
  // host.
  EXPECT_EQ(rw_engine_start_(0, nullptr), 0);
  EXPECT_TRUE(g_messages.empty());
  rw_term_();  // twice is harmless
  EXPECT_TRUE(bring_up()) << "the engine comes up again after term";
}

// InitiateStop faults and Close throws during term. If term stopped there, the core would stay
// initialised and bring_up's init would fail as a second init.
TEST_F(Engine, FaultsDuringTermDoNotStopTheLaterSteps) {
  ASSERT_TRUE(bring_up());
  script_->fault[code(DeviceRequest::InitiateStop)] = Fault::Segv;
  script_->fault[code(DeviceRequest::Close)] = Fault::Throw;
  rw_term_();
  script_->fault[code(DeviceRequest::InitiateStop)] = Fault::None;
  script_->fault[code(DeviceRequest::Close)] = Fault::None;
  EXPECT_TRUE(bring_up()) << "term still took the core down";
}

TEST_F(Engine, RefusedCloseStillLetsTheEngineComeBack) {
  ASSERT_TRUE(bring_up());
  script_->refuse[code(DeviceRequest::Stop)] = true;
  script_->refuse[code(DeviceRequest::Close)] = true;
  rw_term_();
  script_->refuse[code(DeviceRequest::Stop)] = false;
  script_->refuse[code(DeviceRequest::Close)] = false;
  EXPECT_TRUE(bring_up());
}

// A refused Open records 24 and leaves the state at initialised, so a retry of open succeeds
// without another init.
TEST_F(Engine, RefusedOpenLeavesTheEngineInitialised) {
  ASSERT_EQ(rw_engine_init_(nullptr, collect, 1), 1);
  script_->refuse[code(DeviceRequest::Open)] = true;
  EXPECT_EQ(rw_engine_open_(&window_), 0);
  EXPECT_EQ(rw_error_(), 24);
  script_->refuse[code(DeviceRequest::Open)] = false;
  EXPECT_EQ(rw_engine_open_(&window_), 1);
}

TEST_F(Engine, TextureCapsAndQueriesFollowTheLifecycle) {
  // 3 is kTexCapsPowerOfTwo|kTexCapsSquare outside a start. With the scripted device started the
  // answer is 1, power of two only, and it returns to 3 after term.
  EXPECT_EQ(caps_(), 3);
  ASSERT_TRUE(bring_up());
  EXPECT_EQ(caps_(), 1);
  EXPECT_EQ(max_texture_(), 2048);
  int size = 0, used = -1;
  arena_stats_(&size, &used);
  // 0xA00000 is kDefaultArenaSize, and nothing is in use right after start.
  EXPECT_EQ(size, 0xA00000);
  EXPECT_EQ(used, 0);
  // Both out pointers may be null.
  arena_stats_(nullptr, nullptr);
  rw_term_();
  EXPECT_EQ(caps_(), 3);
}

TEST_F(Engine, InitAnnouncesTheRenderSystemWithCode99) {
  ASSERT_EQ(rw_engine_init_(nullptr, collect, 1), 1);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "99:+ Render System: SCRIPTED");
}

// Counts what goes through the host's allocator.
int g_allocations = 0;
// Counts each allocation that passes through the host's functions, so a test can check that
// rw_malloc reaches them exactly once.
void* counting_alloc(std::size_t n) {
  ++g_allocations;
  return std::malloc(n);
}
void* counting_calloc(std::size_t c, std::size_t n) {
  ++g_allocations;
  return std::calloc(c, n);
}

TEST_F(Engine, AllocationsGoThroughTheHostsMemoryFunctions) {
  const RwMemoryFunctions mine = {counting_alloc, std::free, std::realloc, counting_calloc};
  g_allocations = 0;
  // Both allocation modes, 1 and 0, must route rw_malloc(100) through the host's allocator exactly
  // once.
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode == 1 ? "pooled" : "direct");
    ASSERT_EQ(rw_engine_init_(&mine, collect, mode), 1);
    ASSERT_EQ(rw_engine_open_(&window_), 1);
    ASSERT_EQ(rw_engine_start_(0, nullptr), 1);
    const int before = g_allocations;
    void* p = rw_malloc_(100);
    EXPECT_EQ(g_allocations, before + 1);
    EXPECT_EQ(rw_free_(p), nullptr);
    EXPECT_EQ(rw_free_(nullptr), nullptr);
    rw_term_();
  }
  // A table with a null free function makes init fail.
  const RwMemoryFunctions partial = {counting_alloc, nullptr, std::realloc, counting_calloc};
  EXPECT_EQ(rw_engine_init_(&partial, collect, 1), 0);
}

}  // namespace
