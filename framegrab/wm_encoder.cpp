// Encoding once, muxing twice: one ASF muxer writes the file (seekable, so it
// gets its final header and index), another writes the live stream that is
// cut into data units for the sinks. The content attributes are added to the
// header of both; the file keeps its bigger header in memory until the end and
// writes everything behind it shifted by the bytes added.
#include "framegrab/wm_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <deque>

namespace framix {
namespace {

constexpr int kIoBuffer = 65536;

// First byte of every data packet the ASF muxer writes (error correction present).
constexpr std::uint8_t kPacketStart = 0x82;

// An AVIOContext over our own write (and seek) callbacks.
struct Io {
  AVIOContext* ctx = nullptr;
  ~Io() {
    if (ctx) {
      av_freep(&ctx->buffer);
      avio_context_free(&ctx);
    }
  }
};

}  // namespace

struct WmEncoder::Impl {
  EncoderSetup setup;
  std::vector<StreamSink*> sinks;
  bool active = false;

  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* bgr_frame = nullptr;  // wraps the caller's picture for the conversion
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* picture = nullptr;  // the shape of every picture
  std::vector<AVFrame*> pictures;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;

  // Timing: the first sample sets the origin.
  bool have_origin = false;
  std::uint64_t origin = 0;
  std::int64_t last_video_index = -1;
  std::int64_t audio_samples = 0;  // next audio pts, in samples at the encoder's rate
  bool audio_started = false;
  std::uint64_t frames = 0;

  // The file.
  AVFormatContext* file = nullptr;
  Io file_io;
  std::FILE* out = nullptr;
  std::int64_t file_pos = 0;   // logical position the muxer writes at
  std::int64_t file_end = 0;   // logical end
  bool file_sealed = false;    // header length known
  bool file_ready = false;     // the file took its header
  std::vector<std::uint8_t> file_header;  // the muxer's header bytes
  std::size_t written_header = 0;          // bytes of our header at the start of the file
  bool file_failed = false;

  // The stream.
  AVFormatContext* stream = nullptr;
  Io stream_io;
  bool stream_sealed = false;
  bool stream_ending = false;
  std::vector<std::uint8_t> pending;
  std::uint64_t units = 0;
  std::int64_t key_unit = -1;

  ~Impl() { release(); }

  void release() {
    for (AVPacket* p : waiting) av_packet_free(&p);
    waiting.clear();
    if (file) avformat_free_context(file);
    if (stream) avformat_free_context(stream);
    file = stream = nullptr;
    if (out) std::fclose(out);
    out = nullptr;
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    sws_freeContext(sws);
    av_frame_free(&bgr_frame);
    sws = nullptr;
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    fifo = nullptr;
    av_frame_free(&picture);
    for (AVFrame* f : pictures) av_frame_free(&f);
    pictures.clear();
    av_frame_free(&sound);
    av_packet_free(&packet);
  }

