// FFmpeg read-back for tests.
#include "framegrab/testing/media_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace framix::testing {
namespace {

// Deadline's interrupt callback returns 1 once the steady clock passes `at`, which makes FFmpeg
// abort whatever blocking open, probe or read is under way; the Deadline must outlive the format
// context that points at it.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  static int interrupt(void* opaque) {
    return std::chrono::steady_clock::now() > static_cast<Deadline*>(opaque)->at ? 1 : 0;
  }
};

}  // namespace

// `opened` stays false if opening or stream analysis fails. A max_pictures of 0 still lists
// streams and tags, but no packet is read, so no audio is counted either.
ProbedMedia probe_media(const std::string& url, int max_pictures, int timeout_ms) {
  ProbedMedia out;
  Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)};
  AVFormatContext* fmt = avformat_alloc_context();
  fmt->interrupt_callback = {&Deadline::interrupt, &deadline};
  AVDictionary* options = nullptr;
  // rw_timeout is in microseconds (10000 ms becomes "10000000"). It bounds each protocol wait,
  // while Deadline bounds the whole call.
  av_dict_set(&options, "rw_timeout", std::to_string(std::int64_t{timeout_ms} * 1000).c_str(), 0);
  // On failure, avformat_open_input frees the context and nulls fmt, so only the options are left
  // to free.
  if (avformat_open_input(&fmt, url.c_str(), nullptr, &options) < 0) {
    av_dict_free(&options);
    return out;
  }
  av_dict_free(&options);
  // Caps the bytes stream analysis may read at 1 MiB.
  fmt->probesize = 1 << 20;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return out;
  }
  out.opened = true;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop walks all container
  // tags.
  const AVDictionaryEntry* tag = nullptr;
  while ((tag = av_dict_get(fmt->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) out.tags[tag->key] = tag->value;

  // Indexed like fmt->streams. A slot stays null when no decoder exists or opening it fails, and
  // that stream's packets are then skipped.
  std::vector<AVCodecContext*> decoders(fmt->nb_streams, nullptr);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    ProbedStream s;
    // The type string is null for unknown media types; it is stored as empty then.
    s.type = av_get_media_type_string(par->codec_type) ? av_get_media_type_string(par->codec_type) : "";
    s.codec = avcodec_get_name(par->codec_id);
    s.width = par->width;
    s.height = par->height;
    s.frame_rate = av_q2d(fmt->streams[i]->r_frame_rate);
    s.sample_rate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    out.streams.push_back(s);
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) continue;
    decoders[i] = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoders[i], par);
    if (avcodec_open2(decoders[i], codec, nullptr) < 0) avcodec_free_context(&decoders[i]);
  }

  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  // Takes every ready frame. Video frames past max_pictures are decoded and dropped, and the audio
  // peak is measured only for planar float samples.
  auto drain = [&](unsigned index) {
    AVCodecContext* dec = decoders[index];
    while (avcodec_receive_frame(dec, frame) == 0) {
      if (dec->codec_type == AVMEDIA_TYPE_VIDEO && static_cast<int>(out.pictures.size()) < max_pictures) {
        out.picture_width = frame->width;
        out.picture_height = frame->height;
        // The cached context is reused while size and source format stay the same. Point sampling
        // keeps solid colours exact.
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(frame->width) * frame->height * 3);
        std::uint8_t* dst[1] = {bgr.data()};
        // Rows are packed without padding, matching the index arithmetic in colour_distance.
        const int stride[1] = {frame->width * 3};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        out.pictures.push_back(std::move(bgr));
      } else if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
        ++out.audio_frames;
        if (frame->format == AV_SAMPLE_FMT_FLTP) {
          for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
            const auto* s = reinterpret_cast<const float*>(frame->extended_data[c]);
            for (int i = 0; i < frame->nb_samples; ++i) out.audio_peak = std::max(out.audio_peak, std::fabs(s[i]));
          }
        }
      }
      av_frame_unref(frame);
    }
  };
  // Reading stops as soon as enough pictures are held, so later audio goes uncounted.
  while (static_cast<int>(out.pictures.size()) < max_pictures && av_read_frame(fmt, pkt) >= 0) {
    const auto index = static_cast<unsigned>(pkt->stream_index);
    if (index < decoders.size() && decoders[index] && avcodec_send_packet(decoders[index], pkt) >= 0) drain(index);
    av_packet_unref(pkt);
  }
  for (unsigned i = 0; i < decoders.size(); ++i) {
    if (decoders[i] && static_cast<int>(out.pictures.size()) < max_pictures) {
      // A null packet puts the decoder into draining, releasing frames it still holds. Every
      // context is freed, drained or not.
      avcodec_send_packet(decoders[i], nullptr);
      drain(i);
    }
    avcodec_free_context(&decoders[i]);
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return out;
}

int colour_distance(const std::vector<std::uint8_t>& bgr, int width, int x, int y, std::uint8_t b, std::uint8_t g,
                    std::uint8_t r) {
  // Example: width 4, x 1, y 2 gives (2*4+1)*3 = 27, so bytes 27 to 29.
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  // A pixel outside the buffer scores 255, the largest possible distance, so it never matches.
  if (at + 2 >= bgr.size()) return 255;
  // The mean is an integer division: differences 3, 0 and 1 give 1.
  return (std::abs(bgr[at] - b) + std::abs(bgr[at + 1] - g) + std::abs(bgr[at + 2] - r)) / 3;
}

}  // namespace framix::testing
