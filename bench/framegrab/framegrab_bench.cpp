// Frames per second the recording's encoder path reaches (frame preparation,
// colour conversion, wmv2 encoding, ASF muxing to a file and the live stream)
// for every quality at 720p and 1080p, against the ffmpeg tool encoding the
// same raw frames with wmv2 into ASF.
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

// Moving test pictures, the same for both contenders: B, G, R for the tool;
// for the recording as an OpenGL host hands them over (R, G, B, A, bottom row
// first: flags 3), the same picture on screen.
std::vector<std::vector<std::uint8_t>> pictures(unsigned w, unsigned h, bool as_host = false) {
  const unsigned bpp = as_host ? 4 : 3;
  std::vector<std::vector<std::uint8_t>> out(kDistinctFrames);
  for (int f = 0; f < kDistinctFrames; ++f) {
    auto& px = out[f];
    px.resize(std::size_t{w} * h * bpp);
    for (unsigned y = 0; y < h; ++y) {
      const unsigned row = as_host ? h - 1 - y : y;
      for (unsigned x = 0; x < w; ++x) {
        std::uint8_t* p = &px[(std::size_t{row} * w + x) * bpp];
        const std::uint8_t b = static_cast<std::uint8_t>(x + 3 * f);
        const std::uint8_t g = static_cast<std::uint8_t>(y * 2 + f);
        const std::uint8_t r = static_cast<std::uint8_t>((x ^ y) + 5 * f);
        p[0] = as_host ? r : b;
        p[1] = g;
        p[2] = as_host ? b : r;
        if (as_host) p[3] = 255;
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
  const auto frames = pictures(pic.width, pic.height, true);
  std::vector<std::uint8_t> buffer(std::size_t{pic.width} * pic.height * 3);
  std::uint64_t t = 0;
  int n = 0;
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    // The host's copy into the queue is part of the cost.
    framix::FrameRecord r{frames[n % kDistinctFrames], static_cast<std::uint16_t>(pic.width),
                          static_cast<std::uint16_t>(pic.height), 32, framix::kFlagMirror | framix::kFlagRgb};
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

// Every quality at 720p and 1080p (16:9), each against the tool on the same setting.
void register_all() {
  static const char* const kQualities[] = {"Low", "Fair", "Moderate", "Good", "High", "Extreme"};
  const struct {
    const char* name;
    int resolution;
    int tool_frames;
  } kSizes[] = {{"1280x720", 7, 90}, {"1920x1080", 10, 45}};
  for (const auto& size : kSizes) {
    for (int q = 0; q < 6; ++q) {
      const Setting s{q, 1, size.resolution};
      const std::string name = std::string(kQualities[q]) + "_" + size.name;
      benchmark::RegisterBenchmark(("Framix/" + name).c_str(), Framix, s)
          ->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
      benchmark::RegisterBenchmark(("FfmpegTool/" + name).c_str(), FfmpegTool, s)
          ->Arg(size.tool_frames)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
