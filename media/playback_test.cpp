// Playing real media through libVLC in-process: clips made by the test, a
// player block in ordinary memory, and what arrives in its pixel area, its
// status word and the sound output; streams from a loopback HTTP server into
// the media cache.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <optional>
#include <set>

#include "media_cache.h"
#include "platform/audio.h"
#include "platform/text.h"
#include "testing/http_server.h"
#include "playback.h"
#include "testing/test_media.h"

namespace {

namespace fs = std::filesystem;
using vidara_test::TestBlock;
using vidara_test::WorkFolder;

// For conditions only: on a busy machine under the sanitizers playback starts seconds late.
constexpr std::uint32_t kDeadlineMs = 60000;

class Playback : public testing::Test {
 protected:
  WorkFolder work_;
};

TEST_F(Playback, AVideoClipDeliversItsPicturesAndEndsDone) {
  const std::string clip = work_.file("quarters.avi");
  ASSERT_TRUE(vidara_test::makeVideoClip(clip, 1.5, 320, 192));
  TestBlock block;
  ASSERT_EQ(block.open(clip), 0u);
  std::set<std::uint32_t> stamps;
  int pictures = 0, wrong = 0, maxBlue = 0;
  // The size is written before the pixels and the stamp after them: look only
  // once a picture was published after the size was seen.
  std::optional<std::uint32_t> stampWhenSized;
  auto check = [&] {
    if (!(block.player.videoFrames && block.width() == 320 && block.height() == 192)) {
      stampWhenSized.reset();
      return;
    }
    const std::uint32_t stamp = block.player.frameStamp();
    if (!stampWhenSized) stampWhenSized = stamp;
    if (stamp == *stampWhenSized) return;
    ++pictures;
    const auto tl = block.pixel(80, 48), tr = block.pixel(240, 48), bl = block.pixel(80, 144), br = block.pixel(240, 144);
    // B, G, R: yellow, green, red, black, each with the frame's blue. The test
    // reads while the service may be writing the next frame, so each pixel is
    // held to its own blue; green and red carry the channel order.
    maxBlue = std::max(maxBlue, static_cast<int>(tl[0]));
    if (!vidara_test::near(tl, {tl[0], 255, 255}, 24) || !vidara_test::near(tr, {tr[0], 255, 0}, 24) ||
        !vidara_test::near(bl, {bl[0], 0, 255}, 24) || !vidara_test::near(br, {br[0], 0, 0}, 24))
      ++wrong;
    stamps.insert(block.player.frameStamp());
  };
  ASSERT_TRUE(block.waitForStatus(kDeadlineMs, check));
  EXPECT_EQ(block.status(), vidara::STATUS_DONE);
  EXPECT_GT(pictures, 20);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(maxBlue, 150);        // the last frames were shown
  EXPECT_GT(stamps.size(), 10u);  // the stamp moved with the pictures
}

// libVLC reports "playing" and then the end for media it cannot decode: a
// medium that never gave a picture or a sound is a failed attempt, not done.
TEST_F(Playback, MediaThatNeverDeliversAnythingFailsAfterThreeAttempts) {
  const std::string noise = work_.file("noise.mp4");
  {
    std::string bytes(300 * 1024, '\0');
    std::uint32_t x = 12345;
    for (char& b : bytes) b = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    std::ofstream(noise, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Without fast start the index box comes last: cut there, the file has no index.
  const std::string whole = work_.file("whole.mp4"), noIndex = work_.file("no_index.mp4");
  ASSERT_TRUE(vidara_test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x192:rate=25:duration=2", "-pix_fmt",
                                   "yuv420p", "-c:v", "mpeg4"},
                                  whole));
  const std::string bytes = vidara_test::readFile(whole);
  const std::size_t index = bytes.rfind("moov");
  ASSERT_NE(index, std::string::npos);
  ASSERT_GT(index, bytes.size() / 2);
  std::ofstream(noIndex, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(index - 4));

  for (const std::string& location : {noise, noIndex}) {
    SCOPED_TRACE(location);
    TestBlock block;
    ASSERT_EQ(block.open(location), 0u);
    std::vector<std::u16string> texts;
    ASSERT_TRUE(block.waitForStatus(kDeadlineMs, [&] {
      std::u16string text = block.player.currentStatusText();
      if (texts.empty() || texts.back() != text) texts.push_back(std::move(text));
    }));
    EXPECT_EQ(block.status(), vidara::E_FAIL);
    EXPECT_FALSE(block.player.videoFrames);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().rfind(u"Failed to play after 3 attempts", 0), 0u);
  }
}

