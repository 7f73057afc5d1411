// Recordings end to end: frames in, a Windows Media file out, read back with
// FFmpeg; frame intake rules; shared memory seen from another process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "framegrab/testing/fixtures.h"
#include "testing/temp_folder.h"
#include "framegrab/testing/media_probe.h"
#include "framegrab/wm_writer.h"
#include "platform/process.h"
#include "platform/shm.h"

namespace framix {
namespace {

using testing::colour_distance;
using testing::probe_media;
using ::testing::TempFolder;
using testing::platform_path;
using testing::solid;

CConfig settings(const TempFolder& dir) {
  CConfig c(dir.file("Framix.ini"));
  return c;
}

// Hands frames to the writer at the frame time, as a host would. A busy
// machine can keep the writer's thread on the previous frame past the frame
// time; the host then offers the frame again, so every one of them arrives.
void feed(CwmWriter& w, int count, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
          unsigned width, unsigned height, unsigned bits, std::uint32_t flags = 0) {
  for (int i = 0; i < count; ++i) {
    const auto& px = i < count / 2 ? a : b;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (w.image(px.data(), width, height, bits, flags) != kAccepted) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "frame " << i << " never accepted";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(w.frame_ms()));
  }
}

TEST(Recording, FileHoldsWmv2AndWmav2WithAttributesAndThePictures) {
  TempFolder dir;
  CConfig c = settings(dir);
  c.save_enabled = true;
  c.file = platform_path(dir.file("clip.wmv"));
  c.title = u"Opening night";
  c.copyright = u"(c) Tessel";
  c.genre = u"Show";
  c.description = u"A test recording";
  CwmWriter w;
  w.start_delay_ms = 0;
  ASSERT_EQ(w.start(c), 0);
  EXPECT_EQ(w.width(), 640u);
  EXPECT_EQ(w.height(), 360u);
  EXPECT_EQ(w.depth(), 24u);
  EXPECT_EQ(w.frame_ms(), 50u);
  const auto red = solid(640, 360, 24, 0, 0, 255);
  const auto green = solid(640, 360, 24, 0, 255, 0);
  feed(w, 40, red, green, 640, 360, 24);
  w.stop();

  const auto media = probe_media(dir.file("clip.wmv"), 1000);
  ASSERT_TRUE(media.opened);
  ASSERT_EQ(media.streams.size(), 2u);
  EXPECT_EQ(media.streams[0].type, "audio");
  EXPECT_EQ(media.streams[0].codec, "wmav2");
  EXPECT_EQ(media.streams[0].sample_rate, 44100);
  EXPECT_EQ(media.streams[0].channels, 2);
  EXPECT_EQ(media.streams[1].type, "video");
  EXPECT_EQ(media.streams[1].codec, "wmv2");
  EXPECT_EQ(media.streams[1].width, 640);
  EXPECT_EQ(media.streams[1].height, 360);
  EXPECT_NEAR(media.streams[1].frame_rate, 20.0, 0.01);
  EXPECT_GT(media.audio_frames, 0);

  EXPECT_EQ(media.tags.at("title"), "Opening night");
  EXPECT_EQ(media.tags.at("copyright"), "(c) Tessel");
  EXPECT_EQ(media.tags.at("genre"), "Show");
  EXPECT_EQ(media.tags.at("comment"), "A test recording");
  EXPECT_EQ(media.tags.at("WM/ToolName"), "Framix");
  EXPECT_EQ(media.tags.at("WM/VideoWidth"), "640");
  EXPECT_EQ(media.tags.at("WM/VideoHeight"), "360");
  EXPECT_EQ(media.tags.at("Broadcast"), "1");
  EXPECT_TRUE(media.tags.count("WM/Codec"));

  ASSERT_GE(media.pictures.size(), 10u);
  EXPECT_LT(colour_distance(media.pictures[2], 640, 320, 180, 0, 0, 255), 24);
  EXPECT_LT(colour_distance(media.pictures.back(), 640, 100, 50, 0, 255, 0), 24);
}

TEST(Recording, WithoutSoundTheAudioStreamCarriesSilence) {
  TempFolder dir;
  CConfig c = settings(dir);
  c.save_enabled = true;
  c.file = platform_path(dir.file("quiet.wmv"));
  c.no_audio = true;
  c.quality = 0;     // Low: 67 ms
  c.resolution = 0;  // 240p
  c.aspect_ratio = 0;
  CwmWriter w;
  w.start_delay_ms = 0;
  ASSERT_EQ(w.start(c), 0);
  EXPECT_EQ(w.width(), 320u);
  EXPECT_EQ(w.frame_ms(), 67u);
  const auto grey = solid(320, 240, 24, 128, 128, 128);
  feed(w, 36, grey, grey, 320, 240, 24);
  w.stop();
  const auto media = probe_media(dir.file("quiet.wmv"), 1000);
  ASSERT_EQ(media.streams.size(), 2u);
  EXPECT_EQ(media.streams[0].codec, "wmav2");
  EXPECT_EQ(media.streams[0].channels, 1);
  EXPECT_GT(media.audio_frames, 0);
  EXPECT_LT(media.audio_peak, 0.05f);
}

TEST(Recording, ScaledSwappedMirroredFramesReachTheFile) {
  TempFolder dir;
  CConfig c = settings(dir);
  c.save_enabled = true;
  c.file = platform_path(dir.file("scaled.wmv"));
  CwmWriter w;
  w.start_delay_ms = 0;
  ASSERT_EQ(w.start(c), 0);
  // 1280 x 720, R, G, B bytes, bottom row first: top half red on screen.
  std::vector<std::uint8_t> px(1280u * 720 * 4);
  for (unsigned y = 0; y < 720; ++y) {
    for (unsigned x = 0; x < 1280; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * 1280 + x) * 4];
      const bool screen_top = y >= 360;  // rows are reversed
      p[0] = screen_top ? 255 : 0;       // red (R first)
      p[1] = 0;
      p[2] = screen_top ? 0 : 255;       // blue
      p[3] = 0;
    }
  }
  feed(w, 16, px, px, 1280, 720, 32, kFlagMirror | kFlagRgb);
  w.stop();
  const auto media = probe_media(dir.file("scaled.wmv"), 1000);
  ASSERT_GE(media.pictures.size(), 4u);
  const auto& last = media.pictures.back();
  EXPECT_LT(colour_distance(last, 640, 320, 60, 0, 0, 255), 24);   // red on top
  EXPECT_LT(colour_distance(last, 640, 320, 300, 255, 0, 0), 24);  // blue below
}

