// Profile choices and the picture the settings' indices give.
#include "framegrab/wm_profile.h"

#include <gtest/gtest.h>

#include "framegrab/wm_writer.h"

namespace framix {
namespace {

// Each expected number follows from build_profile: 640 x 360 x 24 x 2 = 11059200, a thirtieth of
// that is 368640, and 50 ms x 10000 = 500000 in 100 ns. The audio is the stereo 44100 Hz, 128000
// bit/s entry because the 48000 Hz entry before it is above the requested rate.
TEST(Profile, ModerateAt640x360) {
  Profile p;
  ASSERT_EQ(build_profile({640, 360, 50, 2.0f, false}, p), 0);
  EXPECT_EQ(p.bit_rate_base, 11059200u);
  EXPECT_EQ(p.video_bit_rate, 368640u);
  EXPECT_EQ(p.frame_duration, 500000);
  EXPECT_EQ(p.video_codec, "wmv2");
  EXPECT_EQ(p.video_quality, 90);
  EXPECT_EQ(p.max_key_frame_spacing, 40000000);
  EXPECT_EQ(p.audio.codec, "wmav2");
  EXPECT_EQ(p.audio.samples_per_second, 44100);
  EXPECT_EQ(p.audio.channels, 2);
  EXPECT_EQ(p.audio.bits_per_second, 128000);
  EXPECT_EQ(p.audio_connection, "OVASF1");
  EXPECT_EQ(p.video_connection, "OVASF2");
  EXPECT_EQ(p.audio_position, 0);
  EXPECT_EQ(p.video_position, 1);
  EXPECT_EQ(p.name, "Window Media Custom Profile");
  EXPECT_EQ(p.description, "Window Media Encoding");
}

// With no sound the search asks for mono 8000 Hz 8-bit, and the first entry inside the silence
// limits is the mono 16000 Hz, 32000 bit/s one.
TEST(Profile, WithoutSoundALowRateMonoFormat) {
  Profile p;
  ASSERT_EQ(build_profile({320, 240, 67, 1.0f, true}, p), 0);
  EXPECT_EQ(p.audio.channels, 1);
  EXPECT_LE(p.audio.samples_per_second, 16000);
  EXPECT_LE(p.audio.bits_per_second, 32768);
}

// Indices 11 and -1 fall outside 1..10 and give 240 lines; 856 is 853.33 rounded up to a multiple
// of 4.
TEST(Picture, IndicesGiveSizeFactorAndFrameTime) {
  struct Case {
    int quality, aspect, resolution;
    unsigned width, height;
    int frame_ms;
    float factor;
  } cases[] = {
      {2, 1, 2, 640, 360, 50, 2.0f},   {0, 2, 0, 384, 240, 67, 1.0f},  {1, 0, 3, 640, 480, 60, 1.5f},
      {3, 1, 3, 856, 480, 40, 2.6f},   {4, 1, 7, 1280, 720, 33, 3.2f}, {5, 3, 10, 2160, 1080, 33, 5.0f},
      {9, 9, 11, 320, 240, 50, 2.0f},  {-1, 4, -1, 360, 240, 50, 2.0f},
  };
  for (const auto& c : cases) {
    const Picture p = picture_for(c.quality, c.aspect, c.resolution);
    EXPECT_EQ(p.width, c.width) << c.quality << c.aspect << c.resolution;
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.frame_ms, c.frame_ms);
    EXPECT_FLOAT_EQ(p.factor, c.factor);
  }
}

}  // namespace
}  // namespace framix