TEST_F(Playback, RepeatCountPlaysTheClipThatManyTimes) {
  const std::string clip = work_.file("ramp.avi");
  ASSERT_TRUE(vidara_test::makeVideoClip(clip, 1.0, 160, 96));
  const struct {
    std::int32_t repeatCount;
    int plays;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}};
  for (const auto& c : cases) {
    TestBlock block;
    block.settings().repeatCount = c.repeatCount;
    ASSERT_EQ(block.open(clip), 0u);
    // Every play starts with a dark frame and brightens: a play is a rise after a fall.
    int plays = 0, last = 255;
    auto check = [&] {
      if (!block.player.videoFrames || block.width() != 160) return;
      const int blue = block.pixel(40, 24)[0];
      if (blue < 40 && last > 90) ++plays;
      if (blue < 40 || blue > 90) last = blue;
    };
    ASSERT_TRUE(block.waitForStatus(kDeadlineMs, check)) << c.repeatCount;
    EXPECT_EQ(block.status(), vidara::STATUS_DONE) << c.repeatCount;
    EXPECT_EQ(plays, c.plays) << c.repeatCount;
  }
}

TEST_F(Playback, APlaylistPlaysItsItemsInTurn) {
  const std::string clip = work_.file("ramp.avi");
  ASSERT_TRUE(vidara_test::makeVideoClip(clip, 1.0, 160, 96));
  std::ofstream(work_.file("list.m3u")) << "#EXTM3U\n" << clip << "\n" << clip << "\n";
  TestBlock block;
  ASSERT_EQ(block.open(work_.file("list.m3u")), 0u);
  int plays = 0, last = 255;
  ASSERT_TRUE(block.waitForStatus(kDeadlineMs, [&] {
    if (!block.player.videoFrames || block.width() != 160) return;
    const int blue = block.pixel(40, 24)[0];
    if (blue < 40 && last > 90) ++plays;
    if (blue < 40 || blue > 90) last = blue;
  }));
  EXPECT_EQ(block.status(), vidara::STATUS_DONE);
  EXPECT_EQ(plays, 2);
}

// libVLC shows the paused picture again and again: the browser must see
// nothing new while paused, and with the overlay the "Paused" screen stays.
TEST_F(Playback, PauseHoldsThePictureAndResumeGoesOn) {
  const std::string clip = work_.file("ramp.avi");
  ASSERT_TRUE(vidara_test::makeVideoClip(clip, 3, 160, 96));
  for (const bool overlay : {false, true}) {
    SCOPED_TRACE(overlay ? "overlay" : "no overlay");
    TestBlock block;
    block.settings().overlay = overlay;
    ASSERT_EQ(block.open(clip), 0u);
    auto blue = [&] { return block.player.videoFrames && block.width() == 160 ? block.pixel(40, 24)[0] : -1; };
    ASSERT_TRUE(vidara_test::waitUntilTrue([&] { return blue() > 30; }, kDeadlineMs));
    const int held = blue();  // a frame or two before the pause takes hold
    block.player.pause();
    ASSERT_TRUE(vidara_test::waitUntilTrue([&] { return block.player.currentStatusText() == u"Paused"; }, kDeadlineMs));
    // The "Paused" screen (512 x 360) over the picture, scaled up.
    EXPECT_EQ(block.width(), 512);
    const auto shown = block.pixel(128, 90);  // the yellow quarter, not the back colour
    EXPECT_TRUE(vidara_test::near(shown, {shown[0], 255, 255}, 24)) << shown[0] << " " << shown[1] << " " << shown[2];
    const std::uint32_t stamp = block.player.frameStamp();
    EXPECT_FALSE(vidara_test::waitUntilTrue([&] { return block.player.frameStamp() != stamp || block.width() != 512; },
                                            1500))
        << "something new while paused";
    block.player.resume();
    EXPECT_TRUE(vidara_test::waitUntilTrue([&] { return blue() > held + 20; }, kDeadlineMs));
    ASSERT_TRUE(block.waitForStatus(kDeadlineMs));
    EXPECT_EQ(block.status(), vidara::STATUS_DONE);
  }
}

// The sound output's test tap: the peaks of each block the device took.
class SoundPeaks {
 public:
  SoundPeaks() {
    platform::sound_set_test_tap([this](const std::int16_t* s, std::size_t frames) {
      int left = 0, right = 0;
      for (std::size_t i = 0; i < frames; ++i) {
        left = std::max(left, std::abs(static_cast<int>(s[2 * i])));
        right = std::max(right, std::abs(static_cast<int>(s[2 * i + 1])));
      }
      std::lock_guard lock(mutex_);
      peaks_.emplace_back(left, right);
      arrived_.notify_all();
    });
  }
  ~SoundPeaks() { platform::sound_set_test_tap({}); }
  // The blocks taken since the last call, once there are at least `count`.
  std::vector<std::pair<int, int>> take(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] { return peaks_.size() >= count; });
    return std::exchange(peaks_, {});
  }
  // Waits until a block carries sound.
  bool heard() {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] {
      return std::any_of(peaks_.begin(), peaks_.end(), [](const auto& p) { return p.first > 200 || p.second > 200; });
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<int, int>> peaks_;
};

