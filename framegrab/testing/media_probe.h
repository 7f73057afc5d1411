// Reads recordings back for the tests through FFmpeg's own demuxers and
// decoders, as a player would: stream facts, tags, and decoded pictures.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace framix::testing {

struct ProbedStream {
  std::string type;   // "video", "audio"
  std::string codec;  // decoder name
  int width = 0, height = 0;
  double frame_rate = 0;  // the stream's real base rate
  int sample_rate = 0, channels = 0;
};

struct ProbedMedia {
  bool opened = false;
  std::vector<ProbedStream> streams;
  std::map<std::string, std::string> tags;  // container-level, as the demuxer names them
  std::vector<std::vector<std::uint8_t>> pictures;  // decoded, B, G, R rows
  int picture_width = 0, picture_height = 0;
  int audio_frames = 0;
  float audio_peak = 0;  // largest magnitude of the decoded sound
};

// Opens a file or URL and decodes up to max_pictures pictures (and the audio
// met on the way), giving up after timeout_ms.
ProbedMedia probe_media(const std::string& url, int max_pictures, int timeout_ms = 10000);

// Mean absolute difference of the B, G, R bytes of one pixel against an expected colour.
int colour_distance(const std::vector<std::uint8_t>& bgr, int width, int x, int y, std::uint8_t b, std::uint8_t g,
                    std::uint8_t r);

}  // namespace framix::testing
