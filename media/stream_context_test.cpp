// The rules a playback follows before libVLC is involved: libVLC's arguments
// and picture sizes, cache names and validity, and the streaming sound ring
// (over SDL2's dummy driver).
#include "stream_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "media_cache.h"
#include "sound_output.h"
#include "testing/test_media.h"

namespace {

namespace fs = std::filesystem;

// Each row is traced through the rules: 401 rounds up to 404, the next multiple of 4, and 200
// stays 200 because the 2 GHz limit only caps at 360. A reported clock of 0 MHz counts as slow. At
// the top of the int range, 0x7FFFFFFF is expected to come out as 0x7FFFFFFC, rounded down rather
// than wrapped to a negative value.
TEST(VlcArguments, PreferredResolution) {
  const struct {
    int size;
    std::uint32_t mhz;
    int expected;
  } cases[] = {
      {0, 2600, 360}, {-5, 2600, 360}, {401, 2600, 404}, {1000, 2600, 1000},
      {1000, 1800, 360},  // a processor below 2 GHz
      {1000, 0, 360},     // a clock nobody reports counts as slow
      {200, 1800, 200},   // below 360 it stays
      {360, 1999, 360},
      {0x7FFFFFFF, 2600, 0x7FFFFFFC},  // rounding up must not wrap
      {0x7FFFFFFE, 1800, 360},
  };
  for (const auto& c : cases) EXPECT_EQ(vidara::preferredResolution(c.size, c.mhz), c.expected) << c.size << " " << c.mhz;
}

// Five of the seven arguments never change. The sixth is "--http-continuous" only for an https
// location ending in .mp3 or .wav (case does not matter), and it is empty when a query follows or
// for any other location. The seventh is empty in every case here. The plugin path is the addon
// folder plus "/plugins/", in quotes.
TEST(VlcArguments, SevenArgumentsWithContinuousHttpsAudio) {
  const struct {
    const char* mrl;
    bool continuous;
  } cases[] = {
      {"https://host/a.mp3", true}, {"HTTPS://host/a.WAV", true}, {"https://host/a.mp3?x=1", false},
      {"http://host/a.mp3", false}, {"https://host/a.ogg", false}, {"/local/a.mp3", false},
  };
  for (const auto& c : cases) {
    const auto args = vidara::instanceArguments("/opt/app/addons/vlc", 404, c.mrl);
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "--plugin-path=\"/opt/app/addons/vlc/plugins/\"");
    EXPECT_EQ(args[1], "--preferred-resolution=404");
    EXPECT_EQ(args[2], "--quiet");
    EXPECT_EQ(args[3], "--network-caching=4000");
    EXPECT_EQ(args[4], "--ignore-config");
    EXPECT_EQ(args[5], c.continuous ? "--http-continuous" : "") << c.mrl;
    EXPECT_EQ(args[6], "");
  }
}

// The user agent keeps the leading digits and dots, so "3.0.18-rc1" stops at the dash, and a null
// version leaves only the prefix. ".mp3" records its stream as it is, while ".WAV" is transcoded
// first. A cache path holding a space, comma or brace is quoted so it cannot end the option early.
// A local path becomes a file URL with the space percent-encoded.
TEST(VlcArguments, UserAgentRecordingOptionAndLocations) {
  EXPECT_EQ(vidara::userAgentFor("3.0.24 Vetinari"), "VLC/3.0.24");
  EXPECT_EQ(vidara::userAgentFor("3.0.18-rc1"), "VLC/3.0.18");
  EXPECT_EQ(vidara::userAgentFor(nullptr), "VLC/");
  EXPECT_EQ(vidara::recordingOption(".mp3", "/srv/cache/vlc/ab.mp3"), "sout=#std{access=file,dst=/srv/cache/vlc/ab.mp3}");
  EXPECT_EQ(vidara::recordingOption(".WAV", "/srv/cache/vlc/ab.wav"),
            "sout=#transcode{acodec=a52,samplerate=44100}:std{access=file,dst=/srv/cache/vlc/ab.wav}");
  // A folder name that would end the option early is quoted.
  EXPECT_EQ(vidara::recordingOption(".mp3", "/my media,1}/cache/vlc/ab.mp3"),
            "sout=#std{access=file,dst=\"/my media,1}/cache/vlc/ab.mp3\"}");
  EXPECT_EQ(vidara::vlcLocation("/a b/c.avi"), "file:///a%20b/c.avi");
  EXPECT_EQ(vidara::vlcLocation("http://h/c.avi"), "http://h/c.avi");
  EXPECT_TRUE(vidara::ignorableError(""));
  EXPECT_TRUE(vidara::ignorableError("no active audio output module"));
  EXPECT_TRUE(vidara::ignorableError("main vout display error: x"));
  EXPECT_FALSE(vidara::ignorableError("cannot open file"));
}