// The bottom line names the media: its own title, else the caption's first line.
TEST_F(Playback, TheTitleComesFromTheMediaElseFromTheCaption) {
  const std::string tagged = work_.file("tagged.mp3"), plain = work_.file("plain song.mp3");
  for (const std::string* path : {&tagged, &plain}) {
    std::vector<std::string> arguments{"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame"};
    if (path == &tagged) arguments.insert(arguments.end(), {"-metadata", "title=Song Title Tag"});
    ASSERT_TRUE(vidara_test::ffmpeg(arguments, *path));
  }
  const struct Case {
    const std::string& path;
    const char16_t* title;
  } cases[] = {{tagged, u"Song Title Tag"}, {plain, u"Caption line"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TestBlock block;
    const std::u16string caption = u"Caption line\r\nsecond line";
    std::copy(caption.begin(), caption.end(), block.settings().caption);
    ASSERT_EQ(block.open(c.path), 0u);
    std::set<std::u16string> titles;
    ASSERT_TRUE(block.waitForStatus(kDeadlineMs, [&] {
      if (block.player.playing) titles.insert(block.player.currentTitle());
    }));
    EXPECT_EQ(block.status(), vidara::STATUS_DONE);
    EXPECT_TRUE(titles.count(c.title)) << titles.size();
  }
}

TEST_F(Playback, TheSoundReachesTheOutputWithTheVolumeAndPan) {
  const std::string tone = work_.file("tone.wav");
  constexpr int kAmplitude = 20000;
  ASSERT_TRUE(vidara_test::writeToneWav(tone, 6, 1000, kAmplitude));
  SoundPeaks peaks;
  TestBlock block;
  block.settings().volume = -600;  // x 0.501
  ASSERT_EQ(block.open(tone), 0u);
  ASSERT_TRUE(vidara_test::waitUntilTrue([&] { return block.player.context.load() != nullptr; }, kDeadlineMs));
  block.player.setPan(1000);  // the left side a further x 0.316

  // Blocks of 1024 frames (23 ms) counted after each change, the device's own
  // pace, whatever the machine's load; those mixed before a change went first.
  constexpr std::size_t kBlocks = 20, kInFlight = 2;
  ASSERT_TRUE(peaks.heard());
  peaks.take(0);
  auto loud = peaks.take(kBlocks);
  block.player.setVolume(-2000);  // x 0.1
  peaks.take(kInFlight);
  auto quiet = peaks.take(kBlocks);
  block.player.setVolume(-6001);  // below -6000 is silence
  peaks.take(kInFlight);
  auto silent = peaks.take(kBlocks);
  ASSERT_TRUE(block.waitForStatus(kDeadlineMs));
  EXPECT_EQ(block.status(), vidara::STATUS_DONE);

  auto expectPeaks = [](std::vector<std::pair<int, int>> blocks, double left, double right, const char* what) {
    ASSERT_GT(blocks.size(), 10u) << what;
    // The first blocks may predate the change; look at the later ones.
    blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() / 2));
    for (const auto& [l, r] : blocks) {
      EXPECT_NEAR(l, left, left * 0.03 + 2) << what;
      EXPECT_NEAR(r, right, right * 0.03 + 2) << what;
    }
  };
  expectPeaks(loud, kAmplitude * 0.501 * 0.316, kAmplitude * 0.501, "volume -600, pan 1000");
  expectPeaks(quiet, kAmplitude * 0.1 * 0.316, kAmplitude * 0.1, "volume -2000, pan 1000");
  expectPeaks(silent, 0, 0, "volume -6001");
}

// A loopback server with one clip, and the cache file it should end up in.
class Streaming : public Playback {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.running()); }
  std::string cachePath(const std::string& url, const std::string& extension) {
    return (fs::current_path() / "cache/vlc" / (vidara::md5Hex(url) + extension)).string();
  }
  std::uint32_t play(const std::string& url, std::int32_t maxAge = 3600) {
    TestBlock block;
    block.player.setCacheMaxAge(maxAge);
    if (block.open(url) != 0 || !block.waitForStatus(kDeadlineMs)) return 0;
    return block.status();
  }
  const ::testing::HttpServer server_;
};

