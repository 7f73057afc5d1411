// CwmWriter: one recording. It takes frames from the host through a one-frame
// queue, publishes them in shared memory, and runs the encoder thread that
// prepares pictures, captures sound and writes both to the encoder; it is
// also the encoder's own data sink, which feeds the push connection and
// measures the data-unit rate that spaces the key frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framegrab/config.h"
#include "framegrab/frame.h"
#include "framegrab/frame_prep.h"
#include "framegrab/shared_frame.h"
#include "framegrab/stream_server.h"
#include "framegrab/tcp_push.h"
#include "framegrab/wm_encoder.h"
#include "platform/audio.h"

namespace framix {

// FramixStart's answer when the settings enable no output.
constexpr std::int32_t kNoOutputEnabled = 19925692;

// FramixImage results.
enum ImageResult : int {
  kAccepted = 0,
  kNotStarted = -1,
  kBadArguments = -2,
  kStillQueued = -3,
  kTooEarly = -4,
  kQueueBusy = -5,
};

struct Picture {
  unsigned width = 0, height = 0;
  int frame_ms = 0;
  float factor = 0;
};
// The picture size, bit-rate factor and frame time the settings' indices give.
Picture picture_for(int quality, int aspect_ratio, int resolution);

class CwmWriter : public StreamSink {
 public:
  using Clock = std::function<std::uint32_t()>;  // a millisecond tick count
  explicit CwmWriter(Clock clock = {});
  ~CwmWriter() override;
  CwmWriter(const CwmWriter&) = delete;
  CwmWriter& operator=(const CwmWriter&) = delete;

  // Starts recording with these settings: 0, kNoOutputEnabled (the writer
  // then stays empty), or the failed step's negative error code.
  std::int32_t start(const CConfig& config);
  // Ends the encoder thread (waiting at most 10 s) and releases everything.
  // False when the thread did not end: it is then left running with what it
  // uses, and the writer must not be destroyed.
  bool stop();
  int image(const std::uint8_t* pixels, unsigned width, unsigned height, unsigned bits, std::uint32_t flags);

  bool running() const { return thread_.joinable(); }
  bool shm_only() const { return shm_only_; }
  unsigned width() const { return width_; }
  unsigned height() const { return height_; }
  unsigned depth() const { return depth_; }
  unsigned frame_ms() const { return frame_ms_; }
  bool frame_queued();
  std::uint32_t data_units_per_second() const { return units_per_second_.load(); }
  std::uint16_t server_port() const { return server_.port(); }
  std::uint64_t video_frames() const { return encoder_.video_frames(); }

  // The encoder thread's first pause (the encoder settles before the first picture).
  int start_delay_ms = 1000;

  // StreamSink.
  void on_header(const std::uint8_t* data, std::size_t size) override;
  void on_data_unit(CNSSBuffer* unit, bool starts_key_frame) override;
  void on_end_writing() override;

 private:
  void encoder_thread();
  void write_sound();
  void maintain_push();
  std::uint32_t now() const { return clock_(); }
  void release();

  Clock clock_;

  // Picture.
  unsigned width_ = 0, height_ = 0, depth_ = 0, frame_ms_ = 0;
  std::vector<std::uint8_t> frame_buffer_;
  std::unique_ptr<FramePreparer> preparer_;

  // Shared memory.
  bool shm_enabled_ = false;
  std::unique_ptr<SharedFramePublisher> publisher_;
  bool shm_only_ = false;

  // Encoder and outputs.
  WmEncoder encoder_;
  StreamServer server_;
  bool no_audio_ = false;
  platform::PcmFormat audio_format_;
  platform::AudioCapture capture_;
  std::uint32_t next_silence_ms_ = 0;  // when no device captures, a second of silence per second
  std::int64_t max_key_spacing_ = 0;   // 100 ns

  // Samples.
  std::uint64_t sample_time_ = 0;
  bool clean_point_ = false;
  std::uint64_t next_clean_ = 0;

  // Rate of data units.
  std::uint32_t unit_count_ = 0;
  std::uint32_t rate_time_ = 0;
  bool rate_started_ = false;
  std::atomic<std::uint32_t> units_per_second_{0};

  // Push.
  std::mutex push_mutex_;
  std::unique_ptr<CTCPPush> push_;
  std::string push_host_;
  std::uint16_t push_port_ = 0;
  std::string push_credential_;
  Bytes header_;
  std::uint32_t next_push_check_ = 0;  // seconds
  std::atomic<std::uint64_t> current_sample_time_{0};

  // Queue and thread.
  std::timed_mutex queue_mutex_;
  std::deque<FrameRecord> queue_;
  std::atomic<bool> queued_{false};
  bool have_last_ = false;
  std::uint32_t last_accepted_ = 0;
  std::mutex signal_mutex_;
  std::condition_variable signal_;
  bool frame_signal_ = false;
  bool stop_signal_ = false;
  bool thread_done_ = false;
  bool abandoned_ = false;
  std::thread thread_;
};

}  // namespace framix
