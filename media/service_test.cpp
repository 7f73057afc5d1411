// The service end to end: a stand-in browser makes real shared memory and
// starts a real vidara-host, then drives it through the blocks only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "mx_player.h"
#include "platform/text.h"
#include "stand_in_browser.h"
#include "testing/temp_folder.h"
#include "testing/test_media.h"

namespace {

using stand_in::Player;
using stand_in::PlayerOptions;
using stand_in::StandInBrowser;
using stand_in::waitUntil;

std::string logPath(const std::string& what) {
  static const ::testing::TempFolder logs("vidara_service_test");
  return logs.file(what + ".log");
}

platform::SpawnOptions outputTo(const std::string& log) {
  platform::SpawnOptions o;
  o.stdout_file = log;
  o.stderr_to_stdout = true;
  o.file_mode = 0600;
  return o;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t msSince(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// A running service with a witness block at entry 0: every command the
// witness sees handled proves that the service went through a tick.
class Service : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(browser_.ok());
    PlayerOptions o;
    o.maxDimension = 64;
    witness_ = browser_.addPlayer("witness", o);
    ASSERT_NE(witness_, nullptr);
    browser_.list(0, witness_->name());
    log_ = logPath(testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(browser_.startService(VIDARA_HOST, "--cacheMaxAge=3600", log_));
  }

  void TearDown() override {
    // Ending the browser's wish (magic) ends the service with exit code 0.
    EXPECT_EQ(browser_.stopService(15000), std::optional<int>(0)) << readFile(log_);
  }

  // Returns once the service has handled `n` further commands on the witness.
  void waitTicks(int n) {
    for (int i = 0; i < n; ++i) {
      witness_->send(vidara::CMD_VOLUME);
      ASSERT_TRUE(waitUntil([&] { return witness_->commands() == 0; }, 5000)) << readFile(log_);
    }
  }

  Player* listedPlayer(int index, const std::string& suffix, PlayerOptions o = {}) {
    Player* p = browser_.addPlayer(suffix, o);
    if (p) browser_.list(index, p->name());
    return p;
  }

  static bool handled(Player* p) {
    p->send(vidara::CMD_VOLUME);
    return waitUntil([&] { return p->commands() == 0; }, 5000);
  }

  static bool headerCleared(Player* p) {
    for (std::size_t i = 0; i < vidara::kClearedOnClose; ++i)
      if (p->bytes()[i] != 0) return false;
    return true;
  }

  vidara_test::WorkFolder work_;  // the service's current folder: its media cache goes there
  StandInBrowser browser_;
  Player* witness_ = nullptr;
  std::string log_;
};

TEST_F(Service, ABlockListedBeforeItExistsIsPickedUpLater) {
  const std::string name = browser_.playerName("late");
  browser_.list(1, name);
  waitTicks(3);  // the service tried, and failed to open it, several times

  PlayerOptions o;
  o.maxDimension = 64;
  Player* late = browser_.addPlayer("late", o);
  ASSERT_NE(late, nullptr);
  EXPECT_TRUE(handled(late));
  EXPECT_NE(readFile(log_).find("\"" + name + "\" not opened (-1003)"), std::string::npos) << readFile(log_);
}

TEST_F(Service, ClearingActiveOrTheEntryClosesAndZeroesTheHeader) {
  PlayerOptions o;
  o.maxDimension = 64;
  o.caption = u"still here?";
  o.url = u"media.mp4";
  Player* a = listedPlayer(1, "a", o);
  Player* b = listedPlayer(2, "b", o);
  ASSERT_TRUE(a && b);
  for (Player* p : {a, b}) {
    std::memset(p->bytes() + vidara::kClearedOnClose, 0xAB, p->size() - vidara::kClearedOnClose);
    ASSERT_TRUE(handled(p));
  }

  a->setActive(false);
  EXPECT_TRUE(waitUntil([&] { return headerCleared(a); }, 1000));
  browser_.unlist(2);
  EXPECT_TRUE(waitUntil([&] { return headerCleared(b); }, 1000));
  for (Player* p : {a, b})
    for (std::size_t i = vidara::kClearedOnClose; i < p->size(); ++i) ASSERT_EQ(p->bytes()[i], 0xAB) << i;
}

TEST_F(Service, CommandsWaitWhileStatusIsSet) {
  Player* p = listedPlayer(1, "pending", PlayerOptions{});
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(handled(p));
  p->setStatus(1);
  p->send(vidara::CMD_OPEN | vidara::CMD_VOLUME);
  waitTicks(3);
  EXPECT_EQ(p->commands(), vidara::CMD_OPEN | vidara::CMD_VOLUME);
  EXPECT_EQ(p->width(), 0);  // not opened: nothing drawn

  p->setStatus(0);
  EXPECT_TRUE(waitUntil([&] { return p->commands() == 0; }, 1000));
  EXPECT_TRUE(waitUntil([&] { return p->width() > 0; }, 2000));  // now it opens
}

TEST_F(Service, CloseAndStopWinOverOpen) {
  const struct {
    const char* name;
    std::uint32_t commands;
    bool opens;
  } cases[] = {
      {"close-open", vidara::CMD_CLOSE | vidara::CMD_OPEN, false},
      {"stop-open", vidara::CMD_STOP | vidara::CMD_OPEN, false},
      {"open-pause-volume", vidara::CMD_OPEN | vidara::CMD_PAUSE | vidara::CMD_VOLUME, true},
      {"open-pan-resume", vidara::CMD_OPEN | vidara::CMD_PAN | vidara::CMD_RESUME, true},
  };
  std::vector<Player*> players;
  int index = 1;
  PlayerOptions o;
  std::ofstream(work_.file("junk.mp4")) << std::string(4096, 'j');
  o.url = platform::utf8_to_utf16(work_.file("junk.mp4"));  // tried for seconds before it fails: no result within the ticks
  for (const auto& c : cases) {
    players.push_back(listedPlayer(index++, c.name, o));
    ASSERT_NE(players.back(), nullptr);
  }
  for (std::size_t i = 0; i < players.size(); ++i) players[i]->send(cases[i].commands);
  for (Player* p : players) EXPECT_TRUE(waitUntil([&] { return p->commands() == 0; }, 2000));
  waitTicks(3);
  for (std::size_t i = 0; i < players.size(); ++i) {
    // An opened player draws its first status screen at once.
    EXPECT_EQ(players[i]->width() > 0, cases[i].opens) << cases[i].name;
    EXPECT_EQ(players[i]->status(), 0u) << cases[i].name;
  }
}

TEST_F(Service, AHundredSlotsAndNoHundredAndFirst) {
  PlayerOptions o;
  o.maxDimension = 64;
  std::vector<Player*> players{witness_};
  for (int i = 1; i < vidara::kMaxPlayers; ++i) {
    players.push_back(listedPlayer(i, "p" + std::to_string(i), o));
    ASSERT_NE(players.back(), nullptr);
  }
  for (Player* p : players) p->send(vidara::CMD_VOLUME);
  for (Player* p : players) ASSERT_TRUE(waitUntil([&] { return p->commands() == 0; }, 5000)) << p->name();

  // Replacing the last entry: the new name is seen while 100 slots are still
  // open, so it gets none in that tick; the old slot closes, the next tick opens it.
  Player* extra = browser_.addPlayer("extra", o);
  ASSERT_NE(extra, nullptr);
  extra->send(vidara::CMD_VOLUME);
  browser_.list(vidara::kMaxPlayers - 1, extra->name());
  EXPECT_TRUE(waitUntil([&] { return extra->commands() == 0; }, 2000));
  EXPECT_TRUE(headerCleared(players.back()));
  EXPECT_NE(readFile(log_).find("\"" + extra->name() + "\" not opened (-1001)"), std::string::npos) << readFile(log_);
}

// Status screens of a location that cannot be played, for several settings
// at once: their sizes, colours and where the texts are.
TEST_F(Service, StatusScreensHaveTheirSizesColoursAndTextPlaces) {
  constexpr std::uint32_t kText = 0x00F0E0D0;  // R D0, G E0, B F0
  constexpr std::uint32_t kBack = 0x00402010;  // R 10, G 20, B 40
  struct Case {
    const char* name;
    PlayerOptions options;
    int width, height;
    bool texts, hint;
    std::size_t bytes = 0;
  };
  auto opts = [&](int size, int maxDim, bool overlay) {
    PlayerOptions o;
    o.size = size;
    o.maxDimension = maxDim;
    o.overlay = overlay;
    o.textColour = kText;
    o.backColour = kBack;
    o.caption = u"Caption";
    o.url = u"junk.mp4";
    return o;
  };
  std::ofstream(work_.file("junk.mp4")) << std::string(4096, 'j');
  std::vector<Case> cases;
  cases.push_back({"overlay", opts(200, 256, true), 256, 200, true, true});
  cases.push_back({"swapped", opts(200, 256, true), 256, 200, true, true});
  cases.back().options.swapRedBlue = true;
  cases.push_back({"plain", opts(200, 256, false), 256, 200, false, false});
  cases.push_back({"status-only", opts(200, 256, false), 256, 200, true, false});
  cases.back().options.options = vidara::OPT_STATUS_ONLY;
  cases.push_back({"info", opts(200, 256, true), 256, 200, true, false});
  cases.back().options.info = 1;
  cases.push_back({"snap", opts(300, 2048, true), 256, 256, true, true});
  cases.back().options.snap = true;
  cases.push_back({"square", opts(100, 256, true), 128, 128, true, true});
  cases.back().options.square = true;
  cases.push_back({"wide", opts(0, 1024, true), 520, 360, true, true});  // size 0 means 360
  cases.push_back({"hold", opts(200, 256, true), 0, 0, false, false});
  cases.back().options.hold = true;
  cases.push_back({"small-block", opts(200, 256, true), 256, 200, false, false});
  cases.back().options.bytes = vidara::kPixelAreaOffset + 1000;

  std::vector<Player*> players;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    players.push_back(listedPlayer(static_cast<int>(i) + 1, cases[i].name, cases[i].options));
    ASSERT_NE(players.back(), nullptr);
  }
  Player* small = players.back();
  std::memset(small->pixels(), 0x5A, small->size() - vidara::kPixelAreaOffset);
  for (Player* p : players) p->send(vidara::CMD_OPEN);
  // A file that cannot be decoded is tried three times before it fails (about
  // 9 s, several times that under the sanitizers on a busy machine).
  for (Player* p : players)
    ASSERT_TRUE(waitUntil([&] { return p->status() != 0; }, 120000)) << p->name();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Player* p = players[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p->status(), vidara::E_FAIL);
    if (c.options.hold) {
      EXPECT_EQ(p->width(), 0);
      EXPECT_EQ(p->frameStamp(), 0u);
      continue;
    }
    ASSERT_EQ(p->width(), c.width);
    ASSERT_EQ(p->height(), c.height);
    EXPECT_EQ(p->settings().bitsPerPixel, 32u);
    EXPECT_NE(p->frameStamp(), 0u);
    if (c.options.snap) {
      EXPECT_EQ(p->settings().size, 256);  // the snapped size is written back
    }
    if (c.options.bytes) {
      for (std::size_t k = vidara::kPixelAreaOffset; k < p->size(); ++k) ASSERT_EQ(p->bytes()[k], 0x5A) << k;
      continue;
    }

    const int w = c.width, h = c.height;
    const int fh = vidara::fontHeightFor(w);
    const std::uint8_t* raw = p->pixels();
    const int red = c.options.swapRedBlue ? 0 : 2, blue = 2 - red;
    auto pixel = [&](int x, int y) { return raw + (y * w + x) * 4; };
    auto isBack = [&](int x, int y) {
      const std::uint8_t* q = pixel(x, y);
      return c.texts ? (q[blue] == 0x40 && q[1] == 0x20 && q[red] == 0x10 && q[3] == 255)
                     : (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 255);
    };
    auto isText = [&](int x, int y) { return pixel(x, y)[blue] > 0x98; };  // nearer F0 than 40
    struct Band {
      int x0 = 1 << 30, x1 = -1, count = 0;
    };
    auto band = [&](int y0, int y1) {
      Band b;
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < w; ++x)
          if (isText(x, y)) {
            b.x0 = std::min(b.x0, x);
            b.x1 = std::max(b.x1, x);
            ++b.count;
          }
      return b;
    };
    int stray = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (pixel(x, y)[3] != 255) ++stray;
        const bool inTextBand = y < fh || y >= h - fh || (y >= h / 2 - fh && y < h / 2);
        if (!inTextBand && !isBack(x, y)) ++stray;
      }
    EXPECT_EQ(stray, 0) << "pixels off the background outside the text lines, or not opaque";
    if (!c.texts) {
      EXPECT_EQ(band(0, h).count, 0);
      for (int y = 0; y < h; ++y) ASSERT_TRUE(isBack(w - 1, y)) << y;
      continue;
    }
    const Band hint = band(0, fh), caption = band(h / 2 - fh, h / 2), bottom = band(h - fh, h);
    if (c.hint) {
      EXPECT_GT(hint.count, 0);
      EXPECT_LT(hint.x0, 4);
      EXPECT_LT(hint.x1, w / 2 + 40);
    } else {
      EXPECT_EQ(hint.count, 0);
    }
    ASSERT_GT(caption.count, 0);
    EXPECT_NEAR(caption.x0, w - 1 - caption.x1, 3) << "caption centred";
    ASSERT_GT(bottom.count, 0);  // "Failed to play after 3 attempts ()"
    EXPECT_LT(bottom.x0, 4);
  }
}