TEST_F(Streaming, AStreamIsRecordedIntoTheCacheAndLaterPlayedFromIt) {
  for (const std::string extension : {".mp3", ".wav"}) {
    SCOPED_TRACE(extension);
    const std::string source = work_.file("source" + extension);
    ASSERT_TRUE(extension == ".mp3" ? vidara_test::makeMp3(source, 1.5, 440)
                                    : vidara_test::writeToneWav(source, 1.5, 440, 8000));
    const std::string path = "/files/song" + extension;
    server_.serve("song" + extension, vidara_test::readFile(source));
    const std::string url = server_.url(path);
    const std::string cached = cachePath(url, extension);

    EXPECT_EQ(play(url), vidara::STATUS_DONE);
    const int fetched = server_.requests(path);
    EXPECT_GE(fetched, 1);
    ASSERT_TRUE(fs::exists(cached));
    EXPECT_GT(fs::file_size(cached), vidara::kMinCacheFileBytes);

    EXPECT_EQ(play(url), vidara::STATUS_DONE);
    EXPECT_EQ(server_.requests(path), fetched) << "the second play comes from the file";

    // Older than the cache age: deleted when looked up, fetched and recorded again.
    fs::last_write_time(cached, fs::file_time_type::clock::now() - std::chrono::hours(2));
    EXPECT_EQ(play(url, 3600), vidara::STATUS_DONE);
    EXPECT_GT(server_.requests(path), fetched);
    ASSERT_TRUE(fs::exists(cached));
    EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(cached), std::chrono::minutes(1));
  }
}

TEST_F(Streaming, ACacheFileOfExactly1024BytesIsPlayedOnceAndDeleted) {
  // At 8 kbit/s the 1024 bytes hold about a second of sound: something plays.
  const std::string source = work_.file("source.mp3");
  ASSERT_TRUE(vidara_test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "1", "-ar", "8000",
                                   "-b:a", "8k", "-write_xing", "0", "-id3v2_version", "0"},
                                  source));
  const std::string url = server_.url("/files/tiny.mp3");  // not served: only the cache can play it
  const std::string cached = cachePath(url, ".mp3");
  vidara::makeCacheFolders();
  const std::string bytes = vidara_test::readFile(source).substr(0, 1024);
  std::ofstream(cached, std::ios::binary).write(bytes.data(), 1024);

  EXPECT_EQ(play(url), vidara::STATUS_DONE);
  EXPECT_EQ(server_.requests("/files/tiny.mp3"), 0);
  EXPECT_FALSE(fs::exists(cached));
}

// A close is neither success nor failure, whatever the player was doing.
TEST_F(Streaming, ACloseEndsWithTheClosedStatus) {
  const struct Case {
    const char* what;
    std::string location;
    std::u16string during;  // the status text to close in
  } cases[] = {
      {"connecting", server_.url("/hang/20"), u"Connecting..."},
      {"downloading MIDI", server_.url("/hang/20?file=.mid"), u"Downloading..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBlock block;
    block.settings().overlay = 1;
    ASSERT_EQ(block.open(c.location), 0u);
    ASSERT_TRUE(vidara_test::waitUntilTrue([&] { return block.player.currentStatusText() == c.during; }, 10000))
        << platform::utf16_to_utf8(block.player.currentStatusText());
    EXPECT_EQ(block.player.close(), 0u);
    EXPECT_EQ(block.status(), vidara::STATUS_CLOSED);
  }
}

// The reason comes from libVLC's own threads: the text names it.
TEST_F(Streaming, AStreamThatNeverStartsFailsAfterThreeAttemptsWithItsReason) {
  for (const char* path : {"/drop/live.mp4", "/status/404"}) {  // closed at once; not found
    SCOPED_TRACE(path);
    TestBlock block;
    ASSERT_EQ(block.open(server_.url(path)), 0u);
    std::vector<std::u16string> texts;
    ASSERT_TRUE(block.waitForStatus(kDeadlineMs, [&] {
      std::u16string text = block.player.currentStatusText();
      if (texts.empty() || texts.back() != text) texts.push_back(std::move(text));
    }));
    EXPECT_EQ(block.status(), vidara::E_FAIL);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), u"Idle/Closed, will try again..."), 2);
    const std::u16string head = u"Failed to play after 3 attempts (";
    ASSERT_EQ(texts.back().rfind(head, 0), 0u) << platform::utf16_to_utf8(texts.back());
    EXPECT_GT(texts.back().size(), head.size() + 1) << "no reason given";
  }
}

TEST_F(Playback, AMissingLocalFileFailsAtOnce) {
  TestBlock block;
  ASSERT_EQ(block.open(work_.file("missing.mp4")), 0u);
  std::set<std::u16string> texts;
  ASSERT_TRUE(block.waitForStatus(kDeadlineMs, [&] { texts.insert(block.player.currentStatusText()); }));
  EXPECT_EQ(block.status(), vidara::E_FAIL);
  EXPECT_EQ(block.player.currentStatusText(), u"VLC: Failed to play (no such file)");
  EXPECT_EQ(texts.count(u"Idle/Closed, will try again..."), 0u);
}

}  // namespace
