// Profile building: the audio format is the first that fits the requested PCM
// shape, the video codec the first (from the newest down) that takes 24-bit
// pictures; streams are numbered from 1 in the order they are added.
#include "framegrab/wm_profile.h"

#include <algorithm>
#include <cstdio>

namespace framix {

const std::vector<std::vector<AudioFormat>>& audio_codec_formats() {
  // One codec. Its bit rates are those the encoder accepts at each rate
  // (it refuses less than 24 kbit/s).
  static const std::vector<std::vector<AudioFormat>> formats = {{
      {"wmav2", 2, 48000, 16, 192000},
      {"wmav2", 2, 44100, 16, 128000},
      {"wmav2", 2, 44100, 16, 96000},
      {"wmav2", 2, 32000, 16, 80000},
      {"wmav2", 1, 44100, 16, 80000},
      {"wmav2", 2, 22050, 16, 48000},
      {"wmav2", 1, 22050, 16, 32000},
      {"wmav2", 1, 16000, 16, 32000},
      {"wmav2", 1, 16000, 16, 24000},
  }};
  return formats;
}

const std::vector<std::vector<VideoFormat>>& video_codec_formats() {
  static const std::vector<std::vector<VideoFormat>> formats = {
      {{"wmv1", 24}},
      {{"wmv2", 24}},
  };
  return formats;
}

namespace {

bool fits_silence(const AudioFormat& f) {
  return (f.channels == 1 || f.channels == 2) && f.bits_per_sample >= 8 && f.bits_per_sample <= 16 &&
         f.samples_per_second >= 5332 && f.samples_per_second <= 16000 && f.bits_per_second >= 1024 &&
         f.bits_per_second <= 32768;
}

bool fits(const AudioFormat& f, int channels, int rate, int bits) {
  const int lowest = (2 * rate / 3) & ~1;
  return f.channels == channels && f.bits_per_sample >= bits && f.bits_per_sample <= 16 &&
         f.samples_per_second <= rate && f.samples_per_second >= lowest && f.bits_per_second >= 76800 &&
         f.bits_per_second <= 143360;
}

}  // namespace

std::int32_t build_profile(const ProfileRequest& request, Profile& profile) {
  profile = Profile{};
  profile.bit_rate_base =
      static_cast<std::uint32_t>(static_cast<float>(request.width) * static_cast<float>(request.height) * 24.0f *
                                 request.factor);

  const int channels = request.no_audio ? 1 : 2;
  const int rate = request.no_audio ? 8000 : 44100;
  const int bits = request.no_audio ? 8 : 16;
  bool found = false;
  for (const auto& codec : audio_codec_formats()) {
    for (const auto& f : codec) {
      if ((request.no_audio && fits_silence(f)) || fits(f, channels, rate, bits)) {
        profile.audio = f;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  if (!found) return kAudioCodecNotInstalled;
  int next_stream = 1;
  profile.audio_stream_number = next_stream++;
  profile.audio_connection = "OVASF" + std::to_string(profile.audio_stream_number);

  const auto& video = video_codec_formats();
  for (auto codec = video.rbegin(); codec != video.rend() && profile.video_codec.empty(); ++codec) {
    for (const auto& f : *codec) {
      if (f.bit_count >= 24) {
        profile.video_codec = f.codec;
        break;
      }
    }
  }
  if (profile.video_codec.empty()) return kVideoCodecNotInstalled;
  profile.width = request.width;
  profile.height = request.height;
  profile.frame_duration = static_cast<std::int64_t>(request.frame_ms) * 10000;
  profile.video_bit_rate = profile.bit_rate_base / 30;
  profile.video_quality = std::min(100, 133 - request.frame_ms);
  profile.max_key_frame_spacing = request.key_frame_interval;
  profile.video_stream_number = next_stream++;
  profile.video_connection = "OVASF" + std::to_string(profile.video_stream_number);
  profile.audio_position = 0;
  profile.video_position = 1;
  // Read back after adding: the video stream is then tuned for sharpness.
  profile.video_quality = 90;
  return 0;
}

}  // namespace framix
