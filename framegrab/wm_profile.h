// The stream profile of a recording: which audio format and video codec the
// encoder uses, with their bit rates, frame duration, key-frame spacing and
// names, chosen from the formats our encoders offer in a fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace framix {

// Result codes of the media layer (the values Windows Media uses).
constexpr std::int32_t kInvalidInputFormat = static_cast<std::int32_t>(0xC00D0BB8);
constexpr std::int32_t kAudioCodecNotInstalled = static_cast<std::int32_t>(0xC00D0BC2);
constexpr std::int32_t kVideoCodecNotInstalled = static_cast<std::int32_t>(0xC00D0BC4);

struct AudioFormat {
  std::string codec;  // FFmpeg encoder name
  int channels = 0;
  int samples_per_second = 0;
  int bits_per_sample = 0;
  int bits_per_second = 0;
};

struct VideoFormat {
  std::string codec;
  int bit_count = 0;
};

// What the encoders offer, in the order the profile looks at them.
const std::vector<std::vector<AudioFormat>>& audio_codec_formats();
const std::vector<std::vector<VideoFormat>>& video_codec_formats();

struct Profile {
  std::string name = "Window Media Custom Profile";
  std::string description = "Window Media Encoding";
  std::uint32_t bit_rate_base = 0;  // W x H x 24 x factor
  AudioFormat audio;
  std::string audio_stream_name = "Audio Stream";
  std::string audio_connection;  // "OVASF%d"
  int audio_stream_number = 0;
  std::string video_codec;
  int width = 0, height = 0;
  std::int64_t frame_duration = 0;  // 100 ns
  std::uint32_t video_bit_rate = 0;
  int video_quality = 0;
  std::int64_t max_key_frame_spacing = 0;  // 100 ns
  std::string video_stream_name = "Video Stream";
  std::string video_connection;
  int video_stream_number = 0;
  std::uint16_t audio_position = 0xFFFF, video_position = 0xFFFF;
};

struct ProfileRequest {
  int width = 0, height = 0;
  int frame_ms = 50;
  float factor = 2.0f;
  bool no_audio = false;
  std::int64_t key_frame_interval = 40000000;  // 100 ns
};

// Builds the profile; 0 on success, else kAudioCodecNotInstalled or
// kVideoCodecNotInstalled.
std::int32_t build_profile(const ProfileRequest& request, Profile& profile);

}  // namespace framix
