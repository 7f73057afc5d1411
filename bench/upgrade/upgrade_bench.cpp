// Download and unpacking speed of the upgrader's own code paths. The inputs
// come from run_bench.py (environment: UPGRADE_BENCH_URL, UPGRADE_BENCH_OUT,
// UPGRADE_BENCH_7Z, UPGRADE_BENCH_ZIP, UPGRADE_BENCH_CA); a benchmark without
// its input is skipped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "upgrade/download_engine.h"
#include "upgrade/unpack.h"

namespace {

namespace fs = std::filesystem;

// Each iteration opens a fresh DownloadEngine, queues one download of url into target, and polls
// watch() every millisecond until the record leaves the queued and running states. A failure marks
// the run skipped but does not end the loop. Received bytes are summed over all iterations to give
// throughput.
void download(benchmark::State& state) {
  const char* url = std::getenv("UPGRADE_BENCH_URL");
  if (!url) {
    state.SkipWithError("UPGRADE_BENCH_URL not set");
    return;
  }
  // Written to a file as the program does (upgrade.rtp), beside the reference's.
  const char* out = std::getenv("UPGRADE_BENCH_OUT");
  // Without UPGRADE_BENCH_OUT the file goes into the system temp directory. It is removed once,
  // after all iterations.
  const fs::path target = out ? fs::path(out) : fs::temp_directory_path() / "upgrade_bench.rtp";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    upgrade::DownloadOptions options;
    if (const char* ca = std::getenv("UPGRADE_BENCH_CA")) options.ca_file = ca;
    upgrade::DownloadEngine engine;
    engine.open(options);
    auto record = engine.create(url, 0, target);
    while (record->state() == upgrade::kQueued || record->state() == upgrade::kRunning) {
      engine.watch();
      platform::sleep_ms(1);
    }
    if (record->state() != upgrade::kComplete) state.SkipWithError("download failed");
    bytes += record->received();
    engine.close();
  }
  fs::remove(target);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void unpack(benchmark::State& state, const char* variable, bool seven_zip) {
  const char* archive = std::getenv(variable);
  if (!archive) {
    state.SkipWithError("archive not given");
    return;
  }
  const fs::path out = fs::temp_directory_path() / "upgrade_bench_unpack";
  for (auto _ : state) {
    // Wiping and re-creating the output directory is done with timing paused, so each measurement
    // covers only opening the log and unpacking. The progress callback always returns true.
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    upgrade::UpgradeLog log(out / "upgrade.log", out / "upgrade_old.log");
    upgrade::UnpackContext context{log, [](int, const std::string&, int) { return true; }, out};
    const int r = seven_zip ? upgrade::unpack_7z(archive, context) : upgrade::unpack_zip(archive, context);
    if (r != 0) state.SkipWithError("unpack failed");
  }
  fs::remove_all(out);
}

void unpack_7z(benchmark::State& state) { unpack(state, "UPGRADE_BENCH_7Z", true); }
void unpack_zip(benchmark::State& state) { unpack(state, "UPGRADE_BENCH_ZIP", false); }

// Three fixed iterations. UseRealTime reports wall-clock time, which includes the sleeps and I/O
// waits that CPU time would leave out.
BENCHMARK(download)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(unpack_7z)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(unpack_zip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