  // ---- file output: logical positions map to the file shifted behind our header
  static int file_write(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<Impl*>(opaque);
    return self->write_file(buf, static_cast<std::size_t>(size)) ? size : AVERROR(EIO);
  }
  static std::int64_t file_seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        self->file_pos = offset;
        break;
      case SEEK_CUR:
        self->file_pos += offset;
        break;
      case SEEK_END:
        self->file_pos = self->file_end + offset;
        break;
      case AVSEEK_SIZE:
        return self->file_end;
      default:
        return AVERROR(EINVAL);
    }
    return self->file_pos;
  }

  bool write_file(const std::uint8_t* buf, std::size_t size) {
    while (size > 0) {
      const auto pos = static_cast<std::size_t>(file_pos);
      if (!file_sealed || pos < file_header.size()) {
        std::size_t n = size;
        if (file_sealed) n = std::min(size, file_header.size() - pos);
        if (file_header.size() < pos + n) file_header.resize(pos + n);
        std::memcpy(file_header.data() + pos, buf, n);
        buf += n, size -= n, file_pos += static_cast<std::int64_t>(n);
      } else {
        const auto at = static_cast<std::int64_t>(written_header + (pos - file_header.size()));
        if (fseeko(out, at, SEEK_SET) != 0 || std::fwrite(buf, 1, size, out) != size) return false;
        file_pos += static_cast<std::int64_t>(size);
        size = 0;
      }
      file_end = std::max(file_end, file_pos);
    }
    return true;
  }

  // Writes our version of the header at the start of the file.
  bool put_file_header() {
    const auto ours = add_asf_attributes(file_header.data(), file_header.size(), setup.attributes);
    if (ours.empty()) return false;
    if (written_header != 0 && ours.size() != written_header) return false;
    written_header = ours.size();
    return fseeko(out, 0, SEEK_SET) == 0 && std::fwrite(ours.data(), 1, ours.size(), out) == ours.size() &&
           std::fflush(out) == 0;
  }

  // ---- stream output: the header, then one data unit per ASF packet
  static int stream_write(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<Impl*>(opaque);
    self->pending.insert(self->pending.end(), buf, buf + size);
    if (self->stream_sealed) self->emit_units();
    return size;
  }

  void emit_units() {
    const auto unit = static_cast<std::size_t>(setup.packet_size);
    std::size_t at = 0;
    while (pending.size() - at >= unit) {
      // After the last packet the muxer writes an index; that is no data unit.
      if (stream_ending && pending[at] != kPacketStart) {
        at = pending.size();
        break;
      }
      CNSSBuffer* b = CNSSBuffer::create(unit);
      std::memcpy(b->buffer(), pending.data() + at, unit);
      const bool key = static_cast<std::int64_t>(units) == key_unit;
      for (auto* s : sinks) s->on_data_unit(b, key);
      b->release();
      ++units;
      at += unit;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // ---- set-up
  int open_codecs() {
    const Profile& p = setup.profile;
    const AVCodec* vc = avcodec_find_encoder_by_name(p.video_codec.c_str());
    const AVCodec* ac = avcodec_find_encoder_by_name(p.audio.codec.c_str());
    if (!vc) return kVideoCodecNotInstalled;
    if (!ac) return kAudioCodecNotInstalled;

    video = avcodec_alloc_context3(vc);
    audio = avcodec_alloc_context3(ac);
    picture = av_frame_alloc();
    sound = av_frame_alloc();
    packet = av_packet_alloc();
    if (!video || !audio || !picture || !sound || !packet) return AVERROR(ENOMEM);

    const int frame_ms = static_cast<int>(p.frame_duration / 10000);
    video->width = p.width;
    video->height = p.height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per frame: the writer keeps a fixed frame rate, and rate control
    // spends the bit budget per tick.
    av_reduce(&video->time_base.num, &video->time_base.den, frame_ms, 1000, 1 << 16);
    video->framerate = AVRational{video->time_base.den, video->time_base.num};
    video->bit_rate = p.video_bit_rate;
    // A buffer window of three seconds at the stream's bit rate.
    video->rc_max_rate = p.video_bit_rate + p.video_bit_rate / 2;
    video->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(INT32_MAX, std::int64_t{p.video_bit_rate} * 3));
    video->gop_size = std::max(1, static_cast<int>(p.max_key_frame_spacing / p.frame_duration));
    video->max_b_frames = 0;
    video->sample_aspect_ratio = AVRational{1, 1};
    int rc = avcodec_open2(video, vc, nullptr);
    if (rc < 0) return rc;

    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = p.audio.samples_per_second;
    av_channel_layout_default(&audio->ch_layout, p.audio.channels);
    audio->bit_rate = p.audio.bits_per_second;
    audio->time_base = AVRational{1, p.audio.samples_per_second};
    rc = avcodec_open2(audio, ac, nullptr);
    if (rc < 0) return rc;

    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = p.width;
    picture->height = p.height;
    // The encoder has no threads of its own; the colour conversion takes the other cores.
    sws = sws_alloc_context();
    if (!sws) return AVERROR(ENOMEM);
    av_opt_set_int(sws, "srcw", p.width, 0);
    av_opt_set_int(sws, "srch", p.height, 0);
    av_opt_set_int(sws, "src_format", AV_PIX_FMT_BGR24, 0);
    av_opt_set_int(sws, "dstw", p.width, 0);
    av_opt_set_int(sws, "dsth", p.height, 0);
    av_opt_set_int(sws, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(sws, "threads", 0, 0);  // one per core
    if (sws_init_context(sws, nullptr, nullptr) < 0) return kInvalidInputFormat;
    bgr_frame = av_frame_alloc();
    if (!bgr_frame) return AVERROR(ENOMEM);

    AVChannelLayout in_layout{};
    av_channel_layout_default(&in_layout, setup.audio_channels);
    const AVSampleFormat in_format = setup.audio_bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    rc = swr_alloc_set_opts2(&swr, &audio->ch_layout, AV_SAMPLE_FMT_FLTP, audio->sample_rate, &in_layout, in_format,
                             setup.audio_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (rc < 0 || (rc = swr_init(swr)) < 0) return rc < 0 ? rc : AVERROR(EINVAL);
    fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, p.audio.channels, audio->frame_size * 4);
    if (!fifo) return AVERROR(ENOMEM);
    return 0;
  }

  int make_muxer(AVFormatContext** ctx, Io& io, bool seekable) {
    int rc = avformat_alloc_output_context2(ctx, nullptr, "asf", nullptr);
    if (rc < 0) return rc;
    // Audio first: the stream positions are those of the profile.
    for (AVCodecContext* c : {audio, video}) {
      AVStream* st = avformat_new_stream(*ctx, nullptr);
      if (!st) return AVERROR(ENOMEM);
      if ((rc = avcodec_parameters_from_context(st->codecpar, c)) < 0) return rc;
      st->time_base = AVRational{1, 1000};
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
    if (!buffer) return AVERROR(ENOMEM);
    io.ctx = seekable ? avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &Impl::file_write, &Impl::file_seek)
                      : avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &Impl::stream_write, nullptr);
    if (!io.ctx) {
      av_free(buffer);
      return AVERROR(ENOMEM);
    }
    (*ctx)->pb = io.ctx;
    (*ctx)->flags |= AVFMT_FLAG_BITEXACT;  // no muxer-made tags of its own
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "packet_size", setup.packet_size, 0);
    rc = avformat_write_header(*ctx, &options);
    av_dict_free(&options);
    if (rc < 0) return rc;
    avio_flush(io.ctx);
    return 0;
  }

  int open_outputs() {
    if (!setup.file_path.empty()) {
      out = std::fopen(setup.file_path.c_str(), "wb+");
      if (!out) return AVERROR(errno ? errno : EIO);
      int rc = make_muxer(&file, file_io, true);
      if (rc < 0) return rc;
      file_sealed = true;
      if (!put_file_header()) return AVERROR(EIO);
      file_ready = true;
    }
    int rc = make_muxer(&stream, stream_io, false);
    if (rc < 0) return rc;
    const auto header = add_asf_attributes(pending.data(), pending.size(), setup.attributes);
    if (header.empty()) return AVERROR(EINVAL);
    pending.clear();
    stream_sealed = true;
    for (auto* s : sinks) s->on_header(header.data(), header.size());
    return 0;
  }

  // ---- samples
  // Packets of both streams leave in time order (the muxer needs that within
  // each data packet); a packet waits until the other stream has caught up
  // with it, at most kMaxWaitMs.
  static constexpr std::int64_t kMaxWaitMs = 5000;
  std::deque<AVPacket*> waiting;
  std::int64_t last_ts[2] = {INT64_MIN, INT64_MIN};
  std::int64_t last_written = INT64_MIN;

  void mux(AVCodecContext* codec, int index) {
    while (avcodec_receive_packet(codec, packet) == 0) {
      packet->stream_index = index;
      av_packet_rescale_ts(packet, codec->time_base, AVRational{1, 1000});
      AVPacket* p = av_packet_clone(packet);
      av_packet_unref(packet);
      if (!p) continue;
      last_ts[index] = std::max(last_ts[index], p->dts);
      auto at = std::upper_bound(waiting.begin(), waiting.end(), p->dts,
                                 [](std::int64_t ts, const AVPacket* q) { return ts < q->dts; });
      waiting.insert(at, p);
    }
    release_packets(false);
  }

  void release_packets(bool all) {
    const std::int64_t caught_up = std::min(last_ts[0], last_ts[1]);
    while (!waiting.empty()) {
      AVPacket* p = waiting.front();
      const bool due = all || p->dts <= caught_up || waiting.back()->dts - p->dts > kMaxWaitMs;
      if (!due) break;
      waiting.pop_front();
      if (p->dts >= last_written) {  // a straggler behind what left already is dropped
        last_written = p->dts;
        write_out(p);
      }
      av_packet_free(&p);
    }
  }

  void write_out(AVPacket* p) {
    const int index = p->stream_index;
    const bool key_video = index == 1 && (p->flags & AV_PKT_FLAG_KEY);
    if (file && !file_failed) {
      AVPacket* copy = av_packet_clone(p);
      if (copy) {
        av_packet_rescale_ts(copy, AVRational{1, 1000}, file->streams[index]->time_base);
        if (av_write_frame(file, copy) < 0) file_failed = true;
        av_packet_free(&copy);
      }
    }
    if (stream) {
      av_packet_rescale_ts(p, AVRational{1, 1000}, stream->streams[index]->time_base);
      // The packet starts in the unit the muxer is filling now.
      if (key_video) key_unit = static_cast<std::int64_t>(units + pending.size() / setup.packet_size);
      av_write_frame(stream, p);
      avio_flush(stream->pb);  // whole packets leave at once: live, and units stay countable
    }
  }

  void encode_audio_frames(bool flush) {
    const int frame_size = audio->frame_size;
    while (av_audio_fifo_size(fifo) >= frame_size || (flush && av_audio_fifo_size(fifo) > 0)) {
      av_frame_unref(sound);
      sound->format = AV_SAMPLE_FMT_FLTP;
      sound->nb_samples = frame_size;
      sound->sample_rate = audio->sample_rate;
      if (av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout) < 0 || av_frame_get_buffer(sound, 0) < 0) return;
      const int got = av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), frame_size);
      for (int c = 0; got < frame_size && c < audio->ch_layout.nb_channels; ++c) {
        std::memset(sound->data[c] + got * sizeof(float), 0, (frame_size - got) * sizeof(float));
      }
      sound->pts = audio_samples;
      audio_samples += frame_size;
      if (avcodec_send_frame(audio, sound) < 0) return;
      mux(audio, 0);
    }
  }
};

