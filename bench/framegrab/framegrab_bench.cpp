// Frames per second the recording's encoder path reaches (frame preparation,
// colour conversion, wmv2 encoding, ASF muxing to a file and the live stream)
// against the ffmpeg tool encoding the same raw frames with wmv2 into ASF.
// Run by hand: build/bench/framegrab/bench_framegrab
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framegrab/frame_prep.h"
#include "framegrab/wm_encoder.h"
#include "framegrab/wm_writer.h"

namespace {

constexpr int kDistinctFrames = 50;

struct Setting {
  int quality, aspect, resolution;
};
constexpr Setting kModerate360{2, 1, 2};  // 640 x 360, Moderate
constexpr Setting kHigh720{4, 1, 7};      // 1280 x 720, High

// Moving test pictures, B, G, R, the same for both contenders.
std::vector<std::vector<std::uint8_t>> pictures(unsigned w, unsigned h) {
  std::vector<std::vector<std::uint8_t>> out(kDistinctFrames);
  for (int f = 0; f < kDistinctFrames; ++f) {
    auto& px = out[f];
    px.resize(std::size_t{w} * h * 3);
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) {
        std::uint8_t* p = &px[(std::size_t{y} * w + x) * 3];
        p[0] = static_cast<std::uint8_t>(x + 3 * f);
        p[1] = static_cast<std::uint8_t>(y * 2 + f);
        p[2] = static_cast<std::uint8_t>((x ^ y) + 5 * f);
      }
    }
  }
  return out;
}

std::string scratch(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("framix_bench_") + std::to_string(getpid()) + name))
      .string();
}

class NullSink : public framix::StreamSink {
 public:
  void on_header(const std::uint8_t*, std::size_t) override {}
  void on_data_unit(framix::CNSSBuffer*, bool) override {}
  void on_end_writing() override {}
};

void Framix(benchmark::State& state, Setting s) {
  const framix::Picture pic = framix::picture_for(s.quality, s.aspect, s.resolution);
  framix::ProfileRequest request{static_cast<int>(pic.width), static_cast<int>(pic.height), pic.frame_ms, pic.factor,
                                 false};
  framix::EncoderSetup setup;
  if (framix::build_profile(request, setup.profile) != 0) {
    state.SkipWithError("no profile");
    return;
  }
  setup.file_path = scratch(".wmv");
  NullSink sink;
  framix::WmEncoder encoder;
  if (encoder.begin(setup, {&sink}) != 0) {
    state.SkipWithError("encoder did not start");
    return;
  }
  framix::FramePreparer prep(static_cast<int>(pic.width), static_cast<int>(pic.height), 24);
  const auto frames = pictures(pic.width, pic.height);
  std::vector<std::uint8_t> buffer(frames[0].size());
  std::uint64_t t = 0;
  int n = 0;
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    framix::FrameRecord r{frames[n % kDistinctFrames], static_cast<std::uint16_t>(pic.width),
                          static_cast<std::uint16_t>(pic.height), 24, 0};
    prep.prepare(r, buffer.data());
    encoder.write_video(buffer.data(), t, n % 80 == 0);
    t += static_cast<std::uint64_t>(pic.frame_ms) * 10000;
    ++n;
  }
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  encoder.end();
  std::filesystem::remove(setup.file_path);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Frames per second of processor time: the fair figure on a machine shared with other work.
  state.counters["cpu_fps"] = static_cast<double>(state.iterations()) / cpu;
  state.SetLabel(std::to_string(pic.width) + "x" + std::to_string(pic.height));
}

// The ffmpeg tool on the same frames, as raw B, G, R video, with the same bit rate and key-frame spacing.
void FfmpegTool(benchmark::State& state, Setting s) {
  const framix::Picture pic = framix::picture_for(s.quality, s.aspect, s.resolution);
  const int count = static_cast<int>(state.range(0));
  const std::string raw = scratch(".bgr");
  {
    const auto frames = pictures(pic.width, pic.height);
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < count; ++i) {
      const auto& f = frames[i % kDistinctFrames];
      out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
  }
  const auto rate = static_cast<std::uint32_t>(static_cast<float>(pic.width) * static_cast<float>(pic.height) * 24.0f *
                                               pic.factor) / 30;
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt bgr24 -s " +
                              std::to_string(pic.width) + "x" + std::to_string(pic.height) + " -r 1000/" +
                              std::to_string(pic.frame_ms) + " -i " + raw + " -c:v wmv2 -b:v " + std::to_string(rate) +
                              " -g " + std::to_string(4000 / pic.frame_ms) + " -f asf -y " + scratch(".tool.wmv");
  auto children_cpu = [] {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double cpu_start = children_cpu();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the ffmpeg tool failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::filesystem::remove(raw);
  std::filesystem::remove(scratch(".tool.wmv"));
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate);
  state.counters["cpu_fps"] = static_cast<double>(state.iterations()) * count / (children_cpu() - cpu_start);
  state.SetLabel(std::to_string(pic.width) + "x" + std::to_string(pic.height));
}

BENCHMARK_CAPTURE(Framix, Moderate_640x360, kModerate360)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(FfmpegTool, Moderate_640x360, kModerate360)
    ->Arg(300)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Framix, High_1280x720, kHigh720)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(FfmpegTool, High_1280x720, kHigh720)
    ->Arg(150)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