// 640x480 asked at 240 keeps its 4:3 shape as 320x240. A 642x482 source asked at 720 comes out as
// 640x480, so it is not enlarged and both sides drop to multiples of 4. With a 256 limit, 640x360
// becomes 256x144, the same 16:9 shape. A size of 0x7FFFFFFF leaves the source size as it is.
TEST(VideoTarget, FollowsTheSourceTheRequestedSizeSnapAndSquare) {
  const struct {
    int w, h, size;
    bool snap, square;
    int maxDimension, width, height;
  } cases[] = {
      {0, 0, 360, false, false, 2048, 320, 240},      // libVLC knows no size yet
      {640, 480, 240, false, false, 2048, 320, 240},  // scaled down to the requested height
      {642, 482, 720, false, false, 2048, 640, 480},  // multiples of 4
      {640, 480, 240, false, true, 2048, 240, 240},   // square
      {640, 360, 0, false, false, 2048, 640, 360},    // size 0 means 360
      {640, 480, 300, true, false, 256, 256, 128},    // the ladder: 300 -> 256, 400 -> 512, both within 256
      {640, 360, 0, false, false, 256, 256, 144},     // the limit keeps the clip's shape
      {640, 360, 0x7FFFFFFF, false, false, 2048, 640, 360},
  };
  for (const auto& c : cases) {
    const auto t = vidara::videoTargetSize(c.w, c.h, c.size, c.snap, c.square, c.maxDimension);
    EXPECT_EQ(t.width, c.width) << c.w << "x" << c.h << " " << c.size;
    EXPECT_EQ(t.height, c.height) << c.w << "x" << c.h << " " << c.size;
  }
}

// WorkFolder makes a fresh folder the current directory for each test, so the cache folders are
// created inside it and work_.path() prefixes every expected path.
class CacheFolder : public testing::Test {
 protected:
  vidara_test::WorkFolder work_;
};