WmEncoder::WmEncoder() = default;
WmEncoder::~WmEncoder() { end(); }

std::int32_t WmEncoder::begin(const EncoderSetup& setup, std::vector<StreamSink*> sinks) {
  end();
  // The host's error output is no place for the codecs' chatter.
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
  impl_ = std::make_unique<Impl>();
  impl_->setup = setup;
  impl_->sinks = std::move(sinks);
  // Only a file this start made may go again: whatever sat at the path before is the user's.
  std::error_code ec;
  const bool file_was_there = !setup.file_path.empty() && std::filesystem::exists(std::filesystem::symlink_status(setup.file_path, ec));
  failure_.clear();
  int rc = impl_->open_codecs();
  if (rc != 0) failure_ = "the encoders cannot be set up";
  if (rc == 0 && (rc = impl_->open_outputs()) != 0) {
    const bool file_failed = !setup.file_path.empty() && !impl_->file_ready;
    failure_ = file_failed ? "the file \"" + setup.file_path + "\" cannot be written" : "the stream cannot be set up";
  }
  if (rc != 0) {
    const bool made_file = impl_->out != nullptr;
    impl_.reset();
    if (made_file && !file_was_there) std::remove(setup.file_path.c_str());
    return rc;
  }
  impl_->active = true;
  return 0;
}

