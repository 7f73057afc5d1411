// libFramix.so loaded by path as the browser loads it, with "Framix.ini"
// beside it: the exports, their results, and the dialog exports under a
// virtual display.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framegrab/testing/fixtures.h"
#include "testing/temp_folder.h"
#include "framegrab/testing/media_probe.h"
#include "testing/loaded_library.h"

namespace {

struct Framix {
  ::testing::LoadedLibrary library{FRAMIX_LIBRARY, {.keep_mapped = true}};  // its threads outlive the tests
  double (*GetVersion)() = nullptr;
  std::int32_t (*ConfigDialog)(void*) = nullptr;
  std::int32_t (*IsDialogOpen)(std::int32_t) = nullptr;
  std::int32_t (*DialogClose)() = nullptr;
  std::int32_t (*Start)() = nullptr;
  std::int32_t (*Stop)() = nullptr;
  std::int32_t (*Image)(const void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) = nullptr;
  std::uint32_t (*GetWidth)() = nullptr;
  std::uint32_t (*GetHeight)() = nullptr;
  std::uint32_t (*GetDepth)() = nullptr;
  std::uint32_t (*GetFrameTimeMS)() = nullptr;

  Framix() {
    if (!library.loaded()) return;
    library.bind(GetVersion, "FramixGetVersion");
    library.bind(ConfigDialog, "FramixConfigDialog");
    library.bind(IsDialogOpen, "FramixIsDialogOpen");
    library.bind(DialogClose, "FramixDialogClose");
    library.bind(Start, "FramixStart");
    library.bind(Stop, "FramixStop");
    library.bind(Image, "FramixImage");
    library.bind(GetWidth, "FramixGetWidth");
    library.bind(GetHeight, "FramixGetHeight");
    library.bind(GetDepth, "FramixGetDepth");
    library.bind(GetFrameTimeMS, "FramixGetFrameTimeMS");
  }
};

// A function-local static, so the library is loaded and bound once on first use and shared by
// every test. The library's single recording therefore carries over between tests unless TearDown
// stops it.
Framix& lib() {
  static Framix f;
  return f;
}

// The settings file sits in the library's own folder, the place these tests expect a start to read
// it from.
std::string ini_path() { return (std::filesystem::path(FRAMIX_LIBRARY).parent_path() / "Framix.ini").string(); }

struct LibraryFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(lib().library.complete()) << lib().library.problems();
    // Removing the file means each test starts with no output enabled unless it writes settings of
    // its own.
    std::filesystem::remove(ini_path());
  }
  void TearDown() override {
    // Ends any recording a failed assertion left running; the answer is ignored because it is -1
    // when there is none.
    lib().Stop();
    std::filesystem::remove(ini_path());
  }
  // Binary mode keeps the "\n" line ends exactly as written.
  void settings(const std::string& text) { std::ofstream(ini_path(), std::ios::binary) << text; }
};

TEST_F(LibraryFixture, VersionAndOnlyTheExportsAreVisible) {
  EXPECT_DOUBLE_EQ(lib().GetVersion(), 1.5);
  EXPECT_EQ(lib().library.symbol("_ZN6framix9CwmWriter5startERKNS_7CConfigE"), nullptr);
}

TEST_F(LibraryFixture, NothingEnabled) {
  std::uint8_t px[4 * 4 * 3] = {};
  // With no writer at all, the export answers the not-started code.
  EXPECT_EQ(lib().Image(px, 4, 4, 24, 0), -1);  // before any start
  EXPECT_EQ(lib().Stop(), -1);
  // With nothing enabled the start answers kNoOutputEnabled. FramixStart keeps that writer and
  // counts it as an existing, empty recording, so the getters answer 0, frames get the writer's
  // not-started answer, and one Stop answers 0.
  EXPECT_EQ(lib().Start(), 19925692);
  EXPECT_EQ(lib().GetWidth(), 0u);
  EXPECT_EQ(lib().GetDepth(), 0u);
  EXPECT_EQ(lib().Image(px, 4, 4, 24, 0), -1);
  EXPECT_EQ(lib().Stop(), 0);
  EXPECT_EQ(lib().Stop(), -1);
}

TEST_F(LibraryFixture, SharedMemoryOnly) {
  settings("[SharedMem]\nEnable=1\nID=3\n[Codec]\nQuality=4\nResolution=7\n");
  ASSERT_EQ(lib().Start(), 0);
  EXPECT_EQ(lib().GetWidth(), 1280u);
  EXPECT_EQ(lib().GetHeight(), 720u);
  EXPECT_EQ(lib().GetDepth(), 32u);
  EXPECT_EQ(lib().GetFrameTimeMS(), 33u);
  std::uint8_t px[4 * 4 * 4] = {};
  // A depth of 16 bits is refused with the bad-arguments answer while 32 is accepted.
  EXPECT_EQ(lib().Image(px, 4, 4, 16, 0), -2);
  EXPECT_EQ(lib().Image(px, 4, 4, 32, 0), 0);
  EXPECT_EQ(lib().Image(px, 4, 4, 32, 0), 0);
  // Starting again ends the running recording first.
  EXPECT_EQ(lib().Start(), 0);
  EXPECT_EQ(lib().Image(px, 4, 4, 32, 0), 0);
  EXPECT_EQ(lib().Stop(), 0);
  EXPECT_EQ(lib().Stop(), -1);
}