TEST(Recording, FrameIntakeResults) {
  testing::FakeClock clock;
  TempFolder dir;
  CConfig c = settings(dir);
  c.save_enabled = true;
  c.file = platform_path(dir.file("intake.wmv"));
  CwmWriter w([&] { return clock(); });
  const auto px = solid(640, 360, 24, 1, 2, 3);
  EXPECT_EQ(w.image(px.data(), 640, 360, 24, 0), kNotStarted);
  w.start_delay_ms = 300;
  ASSERT_EQ(w.start(c), 0);

  struct Case {
    const void* pixels;
    unsigned width, height, bits;
  } bad[] = {{px.data(), 0, 360, 24}, {px.data(), 640, 0, 24}, {nullptr, 640, 360, 24}, {px.data(), 640, 360, 16},
             {px.data(), 70000, 1, 24}};
  for (const auto& b : bad) {
    EXPECT_EQ(w.image(static_cast<const std::uint8_t*>(b.pixels), b.width, b.height, b.bits, 0), kBadArguments);
  }

  EXPECT_EQ(w.image(px.data(), 640, 360, 24, 0), kAccepted);
  clock.now += 100;
  EXPECT_EQ(w.image(px.data(), 640, 360, 24, 0), kStillQueued);  // the thread is still in its first pause
  for (int i = 0; i < 200 && w.frame_queued(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(w.frame_queued());

  // Moderate: 50 ms frames, at least 5000 / 167 = 29 ms apart.
  EXPECT_EQ(w.image(px.data(), 640, 360, 24, 0), kAccepted);
  for (int i = 0; i < 200 && w.frame_queued(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  clock.now += 20;
  EXPECT_EQ(w.image(px.data(), 640, 360, 24, 0), kTooEarly);
  clock.now += 9;
  EXPECT_EQ(w.image(px.data(), 640, 360, 24, 0), kAccepted);
  w.stop();
  EXPECT_EQ(w.image(px.data(), 640, 360, 24, 0), kNotStarted);
}

TEST(Recording, NothingEnabledStartsNothing) {
  TempFolder dir;
  CwmWriter w;
  EXPECT_EQ(w.start(settings(dir)), kNoOutputEnabled);
  EXPECT_EQ(w.width(), 0u);
  const auto px = solid(8, 8, 24, 0, 0, 0);
  EXPECT_EQ(w.image(px.data(), 8, 8, 24, 0), kNotStarted);
}

TEST(Recording, AFileThatCannotBeWrittenFailsTheStart) {
  TempFolder dir;
  CConfig c = settings(dir);
  c.save_enabled = true;
  c.file = platform_path(dir.file("missing/folder/clip.wmv"));
  CwmWriter w;
  EXPECT_LT(w.start(c), 0);
  EXPECT_EQ(w.width(), 0u);
  EXPECT_EQ(w.depth(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedAllocator = true;  // its allocator ends the process instead of throwing
#elif defined(__has_feature)
constexpr bool kSanitizedAllocator = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizedAllocator = false;
#endif

// Under a memory limit a frame too big to copy is dropped, and the recording goes on.
TEST(Recording, AFrameThatCannotBeCopiedIsDropped) {
  if (kSanitizedAllocator) GTEST_SKIP() << "the sanitizer's allocator does not throw";
  TempFolder dir;
  CConfig c = settings(dir);
  c.save_enabled = true;
  c.file = platform_path(dir.file("clip.wmv"));
  c.no_audio = true;
  testing::FakeClock clock;
  CwmWriter w([&] { return clock(); });
  ASSERT_EQ(w.start(c), 0);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &old), 0);
  rlimit limited = old;
  limited.rlim_cur = rlim_t{3} << 30;
  ASSERT_EQ(setrlimit(RLIMIT_DATA, &limited), 0);
  // 32768 x 32768 x 32 needs a 4 GiB copy; it fails before a byte of the frame is read.
  const auto px = solid(640, 360, 32, 0, 0, 0);
  const int big = w.image(px.data(), 32768, 32768, 32, 0);
  setrlimit(RLIMIT_DATA, &old);
  EXPECT_EQ(big, kQueueBusy);
  EXPECT_EQ(w.image(px.data(), 640, 360, 32, 0), kAccepted);
}

// A start that fails leaves alone whatever sat at the save path before it.
TEST(Recording, AFailedStartKeepsWhatWasAtTheSavePath) {
  struct Case {
    const char* what;
    bool folder;  // an empty folder named as the file, else a read-only earlier recording
    std::int32_t rc;
  };
  const Case kCases[] = {{"folder", true, -EISDIR}, {"read-only file", false, -EACCES}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    if (!k.folder && geteuid() == 0) continue;  // root writes read-only files
    TempFolder dir;
    const std::string path = dir.file("keep.wmv");
    if (k.folder) {
      ASSERT_TRUE(std::filesystem::create_directory(path));
    } else {
      std::ofstream(path) << "an earlier recording";
      std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    }
    CConfig c = settings(dir);
    c.save_enabled = true;
    c.file = platform_path(path);
    CwmWriter w;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(w.start(c), k.rc);
    // The host's log names what failed, not just the number.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("the file \"" + path + "\" cannot be written"),
              std::string::npos);
    if (k.folder) {
      EXPECT_TRUE(std::filesystem::is_directory(path));
    } else {
      std::ifstream in(path);
      std::string text;
      std::getline(in, text);
      EXPECT_EQ(text, "an earlier recording");
    }
  }
}

// ---- shared memory, seen by a second process

struct ReaderView {
  std::vector<std::uint32_t> values;  // seven header fields, then the asked bytes
  bool mapped = false;
};

ReaderView read_block(unsigned number, const std::vector<std::size_t>& offsets) {
  TempFolder dir;
  platform::SpawnOptions options;
  options.stdout_file = dir.file("out.txt");
  std::vector<std::string> args{"Local\\OVTextureMemory" + std::to_string(number)};
  for (auto o : offsets) args.push_back(std::to_string(o));
  const int pid = platform::spawn_detached(FRAMIX_SHM_READER, args, options);
  ReaderView view;
  if (pid < 0 || platform::wait_for_exit(pid, 10000) != 0) return view;
  std::ifstream in(dir.file("out.txt"));
  std::string word;
  std::size_t size = 0;
  in >> word >> size;
  view.mapped = word == "size" && size == 16777244;
  std::uint32_t v;
  while (in >> v) view.values.push_back(v);
  return view;
}

TEST(SharedMemory, OnlySharedMemoryPublishesEveryFrameWithoutQueueing) {
  TempFolder dir;
  CConfig c = settings(dir);
  c.shm_enabled = true;
  c.shm_id = 0;  // becomes 1
  CwmWriter w;
  ASSERT_EQ(w.start(c), 0);
  EXPECT_TRUE(w.shm_only());
  EXPECT_EQ(w.depth(), 32u);
  EXPECT_EQ(w.width(), 640u);

  // 1280 x 720 x 32 with flags 3, published as passed.
  auto px = solid(1280, 720, 32, 10, 20, 30);
  px[4 * (1280 * 2 + 5)] = 99;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w.image(px.data(), 1280, 720, 32, 3), kAccepted);  // never refused as queued or early
    EXPECT_FALSE(w.frame_queued());
  }
  const auto view = read_block(1, {28, 29, 30, 28 + 5120 * 2 + 20});
  ASSERT_TRUE(view.mapped);
  const std::vector<std::uint32_t> expected{16777244, 1280, 720, 5120, 32, 3, 28, 10, 20, 30, 99};
  EXPECT_EQ(view.values, expected);

  // 4096 x 2048 x 32 (32 MiB) does not fit: not published, the block keeps the last frame.
  const auto big = solid(4096, 2048, 32, 1, 1, 1);
  EXPECT_EQ(w.image(big.data(), 4096, 2048, 32, 0), kAccepted);
  EXPECT_EQ(read_block(1, {}).values.at(1), 1280u);

  w.stop();
  const auto after = read_block(1, {});  // zeroed with the recording, kept for readers
  ASSERT_TRUE(after.mapped);
  EXPECT_EQ(after.values, std::vector<std::uint32_t>(7, 0));
}

// A reader that keeps its mapping across stop and start sees the next recording's frames.
TEST(SharedMemory, AReaderKeepsItsMappingAcrossRecordings) {
  TempFolder dir;
  CConfig c = settings(dir);
  c.shm_enabled = true;
  c.shm_id = 9;
  platform::SharedMemory reader;
  for (std::uint8_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    CwmWriter w;
    ASSERT_EQ(w.start(c), 0);
    const auto px = solid(4, 2, 24, round, 8, 9);
    ASSERT_EQ(w.image(px.data(), 4, 2, 24, 0), kAccepted);
    if (!reader.is_open()) {
      ASSERT_TRUE(reader.open("Local\\OVTextureMemory9") && reader.map());
    }
    const auto* bytes = static_cast<const std::uint8_t*>(reader.data());
    EXPECT_EQ(bytes[4], 4);
    EXPECT_EQ(bytes[28], round);
    w.stop();
    EXPECT_EQ(bytes[4], 0);  // zeroed at the stop
  }
}

// With an output beside the shared block, a frame too big for the block is
// still recorded.
TEST(SharedMemory, AFrameTooBigForTheBlockIsStillRecorded) {
  TempFolder dir;
  CConfig c = settings(dir);
  c.shm_enabled = true;
  c.shm_id = 5;
  c.save_enabled = true;
  c.file = platform_path(dir.file("big.wmv"));
  c.no_audio = true;
  CwmWriter w;
  w.start_delay_ms = 0;
  ASSERT_EQ(w.start(c), 0);
  const auto small = solid(64, 32, 32, 3, 3, 3);
  ASSERT_EQ(w.image(small.data(), 64, 32, 32, 0), kAccepted);
  const auto big = solid(4096, 2048, 32, 255, 0, 0);  // blue
  feed(w, 6, big, big, 4096, 2048, 32);
  EXPECT_EQ(read_block(5, {}).values.at(1), 64u);  // the block keeps the frame that fitted
  w.stop();
  const auto media = probe_media(dir.file("big.wmv"), 1000);
  ASSERT_TRUE(media.opened);
  ASSERT_FALSE(media.pictures.empty());
  EXPECT_LT(colour_distance(media.pictures.back(), 640, 10, 10, 255, 0, 0), 24);
}

TEST(SharedMemory, AReaderThatMappedTheBlockFirstSeesTheFrames) {
  TempFolder dir;
  platform::SharedMemory reader;  // the outside reader made the block before the recording
  ASSERT_TRUE(reader.create("Local\\OVTextureMemory7", 16777244));
  CConfig c = settings(dir);
  c.shm_enabled = true;
  c.shm_id = 7;
  CwmWriter w;
  ASSERT_EQ(w.start(c), 0);
  const auto px = solid(4, 2, 24, 7, 8, 9);
  EXPECT_EQ(w.image(px.data(), 4, 2, 24, 0), kAccepted);
  const auto* bytes = static_cast<const std::uint8_t*>(reader.data());
  EXPECT_EQ(bytes[4], 4);
  EXPECT_EQ(bytes[12], 12);  // row size
  EXPECT_EQ(bytes[28], 7);
  EXPECT_EQ(bytes[28 + 23], 9);
  w.stop();
}

}  // namespace
}  // namespace framix