// A clip through the real service: pictures of the right size and colours in
// the block, a frame stamp that moves, STATUS_DONE at the end.
TEST_F(Service, AClipPlaysIntoTheBlockAndEndsDone) {
  const std::string clip = work_.file("quarters.avi");
  ASSERT_TRUE(vidara_test::makeVideoClip(clip, 1.5, 320, 192));
  PlayerOptions o;
  o.maxDimension = 512;
  o.url = platform::utf8_to_utf16(clip);
  Player* p = listedPlayer(1, "clip", o);
  ASSERT_NE(p, nullptr);
  p->send(vidara::CMD_OPEN);
  std::set<std::uint32_t> stamps;
  int pictures = 0, wrong = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The service writes the size, then the pixels, then publishes the stamp, and
  // nothing stops the browser reading in between: a copy counts only when the
  // size held on both sides of it and the stamp moved since the size appeared
  // (no status screen under it); the next frame may still be written meanwhile.
  auto sized = [&] { return p->width() == 320 && p->height() == 192; };
  std::optional<std::uint32_t> stampWhenSized;
  while (p->status() == 0 && std::chrono::steady_clock::now() < deadline) {
    if (!sized()) {
      stampWhenSized.reset();
    } else if (!stampWhenSized) {
      stampWhenSized = p->frameStamp();
    } else if (const std::uint32_t stamp = p->frameStamp(); stamp != *stampWhenSized) {
      const auto picture = p->picture();
      ASSERT_TRUE(picture.has_value());
      if (sized()) {
        auto at = [&](int x, int y) {
          const std::uint8_t* q = picture->data() + (y * 320 + x) * 4;
          return std::array<int, 3>{q[0], q[1], q[2]};
        };
        // B, G, R: green top right, red bottom left, each with its frame's blue.
        const auto tr = at(240, 48), bl = at(80, 144);
        ++pictures;
        if (!vidara_test::near(tr, {tr[0], 255, 0}, 24) || !vidara_test::near(bl, {bl[0], 0, 255}, 24)) ++wrong;
        stamps.insert(stamp);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(p->status(), vidara::STATUS_DONE) << readFile(log_);
  EXPECT_GT(pictures, 20);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(stamps.size(), 10u);
}

// A slot plays again after a stop or a close, pictures and all; a close
// reports itself as such.
TEST_F(Service, AStoppedOrClosedPlayerPlaysAgain) {
  const std::string clip = work_.file("again.avi");
  ASSERT_TRUE(vidara_test::makeVideoClip(clip, 1.5, 160, 96));
  const struct Case {
    std::uint32_t command;
    std::uint32_t status;
  } cases[] = {{vidara::CMD_STOP, vidara::STATUS_DONE}, {vidara::CMD_CLOSE, vidara::STATUS_CLOSED}};
  int index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    PlayerOptions o;
    o.url = platform::utf8_to_utf16(clip);
    Player* p = listedPlayer(index, "again" + std::to_string(index), o);
    ++index;
    ASSERT_NE(p, nullptr);
    auto playing = [&] {
      const auto picture = p->picture();
      return p->width() == 160 && p->height() == 96 && picture && (*picture)[(24 * 160 + 120) * 4 + 1] > 200;
    };
    p->send(vidara::CMD_OPEN);
    ASSERT_TRUE(waitUntil(playing, 15000)) << readFile(log_);
    p->send(c.command);
    ASSERT_TRUE(waitUntil([&] { return p->status() != 0; }, 15000));
    EXPECT_EQ(p->status(), c.status);

    p->setStatus(0);
    std::memset(p->pixels(), 0, 160 * 96 * 4);
    p->send(vidara::CMD_OPEN);
    EXPECT_TRUE(waitUntil(playing, 15000)) << readFile(log_);  // green top-right quarter: pixels again
    ASSERT_TRUE(waitUntil([&] { return p->status() != 0; }, 15000));
    EXPECT_EQ(p->status(), vidara::STATUS_DONE);
  }
}

// POSIX shared memory can shrink under the service's mapping, as the
// browser's own handle on it shows.
void shrink(const std::string& windowsName, std::size_t bytes) {
  std::filesystem::resize_file("/dev/shm" + platform::shm_posix_name(windowsName), bytes);
}

// A block that shrinks mid-play costs that player only: with its header left
// it reports the shrink; without, the slot is dropped. The others go on.
TEST_F(Service, APlayerBlockThatShrinksMidPlayStopsOnlyThatPlayer) {
  const std::string clip = work_.file("long.avi");
  ASSERT_TRUE(vidara_test::makeVideoClip(clip, 6, 320, 192));
  const struct Case {
    const char* what;
    std::size_t bytes;
    bool headerLeft;
  } cases[] = {{"to its header", vidara::kPixelAreaOffset, true}, {"below its header", 100, false}};
  int index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerOptions o;
    o.maxDimension = 512;
    o.url = platform::utf8_to_utf16(clip);
    Player* p = listedPlayer(index, "shrinking" + std::to_string(index), o);
    ++index;
    ASSERT_NE(p, nullptr);
    p->send(vidara::CMD_OPEN);
    ASSERT_TRUE(waitUntil([&] { return p->width() == 320 && p->frameStamp() != 0; }, 15000)) << readFile(log_);
    shrink(p->name(), c.bytes);
    if (c.headerLeft) {
      EXPECT_TRUE(waitUntil([&] { return p->status() == vidara::E_BLOCK_TOO_SMALL; }, 5000)) << readFile(log_);
    }
    waitTicks(5);
    EXPECT_FALSE(browser_.service().wait(0).has_value()) << readFile(log_);
    EXPECT_NE(readFile(log_).find(c.headerLeft ? "shrank below its picture" : "shrank below its header"),
              std::string::npos)
        << readFile(log_);
  }
}

// Without a MIDI destination the player says so in its status; the libraries
// underneath print nothing on the service's standard error.
TEST(ServiceOutput, MidiWithoutAnyServerLeavesStandardErrorToTheService) {
  vidara_test::WorkFolder work;
  ASSERT_TRUE(vidara_test::writeMidiFile(work.file("song.mid"), 480, {{}, {{0, {0x90, 60, 64}}}}));
  setenv("JACK_DEFAULT_SERVER", "vidara_test_no_such_server", 1);  // the host inherits it
  StandInBrowser browser;
  ASSERT_TRUE(browser.ok());
  PlayerOptions o;
  o.maxDimension = 64;
  o.url = platform::utf8_to_utf16(work.file("song.mid"));
  Player* p = browser.addPlayer("midi", o);
  ASSERT_NE(p, nullptr);
  browser.list(0, p->name());
  const std::string log = logPath("midi_quiet");
  ASSERT_TRUE(browser.startService(VIDARA_HOST, "--cacheMaxAge=0", log));
  unsetenv("JACK_DEFAULT_SERVER");
  for (int play = 0; play < 2; ++play) {
    p->setStatus(0);
    p->send(vidara::CMD_OPEN);
    ASSERT_TRUE(waitUntil([&] { return p->status() != 0; }, 15000)) << readFile(log);
    EXPECT_EQ(p->status(), vidara::kMidiErrorStatus | 6u);
  }
  EXPECT_EQ(browser.stopService(15000), std::optional<int>(0));
  const std::string output = readFile(log);
  for (const char* noise : {"jack server", "JACK server", "Jack"}) EXPECT_EQ(output.find(noise), std::string::npos) << output;
}

TEST(ServiceShutdown, AControlBlockThatShrinksEndsTheServiceWithCodeZero) {
  vidara_test::WorkFolder work;
  StandInBrowser browser;
  ASSERT_TRUE(browser.ok());
  PlayerOptions o;
  o.maxDimension = 64;
  Player* p = browser.addPlayer("p", o);
  ASSERT_NE(p, nullptr);
  browser.list(0, p->name());
  const std::string log = logPath("control_shrinks");
  ASSERT_TRUE(browser.startService(VIDARA_HOST, "--cacheMaxAge=0", log));
  p->send(vidara::CMD_VOLUME);
  ASSERT_TRUE(waitUntil([&] { return p->commands() == 0; }, 5000)) << readFile(log);
  shrink(browser.controlName(), 100);
  const auto code = browser.service().wait(15000);
  ASSERT_TRUE(code.has_value()) << readFile(log);
  EXPECT_EQ(*code, 0) << readFile(log);
  EXPECT_FALSE(p->active());  // every player was closed on the way out
}

// Text before "--shMemName=" is not read: it makes short arguments long enough.
std::string padded(std::string argument) {
  if (argument.size() < 32) argument.insert(0, 32 - argument.size(), '.');
  return argument;
}

TEST(ServiceCommandLine, EveryFailedStartHasItsCode) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(platform::own_pid()));
  const std::string goodName = std::string("Local\\!mediaCtl!") + hex + "!";
  const std::string good = padded("--shMemName=" + goodName);

  platform::ChildProcess ended;  // a process id that no process has any more
  ASSERT_TRUE(ended.start("/bin/true", {"true"}));
  char endedHex[32];
  std::snprintf(endedHex, sizeof endedHex, "%x", static_cast<unsigned>(ended.pid()));
  ASSERT_EQ(ended.wait(10000), 0);

  enum Block { None, Good, BadMagic, Small };
  const struct {
    const char* what;
    std::vector<std::string> arguments;  // after the program
    Block block;
    int code;
  } cases[] = {
      {"three arguments", {"tessel", good}, Good, -97},
      {"empty argument 1", {"", good, "--cacheMaxAge=60"}, Good, -1},
      {"empty argument 3", {"tessel", good, ""}, Good, -1},
      {"short argument 2", {"tessel", "--shMemName=Local\\!a!", "--cacheMaxAge=60"}, Good, -2},
      {"short argument 2, badly formed", {"tessel", "--shMemName=Local\\!mediaCtl!1!x", "--cacheMaxAge=60"}, Good, -2},
      // Well formed but short: a browser with a small process id (1 always runs) gets past the length rule.
      {"short name of process 1", {"tessel", "--shMemName=Local\\!mediaCtl!1!", "--cacheMaxAge=60"}, None, -10},
      {"no --shMemName=", {"tessel", "--shMemNam=" + goodName + "padding", "--cacheMaxAge=60"}, Good, -3},
      {"nothing after it", {"tessel", "................................--shMemName=", "--cacheMaxAge=60"}, Good, -4},
      {"another pattern", {"tessel", "--shMemName=Global\\!mediaCtl!1a2b!", "--cacheMaxAge=60"}, Good, -5},
      {"process id 0", {"tessel", padded("--shMemName=Local\\!mediaCtl!0!"), "--cacheMaxAge=60"}, Good, -5},
      {"name too long", {"tessel", good + std::string(60, 'x'), "--cacheMaxAge=60"}, Good, -5},
      {"browser gone",
       {"tessel", padded(std::string("--shMemName=Local\\!mediaCtl!") + endedHex + "!"), "--cacheMaxAge=60"}, Good, -6},
      {"no --cacheMaxAge=", {"tessel", good, "--cacheAge=60"}, Good, -7},
      {"nothing after it", {"tessel", good, "--cacheMaxAge="}, Good, -8},
      {"no control block", {"tessel", good, "--cacheMaxAge=60"}, None, -10},
      {"magic 6805", {"tessel", good, "--cacheMaxAge=60"}, BadMagic, -11},
      {"block too small", {"tessel", good, "--cacheMaxAge=60"}, Small, -11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SharedMemory control;
    if (c.block != None) {
      ASSERT_TRUE(control.create(goodName, c.block == Small ? 100 : sizeof(vidara::MediaControlBlock)));
      *static_cast<std::int32_t*>(control.data()) = c.block == BadMagic ? 6805 : vidara::MEDIA_CONTROL_MAGIC;
    }
    std::vector<std::string> argv{VIDARA_HOST};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    platform::ChildProcess host;
    const std::string log = logPath("command_line");
    ASSERT_TRUE(host.start(VIDARA_HOST, argv, outputTo(log)));
    const auto code = host.wait(10000);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.code & 0xFF) << readFile(log);
    EXPECT_NE(readFile(log).find("(" + std::to_string(c.code) + ")"), std::string::npos) << readFile(log);
  }
}

