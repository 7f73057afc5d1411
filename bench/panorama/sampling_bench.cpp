// The sampling run alone, in-process: a 4096 x 2048 rect from six 1024 x 1024
// faces, on one thread (rows one after another) and through run_sampling
// with its batches of two rows, so the speed-up of the second thread shows
// without picture files around it.
#include <benchmark/benchmark.h>

#include <sstream>

#include "panorama/cube_borders.h"
#include "panorama/sampler.h"

namespace {

using namespace orbisk;

// The six faces are built once, on the first call, which falls inside the first timed loop. Each
// value is (i * 7 + f) % 251 / 251, in [0, 1); i = 1 on face 2 gives 9 / 251. Both benchmark kinds
// then sample the same bordered set.
const ImageSet& bordered_faces() {
  static const ImageSet faces = [] {
    ImageSet plain(kCubeFaces);
    for (int f = 0; f < kCubeFaces; ++f) {
      allocate_float_image(plain[f], 1024, 1024, 3);
      for (std::size_t i = 0; i < plain[f].data.size(); ++i) plain[f].data[i] = static_cast<float>((i * 7 + f) % 251) / 251.0f;
    }
    return *add_cube_borders(plain);
  }();
  return faces;
}

// The pattern lookup is dereferenced, so only names it knows may be passed.
SamplingSettings settings(const char* pattern) {
  SamplingSettings s;
  s.input = Projection::Cube;
  s.output = Projection::Rect;
  s.pattern = *sample_pattern_from_name(pattern);
  s.filter = FilterKind::Linear;
  return s;
}

void sampling_one_thread(benchmark::State& state, const char* pattern) {
  const SamplingSettings s = settings(pattern);
  ImageSet out(1);
  allocate_float_image(out[0], 2048, 4096, 3);
  // The row context for 4096 output pixels per row is built once, outside the loop, so only the
  // per-row sampling is timed.
  const RowContext context = make_row_context(s, 4096);
  // Each iteration samples all 2048 rows in order on the calling thread.
  for (auto _ : state)
    for (int r = 0; r < 2048; ++r)
      sample_row(RowJob{&bordered_faces(), &out, &s.pattern, 0, 0, 0, s.filter, s.input, s.output, 1, r, &context});
  // One iteration is 2048 x 4096 = 8,388,608 pixels, about 8.39 Mpixel; kIsRate divides the total
  // by the elapsed time.
  state.counters["Mpixel/s"] = benchmark::Counter(2048.0 * 4096 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void sampling_run(benchmark::State& state, const char* pattern) {
  const SamplingSettings s = settings(pattern);
  ImageSet out(1);
  allocate_float_image(out[0], 2048, 4096, 3);
  for (auto _ : state) {
    // A fresh Progress and an unread string stream per iteration keep the console text out of the
    // terminal and off the next run.
    Progress progress;
    std::ostringstream console;
    run_sampling(bordered_faces(), out, s, 1, progress, console, static_cast<int>(state.range(0)));
  }
  state.counters["Mpixel/s"] = benchmark::Counter(2048.0 * 4096 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(sampling_one_thread, cent, "cent")->Unit(benchmark::kMillisecond)->UseRealTime();
// Arg(2) is the last argument to run_sampling. Real time is used because the processor time of two
// threads would hide their speed-up.
BENCHMARK_CAPTURE(sampling_run, cent, "cent")->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sampling_one_thread, rgss, "rgss")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sampling_run, rgss, "rgss")->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sampling_one_thread, box4, "box4")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sampling_run, box4, "box4")->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
