// The Windows Media encoder of a recording over FFmpeg: pictures (24-bit
// B, G, R) and PCM sound go in; wmv2 video and wmav2 audio come out muxed as
// ASF, to a file and as a live stream of one header and fixed-size data units
// for the stream sinks (the built-in server, the recording's own sink).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framegrab/asf_header.h"
#include "framegrab/nss_buffer.h"
#include "framegrab/wm_profile.h"

namespace framix {

// Receives the live stream. Called on the thread that writes samples.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void on_header(const std::uint8_t* data, std::size_t size) = 0;
  // starts_key_frame: a player joining here can start decoding at once.
  virtual void on_data_unit(CNSSBuffer* unit, bool starts_key_frame) = 0;
  virtual void on_end_writing() = 0;
};

struct EncoderSetup {
  Profile profile;
  std::string file_path;  // empty: no file
  std::vector<AsfAttribute> attributes;
  int audio_channels = 2, audio_rate = 44100, audio_bits = 16;  // PCM input
  int packet_size = 3200;
};

class WmEncoder {
 public:
  WmEncoder();
  ~WmEncoder();
  WmEncoder(const WmEncoder&) = delete;
  WmEncoder& operator=(const WmEncoder&) = delete;

  // Opens the encoders, the file and the stream and hands the header to the
  // sinks. 0, or a negative error code (nothing stays open then).
  std::int32_t begin(const EncoderSetup& setup, std::vector<StreamSink*> sinks);
  // Sample times in 100 ns on any fixed clock; the first sample is time zero.
  // A picture is W x H x 3 bytes, top row first. Errors are dropped samples.
  void write_video(const std::uint8_t* bgr, std::uint64_t sample_time, bool clean_point);
  void write_audio(const std::uint8_t* pcm, std::size_t bytes, std::uint64_t sample_time);
  // Flushes and closes everything; the file gets its final header and index.
  void end();
  bool active() const;

  std::uint64_t video_frames() const;  // pictures encoded
  // What the last failed begin could not do, for the host's log.
  const std::string& failure() const { return failure_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string failure_;
};

}  // namespace framix