// The browser's end ends the service: within a tick and the drain, exit code 0.
TEST(ServiceShutdown, TheBrowserEndingEndsTheServiceWithCodeZero) {
  for (bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "with an opened player" : "with players never opened");
    platform::ChildProcess tessel;
    ASSERT_TRUE(tessel.start("/bin/sleep", {"sleep", "60"}));
    StandInBrowser browser(tessel.pid());
    ASSERT_TRUE(browser.ok());
    PlayerOptions o;
    o.url = u"no-such-media.mp4";
    Player* a = browser.addPlayer("a", o);
    Player* b = browser.addPlayer("b", o);
    ASSERT_TRUE(a && b);
    browser.list(0, a->name());
    browser.list(1, b->name());
    const std::string log = logPath(opened ? "shutdown_opened" : "shutdown_unopened");
    ASSERT_TRUE(browser.startService(VIDARA_HOST, "--cacheMaxAge=0", log));
    a->send(opened ? vidara::CMD_OPEN : vidara::CMD_VOLUME);
    b->send(vidara::CMD_VOLUME);
    ASSERT_TRUE(waitUntil([&] { return a->commands() == 0 && b->commands() == 0; }, 5000)) << readFile(log);
    if (opened) {
      ASSERT_TRUE(waitUntil([&] { return a->width() > 0; }, 5000));
    }

    const auto start = std::chrono::steady_clock::now();
    tessel.kill();
    const auto code = browser.service().wait(15000);
    const std::uint32_t took = msSince(start);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << readFile(log);
    EXPECT_TRUE(a->bytes()[0] == 0 && b->bytes()[0] == 0);  // closed on the way out
    // An opened player is freed a second after it finished; players never
    // opened are freed at once instead of holding the drain for 6 s.
    if (opened) {
      EXPECT_GE(took, 1000u);
      EXPECT_LT(took, 4000u);
    } else {
      EXPECT_LT(took, 3000u);
    }
  }
}

}  // namespace