// Getters and starts called on another thread hold the lock for moments: a
// frame call that meets it is dropped, never told the recording is gone.
TEST_F(LibraryFixture, AFrameDuringAGetterOrAStartIsNeverToldNotStarted) {
  // The getter case runs ten times as many frames as the start case, since each start holds the
  // lock far longer than a getter.
  struct Case {
    const char* what;
    void (*other_thread)();
    int frames;
  };
  const Case kCases[] = {
      {"getter", [] { (void)lib().GetWidth(); }, 200000},
      {"start", [] { (void)lib().Start(); }, 20000},
  };
  settings("[SharedMem]\nEnable=1\nID=4\n");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(lib().Start(), 0);
    std::atomic<bool> done{false};
    std::thread other([&] {
      while (!done) c.other_thread();
    });
    std::uint8_t px[4 * 4 * 4] = {};
    int not_started = 0;
    // Only the not-started answer counts. A busy answer while the other thread holds the lock is
    // the expected outcome: during a start g_exists stays true even while the writer is being
    // replaced.
    for (int i = 0; i < c.frames; ++i) not_started += lib().Image(px, 4, 4, 32, 0) == -1;
    done = true;
    other.join();
    EXPECT_EQ(not_started, 0);
    EXPECT_EQ(lib().Stop(), 0);
  }
}

TEST_F(LibraryFixture, RecordsAFile) {
  ::testing::TempFolder dir;
  const std::string file = dir.file("lib.wmv");
  settings("[Save]\nEnable=1\nFile=" + file + "\n[Audio]\nNoAudio=1\n");
  ASSERT_EQ(lib().Start(), 0);
  EXPECT_EQ(lib().GetWidth(), 640u);
  EXPECT_EQ(lib().GetHeight(), 360u);
  EXPECT_EQ(lib().GetDepth(), 24u);
  EXPECT_EQ(lib().GetFrameTimeMS(), 50u);
  const auto px = framix::testing::solid(640, 360, 24, 0, 128, 255);
  int accepted = 0;
  // Forty frames 50 ms apart is about two seconds. Needing only more than ten accepted leaves room
  // for frames dropped while the writer is busy.
  for (int i = 0; i < 40; ++i) {
    accepted += lib().Image(px.data(), 640, 360, 24, 0) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(accepted, 10);
  EXPECT_EQ(lib().Stop(), 0);
  const auto media = framix::testing::probe_media(file, 100);
  ASSERT_TRUE(media.opened);
  // Two streams are expected even though NoAudio is set.
  ASSERT_EQ(media.streams.size(), 2u);
  ASSERT_FALSE(media.pictures.empty());
  EXPECT_LT(framix::testing::colour_distance(media.pictures.back(), 640, 10, 10, 0, 128, 255), 24);
}

// Polls every 10 ms for ms / 10 rounds, then checks once more. With the default 3000 that is 300
// polls, about three seconds.
bool wait_until(const std::function<bool()>& done, int ms = 3000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(LibraryFixture, DialogModelessModalAndTheHostWindowGoingAway) {
  // The dialog needs an X display; headless runs skip the test rather than fail it.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* host = SDL_CreateWindow("tessel", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
  ASSERT_NE(host, nullptr);

  EXPECT_EQ(lib().IsDialogOpen(0), 0);
  EXPECT_EQ(lib().ConfigDialog(host), 0);
  EXPECT_EQ(lib().IsDialogOpen(1), 1);  // flashes
  // A second open while the dialog is showing answers 0 and does nothing more.
  EXPECT_EQ(lib().ConfigDialog(host), 0);  // already open: nothing happens
  EXPECT_EQ(lib().DialogClose(), 0);
  // Closing returns before the dialog is gone, so the test polls for it.
  EXPECT_TRUE(wait_until([] { return lib().IsDialogOpen(0) == 0; }));

  std::int32_t modal_result = 99;
  // The modal call blocks its own thread until the dialog ends. The argument is the
  // kFramixModalDialog value written out as a number.
  std::thread modal([&] { modal_result = lib().ConfigDialog(reinterpret_cast<void*>(std::uintptr_t{0xD0110DA1})); });
  EXPECT_TRUE(wait_until([] { return lib().IsDialogOpen(0) == 1; }));
  EXPECT_EQ(modal_result, 99);  // still running
  EXPECT_EQ(lib().DialogClose(), 0);
  modal.join();
  // Closing from outside, with neither OK nor Cancel, makes the modal call answer -1.
  EXPECT_EQ(modal_result, -1);  // closed without OK or Cancel
  EXPECT_FALSE(std::filesystem::exists(ini_path()));  // nothing saved

  EXPECT_EQ(lib().ConfigDialog(host), 0);
  SDL_DestroyWindow(host);
  // Destroying the host window is enough to close a modeless dialog.
  EXPECT_TRUE(wait_until([] { return lib().IsDialogOpen(0) == 0; }));
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
