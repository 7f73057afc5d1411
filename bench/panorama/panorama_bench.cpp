// Whole-program timings: orbisk converting a cube of six 1024 x 1024 faces to
// a 4096 x 2048 rect, against ffmpeg's v360 filter doing the same from the
// faces joined into one 6 x 1 strip. Both are whole processes timed from
// start to exit, without a display, as a script runs them; each orbisk case
// reports its time as a ratio to ffmpeg's, measured first in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/spawned_program.h"

namespace {

namespace fs = std::filesystem;
using testing::SpawnedProgram;

const fs::path& workdir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "orbisk_bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

SpawnedProgram::Options headless() {
  SpawnedProgram::Options o;
  o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  return o;
}

void run_or_throw(const std::vector<std::string>& argv) {
  SpawnedProgram p(argv, headless());
  if (!p.wait(120000) || p.exit_code() != 0) throw std::runtime_error("failed: " + argv[0] + "\n" + p.err());
}

// Six distinct 1024 x 1024 BMP faces (a busy test pattern, hue-shifted per
// face) and the same faces as one 6144 x 1024 strip in ffmpeg's face order
// right, left, up, down, front, back.
void make_faces_once() {
  static bool made = false;
  if (made) return;
  const char* faces[] = {"right", "left", "bottom", "top", "front", "back"};
  for (int f = 0; f < 6; ++f)
    run_or_throw({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1024x1024:rate=1",
                  "-vf", "hue=h=" + std::to_string(f * 60), "-frames:v", "1", "-update", "1",
                  (workdir() / (std::string("faces_face_") + faces[f] + ".bmp")).string()});
  const fs::path d = workdir();
  run_or_throw({"ffmpeg", "-loglevel", "error", "-y", "-i", (d / "faces_face_right.bmp").string(), "-i",
                (d / "faces_face_left.bmp").string(), "-i", (d / "faces_face_top.bmp").string(), "-i",
                (d / "faces_face_bottom.bmp").string(), "-i", (d / "faces_face_front.bmp").string(), "-i",
                (d / "faces_face_back.bmp").string(), "-filter_complex", "hstack=inputs=6", "-frames:v", "1",
                "-update", "1", (d / "strip.bmp").string()});
  made = true;
}

double ffmpeg_seconds = 0;  // mean of the ffmpeg case of this run

void orbisk(benchmark::State& state, const char* pattern, int cpus) {
  make_faces_once();
  std::vector<std::string> argv;
  if (cpus > 0) argv = {"taskset", "-c", cpus == 1 ? "0" : "0-" + std::to_string(cpus - 1)};
  for (const std::string& a : {std::string(ORBISK_PROGRAM), std::string("-i"), std::string("cube"),
                               std::string("-o"), std::string("rect"), std::string("-n"), std::string("2048"),
                               std::string("-p"), std::string(pattern), std::string("-f"), std::string("linear"),
                               (workdir() / "faces").string(), (workdir() / "orbisk_out.jpg").string()})
    argv.push_back(a);
  double total = 0;
  for (auto _ : state) {
    SpawnedProgram p(argv, headless());
    if (!p.wait(120000) || p.exit_code() != 0) {
      state.SkipWithError("orbisk failed");
      return;
    }
    state.SetIterationTime(p.seconds());
    total += p.seconds();
  }
  if (ffmpeg_seconds > 0) state.counters["x_ffmpeg"] = total / static_cast<double>(state.iterations()) / ffmpeg_seconds;
}

void ffmpeg_v360(benchmark::State& state) {
  make_faces_once();
  const std::vector<std::string> argv = {
      "ffmpeg", "-loglevel", "error", "-y", "-i", (workdir() / "strip.bmp").string(), "-vf",
      "v360=c6x1:e:interp=linear:w=4096:h=2048", "-frames:v", "1", "-q:v", "2", "-update", "1",
      (workdir() / "ffmpeg_out.jpg").string()};
  double total = 0;
  for (auto _ : state) {
    SpawnedProgram p(argv, headless());
    if (!p.wait(120000) || p.exit_code() != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(p.seconds());
    total += p.seconds();
  }
  ffmpeg_seconds = total / static_cast<double>(state.iterations());
}

}  // namespace

// ffmpeg first: the orbisk cases report their ratio to it.
BENCHMARK(ffmpeg_v360)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(orbisk, cent_linear, "cent", 0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(orbisk, rgss_linear, "rgss", 0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(orbisk, box4_linear, "box4", 0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Thread scaling: the same run held to one processor, then two.
BENCHMARK_CAPTURE(orbisk, cent_linear_1cpu, "cent", 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(orbisk, cent_linear_2cpu, "cent", 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(orbisk, box4_linear_1cpu, "box4", 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(orbisk, box4_linear_2cpu, "box4", 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