bool WmEncoder::active() const { return impl_ && impl_->active; }
std::uint64_t WmEncoder::video_frames() const { return impl_ ? impl_->frames : 0; }

void WmEncoder::write_video(const std::uint8_t* bgr, std::uint64_t sample_time, bool clean_point) {
  if (!active() || !bgr) return;
  Impl& m = *impl_;
  if (!m.have_origin) {
    m.have_origin = true;
    m.origin = sample_time;
  }
  if (sample_time < m.origin) return;
  const auto duration = static_cast<std::uint64_t>(m.setup.profile.frame_duration);
  const auto index = static_cast<std::int64_t>((sample_time - m.origin + duration / 2) / duration);
  if (index <= m.last_video_index) return;  // fixed frame rate: one picture per frame slot
  // The encoder keeps a reference to the pictures it still needs; take one it let go of.
  AVFrame* target = nullptr;
  for (AVFrame* f : m.pictures) {
    if (av_frame_is_writable(f)) {
      target = f;
      break;
    }
  }
  if (!target) {
    target = av_frame_alloc();
    if (!target) return;
    av_frame_copy_props(target, m.picture);
    target->format = m.picture->format;
    target->width = m.picture->width;
    target->height = m.picture->height;
    if (av_frame_get_buffer(target, 0) < 0) {
      av_frame_free(&target);
      return;
    }
    m.pictures.push_back(target);
  }
  // The picture is only read: the frame borrows it (a buffer that frees nothing), so it is never copied.
  AVFrame* source = m.bgr_frame;
  source->format = AV_PIX_FMT_BGR24;
  source->width = m.setup.profile.width;
  source->height = m.setup.profile.height;
  source->linesize[0] = m.setup.profile.width * 3;
  source->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(bgr),
                                    static_cast<std::size_t>(source->linesize[0]) * source->height,
                                    [](void*, std::uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
  if (!source->buf[0]) return;
  source->data[0] = source->buf[0]->data;
  const int scaled = sws_scale_frame(m.sws, target, source);
  av_frame_unref(source);
  if (scaled < 0) return;
  target->pts = index;
  target->pict_type = clean_point ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  m.last_video_index = index;
  if (avcodec_send_frame(m.video, target) < 0) return;
  ++m.frames;
  m.mux(m.video, 1);
}

void WmEncoder::write_audio(const std::uint8_t* pcm, std::size_t bytes, std::uint64_t sample_time) {
  if (!active() || !pcm) return;
  Impl& m = *impl_;
  const int block = m.setup.audio_channels * m.setup.audio_bits / 8;
  const int in_samples = static_cast<int>(bytes / static_cast<std::size_t>(block));
  if (in_samples <= 0) return;
  if (!m.have_origin) {
    m.have_origin = true;
    m.origin = sample_time;
  }
  const int rate = m.audio->sample_rate;
  // Where this sound ends on the recording's clock, in encoder samples.
  const std::int64_t due = sample_time >= m.origin ? static_cast<std::int64_t>((sample_time - m.origin) / 10000) * rate / 1000 : 0;
  const std::int64_t length = std::int64_t{in_samples} * rate / m.setup.audio_rate;
  if (!m.audio_started) {
    m.audio_started = true;
    m.audio_samples = std::max<std::int64_t>(0, due - length);
  } else if (due - length - (m.audio_samples + av_audio_fifo_size(m.fifo)) > 2 * rate) {
    // Sound was lost (a stalled device): continue at the clock rather than lag behind it.
    av_audio_fifo_reset(m.fifo);
    m.audio_samples = due - length;
  }
  const int out_samples = swr_get_out_samples(m.swr, in_samples);
  if (out_samples <= 0) return;
  std::uint8_t** converted = nullptr;
  if (av_samples_alloc_array_and_samples(&converted, nullptr, m.audio->ch_layout.nb_channels, out_samples,
                                         AV_SAMPLE_FMT_FLTP, 0) < 0) {
    return;
  }
  const std::uint8_t* in[1] = {pcm};
  const int got = swr_convert(m.swr, converted, out_samples, in, in_samples);
  if (got > 0) av_audio_fifo_write(m.fifo, reinterpret_cast<void**>(converted), got);
  av_freep(&converted[0]);
  av_freep(&converted);
  m.encode_audio_frames(false);
}

void WmEncoder::end() {
  if (!impl_) return;
  Impl& m = *impl_;
  if (m.active) {
    m.encode_audio_frames(true);
    avcodec_send_frame(m.audio, nullptr);
    m.mux(m.audio, 0);
    avcodec_send_frame(m.video, nullptr);
    m.mux(m.video, 1);
    m.release_packets(true);
    if (m.file) {
      av_write_trailer(m.file);
      avio_flush(m.file->pb);
      m.put_file_header();
    }
    if (m.stream) {
      m.stream_ending = true;
      av_write_trailer(m.stream);
      avio_flush(m.stream->pb);
      m.emit_units();
    }
    for (auto* s : m.sinks) s->on_end_writing();
  }
  impl_.reset();
}

}  // namespace framix
