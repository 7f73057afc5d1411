// The recording's life: start builds the outputs from the settings, frames
// pass the one-frame queue to the encoder thread, stop tears down in reverse.
#include "framegrab/wm_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"

namespace framix {
namespace {

// Key frames come at least this often; the rate-based spacing grows from here and is capped at
// kKeyFrameLimit, 15 s.
constexpr std::int64_t kKeyFrameBase = 40000000;  // 4 s in 100 ns
constexpr std::int64_t kKeyFrameLimit = 150000000;

// Rejects 0, 65535 and anything larger, so the later casts to uint16_t keep the port unchanged.
bool port_ok(unsigned port) { return port >= 1 && port <= 65534; }

// The host sees only the number: the line says what failed.
void log_start_failure(const std::string& what, std::int32_t rc) {
  // Codes from -4095 to -1 are taken as negated errno values and named with strerror; media-layer
  // codes such as kAudioCodecNotInstalled lie far below that range and are printed in hex.
  if (rc < 0 && rc > -4096) {
    std::fprintf(stderr, "Framix: cannot start recording: %s: %s (%d)\n", what.c_str(), std::strerror(-rc), rc);
  } else {
    std::fprintf(stderr, "Framix: cannot start recording: %s (0x%08X)\n", what.c_str(), static_cast<unsigned>(rc));
  }
}

}  // namespace

// Unknown quality indices, 2 among them, give factor 2.0 and 50 ms; unknown aspect indices give
// 4:3.
Picture picture_for(int quality, int aspect_ratio, int resolution) {
  Picture p;
  switch (quality) {
    case 0: p.factor = 1.0f, p.frame_ms = 67; break;
    case 1: p.factor = 1.5f, p.frame_ms = 60; break;
    case 3: p.factor = 2.6f, p.frame_ms = 40; break;
    case 4: p.factor = 3.2f, p.frame_ms = 33; break;
    case 5: p.factor = 5.0f, p.frame_ms = 33; break;
    default: p.factor = 2.0f, p.frame_ms = 50; break;
  }
  int aw = 4, ah = 3;
  switch (aspect_ratio) {
    case 1: aw = 16, ah = 9; break;
    case 2: aw = 16, ah = 10; break;
    case 3: aw = 2, ah = 1; break;
    case 4: aw = 3, ah = 2; break;
    default: break;
  }
  static const unsigned heights[] = {240, 320, 360, 480, 520, 576, 640, 720, 768, 840, 1080};
  // Index 0 and anything outside 1..10 give 240 lines, so heights[0] is never read.
  p.height = (resolution >= 1 && resolution <= 10) ? heights[resolution] : 240;
  const float width = (static_cast<float>(aw) / static_cast<float>(ah)) * static_cast<float>(p.height);
  // Rounds the truncated width up to a multiple of 4: 16:9 at 480 lines is 853.33, truncated to
  // 853, then raised to 856.
  p.width = (static_cast<unsigned>(width) + 3u) & ~3u;
  return p;
}

CwmWriter::CwmWriter(Clock clock) : clock_(clock ? std::move(clock) : Clock(&platform::tick_count_ms)) {}

CwmWriter::~CwmWriter() { stop(); }

std::int32_t CwmWriter::start(const CConfig& config) {
  stop();
  audio_format_ = platform::PcmFormat{2, 44100, 16};

  const bool file = config.save_enabled && !config.file.empty();
  const bool server = config.server_enabled && port_ok(config.server_port);
  const bool push = config.push_enabled && !config.push_host.empty() && port_ok(config.push_port) &&
                    !config.push_login.empty() && !config.push_credential.empty();
  if (!file && !server && !push && !config.shm_enabled) return kNoOutputEnabled;

  shm_enabled_ = config.shm_enabled;
  if (shm_enabled_) publisher_ = std::make_unique<SharedFramePublisher>(config.shm_id == 0 ? 1 : config.shm_id);
  if (push) {
    push_host_ = platform::utf16_to_utf8(config.push_host.substr(0, 256));
    push_port_ = static_cast<std::uint16_t>(config.push_port);
    push_credential_ = config.push_credential;
  }
  no_audio_ = config.no_audio;

  const Picture pic = picture_for(config.quality, config.aspect_ratio, config.resolution);
  frame_ms_ = static_cast<unsigned>(pic.frame_ms);

  // With shared memory as the only output, no profile, encoder or preparer is built and the depth
  // is 32; image publishes frames and never queues them.
  if (!file && !server && !push) {
    width_ = pic.width;
    height_ = pic.height;
    depth_ = 32;
    shm_only_ = true;
  } else {
    ProfileRequest request;
    request.width = static_cast<int>(pic.width);
    request.height = static_cast<int>(pic.height);
    request.frame_ms = pic.frame_ms;
    request.factor = pic.factor;
    request.no_audio = no_audio_;
    // build_profile copies this into max_key_frame_spacing, which then caps the key-frame spacing
    // in encoder_thread.
    request.key_frame_interval = kKeyFrameBase;
    EncoderSetup setup;
    std::int32_t rc = build_profile(request, setup.profile);
    if (rc != 0) {
      log_start_failure("no stream profile for this picture size and quality", rc);
    } else if (server && (rc = server_.open(static_cast<std::uint16_t>(config.server_port))) != 0) {
      log_start_failure("the built-in server cannot listen on port " + std::to_string(config.server_port), rc);
    }
    if (rc != 0) {
      release();
      return rc;
    }
    max_key_spacing_ = setup.profile.max_key_frame_spacing;
    if (file) setup.file_path = platform::utf16_to_utf8(config.file);
    // Matches the mono 8000 Hz 8-bit shape build_profile searched for when no_audio is set.
    if (no_audio_) audio_format_ = platform::PcmFormat{1, 8000, 8};
    setup.audio_channels = audio_format_.channels;
    setup.audio_rate = audio_format_.samples_per_second;
    setup.audio_bits = audio_format_.bits_per_sample;

    using T = AsfAttribute::Type;
    const auto pos_audio = setup.profile.audio_position;
    const auto pos_video = setup.profile.video_position;
    setup.attributes = {
        {pos_video, u"WM/VideoWidth", T::dword, {}, pic.width},
        {pos_video, u"WM/VideoHeight", T::dword, {}, pic.height},
        {pos_video, u"Broadcast", T::boolean, {}, 1},
    };
    // The descriptive attributes go on both streams, video first; each WM/Codec holds that
    // stream's name from the profile.
    for (const auto pos : {pos_video, pos_audio}) {
      setup.attributes.push_back({pos, u"Title", T::string, config.title, 0});
      setup.attributes.push_back({pos, u"Description", T::string, config.description, 0});
      setup.attributes.push_back({pos, u"Copyright", T::string, config.copyright, 0});
      setup.attributes.push_back({pos, u"WM/Genre", T::string, config.genre, 0});
      setup.attributes.push_back({pos, u"WM/ToolName", T::string, u"Framix", 0});
      const std::string& name = pos == pos_video ? setup.profile.video_stream_name : setup.profile.audio_stream_name;
      setup.attributes.push_back({pos, u"WM/Codec", T::string, platform::utf8_to_utf16(name), 0});
    }

    if (!no_audio_) {
      const auto bps = static_cast<std::size_t>(audio_format_.bytes_per_second());
      // A device that fails to open is only logged: capture_ stays closed, and write_sound then
      // supplies silence.
      if (!capture_.open(platform::utf16_to_utf8(config.capture_device), audio_format_, 4 * bps, bps)) {
        std::fprintf(stderr, "DSutil Error 0x%x - at: %s\n", 0x80004005u, "DirectSoundCaptureCreate8");
      }
    }

    // The server, when listening, and this writer both receive the encoder's output; the writer
    // forwards data units to the push connection and counts them.
    std::vector<StreamSink*> sinks;
    if (server) sinks.push_back(&server_);
    sinks.push_back(this);
    rc = encoder_.begin(setup, sinks);
    if (rc != 0) {
      log_start_failure(encoder_.failure(), rc);
      release();
      return rc;
    }
    width_ = pic.width;
    height_ = pic.height;
    depth_ = 24;
    // A zero-filled 24-bit picture, which encoder_thread repeats until a first frame has been
    // prepared.
    frame_buffer_.assign(std::size_t{width_} * height_ * 3, 0);
    preparer_ = std::make_unique<FramePreparer>(static_cast<int>(width_), static_cast<int>(height_), 24);
    preparer_->set_logo(config.logo.substr(0, 256));
  }

  // These flags are reset before the thread exists, so it cannot see a signal left from an earlier
  // run; the first second of silence is due one second from now.
  frame_signal_ = stop_signal_ = thread_done_ = false;
  next_silence_ms_ = now() + 1000;
  // thread_done_ is set under signal_mutex_ once encoder_thread returns; stop's timed wait checks
  // exactly this flag.
  thread_ = std::thread([this] {
    encoder_thread();
    std::lock_guard lock(signal_mutex_);
    thread_done_ = true;
    signal_.notify_all();
  });
  return 0;
}

void CwmWriter::release() {
  server_.close();
  encoder_.end();
  capture_.close();
  {
    // The old push connection is moved out under push_mutex_ and destroyed only after that lock is
    // released, so its teardown does not hold up the sink callbacks that take the mutex.
    std::unique_ptr<CTCPPush> old;
    {
      std::lock_guard lock(push_mutex_);
      old = std::move(push_);
      header_.reset();
    }
  }
  CNSSBuffer::delete_all();
  preparer_.reset();
  frame_buffer_.clear();
  if (publisher_) publisher_->close();
  publisher_.reset();
  width_ = height_ = depth_ = frame_ms_ = 0;
  shm_enabled_ = shm_only_ = false;
  have_last_ = false;
  sample_time_ = 0;
  clean_point_ = false;
  next_clean_ = 0;
  unit_count_ = 0;
  rate_started_ = false;
  units_per_second_ = 0;
  push_host_.clear();
  push_credential_.clear();
  push_port_ = 0;
  next_push_check_ = 0;
  audio_format_ = platform::PcmFormat{2, 44100, 16};
}

bool CwmWriter::stop() {
  // After a thread has been abandoned, every later stop returns false at once and releases
  // nothing.
  if (abandoned_) return false;
  if (thread_.joinable()) {
    std::unique_lock lock(signal_mutex_);
    stop_signal_ = true;
    signal_.notify_all();
    // Threads cannot be ended from outside safely: one that hangs keeps its recording.
    if (!signal_.wait_for(lock, std::chrono::milliseconds(10000), [&] { return thread_done_; })) {
      lock.unlock();
      thread_.detach();
      abandoned_ = true;
      return false;
    }
    lock.unlock();
    thread_.join();
  }
  {
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
    queued_ = false;
  }
  release();
  return true;
}

bool CwmWriter::frame_queued() { return queued_.load(); }

int CwmWriter::image(const std::uint8_t* pixels, unsigned width, unsigned height, unsigned bits, std::uint32_t flags) {
  if (!thread_.joinable()) return kNotStarted;
  // Sizes beyond 16 bits cannot be described to the encoder or the reader.
  if (width == 0 || height == 0 || !pixels || (bits != 24 && bits != 32) || width > 0xFFFF || height > 0xFFFF) {
    return kBadArguments;
  }
  // A frame too big for the block is only not published; the outputs still take it.
  if (shm_enabled_ && SharedFramePublisher::fits(width, height, bits)) {
    publisher_->publish(pixels, width, height, bits, flags);
  }
  if (shm_only_) return kAccepted;
  // One frame at a time: new frames are refused until encoder_thread has taken the queued one.
  if (queued_.load()) return kStillQueued;
  const std::uint32_t t = now();
  // Refuses frames closer than about 60% of the frame time to the last accepted one; at 50 ms that
  // gap is 5000 / 167 = 29 ms. The signed difference stays correct when the 32-bit tick wraps.
  if (have_last_ && static_cast<std::int32_t>(t - last_accepted_) < static_cast<std::int32_t>(frame_ms_ * 100 / 167)) {
    return kTooEarly;
  }
  // The host thread never waits here: if the encoder thread holds the queue, the frame is dropped
  // as busy.
  std::unique_lock lock(queue_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return kQueueBusy;
  FrameRecord record;
  try {
    // bits / 8 is 3 or 4 here, so a 640 x 360 32-bit frame copies 921600 bytes.
    record.pixels.assign(pixels, pixels + std::size_t{width} * height * (bits / 8));
  } catch (const std::bad_alloc&) {
    return kQueueBusy;  // no room for the copy: dropped like a frame that finds the queue taken
  }
  have_last_ = true;
  last_accepted_ = t;
  record.width = static_cast<std::uint16_t>(width);
  record.height = static_cast<std::uint16_t>(height);
  record.bits = static_cast<std::uint8_t>(bits);
  record.flags = flags;
  queue_.push_back(std::move(record));
  // frame_signal_ is set under signal_mutex_ so that the encoder thread's wait predicate cannot
  // miss the wake-up.
  queued_ = true;
  {
    std::lock_guard s(signal_mutex_);
    frame_signal_ = true;
  }
  signal_.notify_all();
  lock.unlock();
  maintain_push();
  return kAccepted;
}

void CwmWriter::maintain_push() {
  if (push_host_.empty() || push_port_ == 0) return;
  const std::uint32_t seconds = now() / 1000;
  // Checks at most once every 5 s; next_push_check_ starts at 0, so the first accepted frame tries
  // to connect.
  if (static_cast<std::int32_t>(seconds - next_push_check_) < 0) return;
  std::unique_ptr<CTCPPush> old;
  {
    std::lock_guard lock(push_mutex_);
    // A missing or closed connection is replaced by a new one that gets the latest header; the old
    // one is destroyed after the lock is released.
    if (!push_ || !push_->is_open()) {
      old = std::move(push_);
      push_ = std::make_unique<CTCPPush>(push_host_, push_port_, push_credential_, header_);
      push_->open();
    }
  }
  next_push_check_ = seconds + 5;
}

void CwmWriter::write_sound() {
  if (shm_only_) return;
  const auto bps = static_cast<std::size_t>(audio_format_.bytes_per_second());
  std::vector<std::uint8_t> second;
  if (capture_.is_open()) {
    // This is a zero-length wait: with no notification ready, this round writes no sound.
    if (!capture_.wait_notification(0)) return;
    second.assign(bps, 0);
    const std::size_t got = capture_.read(second.data(), bps);
    second.resize(got);
  } else {
    // Sound off (or no device): a second of silence each second keeps the audio stream going.
    const std::uint32_t t = now();
    if (static_cast<std::int32_t>(t - next_silence_ms_) < 0) return;
    next_silence_ms_ = t + 1000;
    // When no_audio_ is set the samples are 8-bit and unsigned, so their silence is a middle
    // value; 16-bit silence is 0.
    second.assign(bps, no_audio_ ? 127 : 0);
  }
  if (!second.empty()) encoder_.write_audio(second.data(), second.size(), sample_time_);
}

void CwmWriter::encoder_thread() {
  {
    std::unique_lock lock(signal_mutex_);
    // Only a stop can end this first pause early, and the thread then ends before writing
    // anything.
    if (signal_.wait_for(lock, std::chrono::milliseconds(start_delay_ms), [&] { return stop_signal_; })) return;
  }
  for (;;) {
    {
      std::unique_lock lock(signal_mutex_);
      // Wakes on a frame, on a stop, or after 500 ms, so with no new frames the last picture is
      // still written about twice a second.
      signal_.wait_for(lock, std::chrono::milliseconds(500), [&] { return stop_signal_ || frame_signal_; });
      if (stop_signal_) return;
      frame_signal_ = false;
    }
    if (shm_only_) continue;
    if (!queued_.load()) {
      // Nothing new: the stream repeats the last picture, at the current time.
      sample_time_ = std::uint64_t{now()} * 10000;
      current_sample_time_ = sample_time_;
      write_sound();
      encoder_.write_video(frame_buffer_.data(), sample_time_, clean_point_);
      continue;
    }
    std::unique_lock lock(queue_mutex_, std::defer_lock);
    // If the host holds the queue, this round is skipped; queued_ stays true, so the frame is
    // taken on a later wake.
    if (!lock.try_lock_for(std::chrono::milliseconds(5))) continue;
    if (queue_.empty()) continue;
    const FrameRecord& frame = queue_.front();
    sample_time_ = std::uint64_t{now()} * 10000;
    current_sample_time_ = sample_time_;
    // The interval is 4 s plus 33 ms for each data unit per second, capped at 15 s and then at
    // max_key_spacing_. At 100 units/s that gives 7.3 s, which is cut to the 4 s that start
    // requests, so with start's request the spacing is 4 s at any rate.
    if (sample_time_ >= next_clean_) {
      clean_point_ = true;
      std::int64_t interval = std::min<std::int64_t>(
          kKeyFrameBase + std::int64_t{330000} * units_per_second_.load(), kKeyFrameLimit);
      if (max_key_spacing_ != 0 && max_key_spacing_ < interval) interval = max_key_spacing_;
      next_clean_ = sample_time_ + static_cast<std::uint64_t>(interval);
    } else {
      clean_point_ = false;
    }
    write_sound();
    // prepare must read frame before pop_front destroys it; the encoding then runs outside the
    // queue lock.
    preparer_->prepare(frame, frame_buffer_.data());
    // The picture is taken: the host may queue the next frame while this one is encoded.
    queue_.pop_front();
    queued_ = !queue_.empty();
    lock.unlock();
    encoder_.write_video(frame_buffer_.data(), sample_time_, clean_point_);
  }
}

void CwmWriter::on_header(const std::uint8_t* data, std::size_t size) {
  // The header is also kept in header_, so a push connection that maintain_push creates later
  // starts with it.
  CNSSBuffer* buffer = CNSSBuffer::create(size);
  std::memcpy(buffer->buffer(), data, size);
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
  std::lock_guard lock(push_mutex_);
  header_ = copy;
  if (push_) push_->set_header(copy);
  // The header is handed on as a copy; its buffer goes back to the list.
  buffer->release();
}

void CwmWriter::on_data_unit(CNSSBuffer* unit, bool) {
  {
    std::lock_guard lock(push_mutex_);
    if (push_ && push_->streaming()) {
      // Units reach the push connection only while it is streaming, stamped with the latest sample
      // time cut to 32 bits.
      push_->send_data_unit(unit->buffer(), unit->length(),
                            static_cast<std::uint32_t>(current_sample_time_.load()));
    }
  }
  // Counts units per second over windows of at least 1 s: 150 units in 1500 ms give 100. The first
  // unit starts the window, and buffers are collected once per window.
  ++unit_count_;
  const std::uint32_t t = now();
  if (!rate_started_) {
    rate_started_ = true;
    rate_time_ = t;
  } else if (t - rate_time_ >= 1000) {
    units_per_second_ = static_cast<std::uint32_t>(unit_count_ / ((t - rate_time_) / 1000.0));
    unit_count_ = 0;
    rate_time_ = t;
    CNSSBuffer::collect();
  }
}

// The header is dropped when writing ends, so a new push connection gets no header until the
// encoder sends another.
void CwmWriter::on_end_writing() {
  {
    std::lock_guard lock(push_mutex_);
    header_.reset();
    if (push_) push_->set_header(nullptr);
  }
  CNSSBuffer::delete_all();
}

}  // namespace framix