// A lookup that finds no file still returns false but fills the record. The directory runs up to
// and including the last slash, the name and extension split at the last dot, and maxAge is left
// as it was. The file is named by the digest of the whole location.
TEST_F(CacheFolder, NamesAreTheDigestOfTheLocationWithItsExtension) {
  EXPECT_EQ(vidara::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(vidara::md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  vidara::makeCacheFolders();
  vidara::CacheRecord record;
  record.maxAge = 100;
  const std::string url = "http://host/music/song.mp3";
  EXPECT_FALSE(vidara::cacheLookup(record, url));
  EXPECT_EQ(record.url, url);
  EXPECT_EQ(record.directory, "http://host/music/");
  EXPECT_EQ(record.name, "song");
  EXPECT_EQ(record.extension, ".mp3");
  EXPECT_EQ(record.maxAge, 100);
  const std::string path = work_.path() + "/cache/vlc/" + vidara::md5Hex(url) + ".mp3";
  EXPECT_EQ(record.path, path);
  EXPECT_EQ(record.fileUrl, "file://" + path);

  // A query never reaches the file name; it stays in the extension that decides caching.
  const std::string query = "http://host/a.mp3?id=7;rm%20x";
  // The query stays in the extension, which is why ".mp3?..." still counts as cached audio, but
  // the file on disk ends in plain ".mp3".
  EXPECT_FALSE(vidara::cacheLookup(record, query));
  EXPECT_EQ(record.extension, ".mp3?id=7;rm%20x");
  EXPECT_TRUE(vidara::isCachedAudioExtension(record.extension));
  EXPECT_EQ(record.path, work_.path() + "/cache/vlc/" + vidara::md5Hex(query) + ".mp3");
  for (const char* e : {".WAV", ".mp3", ".wma", ".MID", ".midi"}) EXPECT_TRUE(vidara::isCachedAudioExtension(e)) << e;
  for (const char* e : {".mp4", ".ogg", "", ".mp"}) EXPECT_FALSE(vidara::isCachedAudioExtension(e)) << e;
}

// A cached file counts only from 1024 bytes up and while it is younger than maxAge. The record's
// own fileUrl may be looked up, but another file URL may not.
TEST_F(CacheFolder, AFileCountsWhileYoungAndAtLeast1024Bytes) {
  vidara::makeCacheFolders();
  vidara::CacheRecord record;
  record.maxAge = 3600;
  const std::string url = "http://host/a.wav";
  vidara::cacheLookup(record, url);
  auto write = [&](std::size_t bytes) { std::ofstream(record.path, std::ios::binary) << std::string(bytes, 'x'); };

  write(1023);
  EXPECT_FALSE(vidara::cacheLookup(record, url));
  write(1024);
  EXPECT_TRUE(vidara::cacheLookup(record, url));
  // The record's own file may be looked up by its file URL; another file URL may not.
  EXPECT_TRUE(vidara::cacheLookup(record, record.fileUrl));
  EXPECT_FALSE(vidara::cacheLookup(record, "file:///tmp/cache/vlc/other.wav"));
  // The file is made 3700 seconds old, past the 3600-second maxAge, so the lookup rejects it and
  // deletes it.
  fs::last_write_time(record.path, fs::file_time_type::clock::now() - std::chrono::seconds(3700));
  EXPECT_FALSE(vidara::cacheLookup(record, url));
  EXPECT_FALSE(fs::exists(record.path)) << "an expired file is deleted";
  // A directory at the cache path is not taken for a cached file.
  fs::create_directory(record.path);
  EXPECT_FALSE(vidara::cacheLookup(record, url));
}

// The ring is first filled with 0x55 so the bytes the write touched can be told apart. After a
// 1000-byte block, the next kBytesPerSecond bytes must be silence (zero), and the byte after them
// must still be 0x55.
TEST(StreamingSound, WritesTheDataThenSilenceUpToASecondAhead) {
  auto sound = vidara::CStreamingSound::create(0x180C8 | 0x10100, 0);
  ASSERT_NE(sound, nullptr);
  platform::SoundBuffer& ring = sound->buffer();
  platform::SoundRegion first, second;
  ASSERT_TRUE(ring.lock(0, ring.size(), first, second));
  std::memset(first.data, 0x55, first.bytes);
  ring.unlock();

  const std::vector<std::uint8_t> block(1000, 0x11);
  ASSERT_TRUE(sound->write(block.data(), block.size()));
  EXPECT_EQ(sound->writePosition(), 1000u);
  ASSERT_TRUE(ring.lock(0, ring.size(), first, second));
  const std::uint8_t* bytes = first.data;
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[999], 0x11);
  EXPECT_EQ(bytes[1000], 0x00);
  EXPECT_EQ(bytes[1000 + vidara::CStreamingSound::kBytesPerSecond - 1], 0x00);
  EXPECT_EQ(bytes[1000 + vidara::CStreamingSound::kBytesPerSecond], 0x55);
  ring.unlock();
}

// Two 600 KiB blocks are written with the play position at 0. The second is larger than the free
// space, yet it is written whole and wraps to the start of the ring. The checks trace this: the
// second block starts at offset big and runs to the ring's last byte, then continues from 0 up to
// 2*big - kRingBytes - 1. The first block's bytes survive from that point onward.
TEST(StreamingSound, ABlockLongerThanTheFreeSpaceIsWrittenWhole) {
  auto sound = vidara::CStreamingSound::create(0x180C8 | 0x10100, 0);
  ASSERT_NE(sound, nullptr);
  // Stopped at play position 0: after 600 KiB only about 424 KiB are free.
  const std::size_t big = 600 * 1024;
  std::vector<std::uint8_t> block(big, 0x22);
  ASSERT_TRUE(sound->write(block.data(), big));
  std::fill(block.begin(), block.end(), 0x33);
  ASSERT_TRUE(sound->write(block.data(), big));
  EXPECT_EQ(sound->writePosition(), (2 * big) % vidara::CStreamingSound::kRingBytes);
  platform::SoundRegion first, second;
  ASSERT_TRUE(sound->buffer().lock(0, sound->buffer().size(), first, second));
  EXPECT_EQ(first.data[big], 0x33);
  EXPECT_EQ(first.data[vidara::CStreamingSound::kRingBytes - 1], 0x33);
  EXPECT_EQ(first.data[2 * big - vidara::CStreamingSound::kRingBytes - 1], 0x33);  // wrapped round
  EXPECT_EQ(first.data[2 * big - vidara::CStreamingSound::kRingBytes], 0x22);
  sound->buffer().unlock();

  // rewind puts both the write position and the play position back to 0.
  sound->rewind();
  EXPECT_EQ(sound->writePosition(), 0u);
  EXPECT_EQ(sound->buffer().play_position(), 0u);
}

}  // namespace
