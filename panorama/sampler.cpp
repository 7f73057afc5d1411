// Row workers are instantiated per (input projection, output projection,
// filter) so that the per-sample calls inline; the arithmetic is that of
// projection.h and sampling.h, unchanged. Rect output takes its longitude
// sines and cosines from a per-run table, computed exactly as per sample.
#include "panorama/sampler.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <ostream>
#include <atomic>
#include <thread>

namespace orbisk {
namespace {

template <Projection In, Projection Out, class Filter>
void sample_row_of(const RowJob& job) {
  const ImageSet& in = *job.input;
  ImageSet& out = *job.output;
  const SamplePattern& pattern = *job.pattern;
  const RowContext& ctx = *job.context;
  const int rows = out[0].rows, cols = out[0].cols;
  const int in_rows = in[0].rows, in_cols = in[0].cols;
  const int r = job.row, count = pattern.count;
  const bool rotate = ctx.rotation.any();

  float lat_sin[16], lat_cos[16];
  if constexpr (Out == Projection::Rect) {
    for (int k = 0; k < count; ++k) {
      const float lat = kHalfPi - (static_cast<float>(r) + pattern.offsets[k].first) * kPi / static_cast<float>(rows);
      lat_sin[k] = dsin(lat);
      lat_cos[k] = dcos(lat);
    }
  }

  // The output is zero already; writing its row before reading it makes the
  // first touch of each page a write, sparing the system a read fault that
  // maps the shared zero page and a second, copy-on-write fault after it.
  for (int f = 0; f < job.outputs; ++f) std::fill_n(out[f].pixel(r, 0), static_cast<std::size_t>(cols) * out[f].channels, 0.0f);

  for (int c = 0; c < cols; ++c) {
    for (int f = 0; f < job.outputs; ++f) {
      // Summed in registers (the output pixel is 0 to start with, as it would
      // be summed in place): the output cannot then alias the input.
      float* pixel = out[f].pixel(r, c);
      float acc[kChannels] = {pixel[0], pixel[1], pixel[2]};
      int samples = 0;
      for (int k = 0; k < count; ++k) {
        Direction d;
        if constexpr (Out == Projection::Rect) {
          const float* lon = &ctx.longitude[(static_cast<std::size_t>(k) * cols + c) * 2];
          d = {lon[0] * lat_cos[k], lat_sin[k], lon[1] * lat_cos[k]};
        } else {
          const float a = static_cast<float>(r) + pattern.offsets[k].first;
          const float b = static_cast<float>(c) + pattern.offsets[k].second;
          if (!pixel_to_direction<Out>(f, a, b, rows, cols, d)) continue;
        }
        if (rotate) d = ctx.rotation.apply(d);
        int g;
        float a, b;
        if (!direction_to_pixel<In>(g, a, b, in_rows, in_cols, d)) continue;
        Filter::add(in[g], a, b, acc);
        ++samples;
      }
      if (samples > 0)
        for (int ch = 0; ch < kChannels; ++ch) acc[ch] /= static_cast<float>(samples);
      for (int ch = 0; ch < kChannels; ++ch) pixel[ch] = acc[ch];
    }
  }
}

using RowWorker = void (*)(const RowJob&);

template <Projection In, Projection Out>
RowWorker worker_for_filter(FilterKind filter) {
  return filter == FilterKind::Nearest ? &sample_row_of<In, Out, NearestFilter>
                                       : &sample_row_of<In, Out, LinearFilter>;
}

template <Projection In>
RowWorker worker_for_output(Projection out, FilterKind filter) {
  switch (out) {
    case Projection::Cube: return worker_for_filter<In, Projection::Cube>(filter);
    case Projection::Dome: return worker_for_filter<In, Projection::Dome>(filter);
    case Projection::Hemi: return worker_for_filter<In, Projection::Hemi>(filter);
    case Projection::Ball: return worker_for_filter<In, Projection::Ball>(filter);
    case Projection::Rect: return worker_for_filter<In, Projection::Rect>(filter);
  }
  return nullptr;
}

RowWorker worker_for(Projection in, Projection out, FilterKind filter) {
  switch (in) {
    case Projection::Cube: return worker_for_output<Projection::Cube>(out, filter);
    case Projection::Dome: return worker_for_output<Projection::Dome>(out, filter);
    case Projection::Hemi: return worker_for_output<Projection::Hemi>(out, filter);
    case Projection::Ball: return worker_for_output<Projection::Ball>(out, filter);
    case Projection::Rect: return worker_for_output<Projection::Rect>(out, filter);
  }
  return nullptr;
}

}  // namespace

RowContext make_row_context(const SamplingSettings& settings, int output_cols) {
  RowContext ctx;
  ctx.rotation = Rotation::from_degrees(settings.angle_x, settings.angle_y, settings.angle_z);
  if (settings.output == Projection::Rect) {
    const int count = settings.pattern.count;
    ctx.longitude.resize(static_cast<std::size_t>(count) * output_cols * 2);
    for (int k = 0; k < count; ++k)
      for (int c = 0; c < output_cols; ++c) {
        const float b = static_cast<float>(c) + settings.pattern.offsets[k].second;
        const float lon = b * kTwoPi / static_cast<float>(output_cols) - kPi;
        float* slot = &ctx.longitude[(static_cast<std::size_t>(k) * output_cols + c) * 2];
        slot[0] = dsin(lon);
        slot[1] = dcos(lon);
      }
  }
  return ctx;
}

void sample_row(const RowJob& job) { worker_for(job.input_projection, job.output_projection, job.filter)(job); }

namespace {

// Waits until `value` is no longer `old`. A row takes tens of microseconds
// and waking a sleeping thread about as long, so it first spins a little,
// yielding the processor to whoever else is ready (the other row's thread,
// when there are fewer processors than threads), and only then sleeps.
void await_change(const std::atomic<unsigned>& value, unsigned old) {
  for (int i = 0; i < 64; ++i) {
    if (value.load(std::memory_order_acquire) != old) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
  while (std::chrono::steady_clock::now() < until) {
    if (value.load(std::memory_order_acquire) != old) return;
    std::this_thread::yield();
  }
  while (value.load(std::memory_order_acquire) == old) value.wait(old, std::memory_order_acquire);
}

// The threads that run a batch's rows. A batch of T rows runs on T - 1
// helper threads, started once for the whole run, and on the scheduling
// thread itself, which takes the batch's last row while the others work:
// T rows at a time on T processors, with nothing spinning beside them.
class RowThreads {
 public:
  RowThreads(int batch, RowWorker worker) : batch_(batch), worker_(worker) {
    for (int k = 0; k < batch - 1; ++k) {
      helpers_.push_back(std::make_unique<Helper>());
      Helper& h = *helpers_.back();
      try {
        h.thread = std::thread([this, &h] { serve(h); });
      } catch (const std::system_error&) {
        // No thread to be had: this helper's rows run on the caller.
      }
    }
  }
  ~RowThreads() {
    for (auto& h : helpers_) {
      if (!h->thread.joinable()) continue;
      h->job = nullptr;
      h->posted.fetch_add(1, std::memory_order_release);
      h->posted.notify_one();
      h->thread.join();
    }
  }

  void start(int i, const RowJob& job) {
    const int k = i % batch_;
    if (k == batch_ - 1 || !helpers_[k]->thread.joinable()) {
      worker_(job);
      return;
    }
    Helper& h = *helpers_[k];
    h.job = &job;
    h.posted.fetch_add(1, std::memory_order_release);
    h.posted.notify_one();
  }

  void wait(int i) {
    const int k = i % batch_;
    if (k == batch_ - 1) return;  // ran in start
    Helper& h = *helpers_[k];
    const unsigned target = h.posted.load(std::memory_order_relaxed);
    for (unsigned done = h.finished.load(std::memory_order_acquire); done != target;
         done = h.finished.load(std::memory_order_acquire))
      await_change(h.finished, done);
  }

 private:
  struct Helper {
    std::atomic<unsigned> posted{0}, finished{0};
    const RowJob* job = nullptr;  // null: stop
    std::thread thread;
  };
  void serve(Helper& h) {
    unsigned seen = 0;
    for (;;) {
      await_change(h.posted, seen);
      seen = h.posted.load(std::memory_order_acquire);
      if (h.job == nullptr) return;
      worker_(*h.job);
      h.finished.store(seen, std::memory_order_release);
      h.finished.notify_one();
    }
  }

  int batch_;
  RowWorker worker_;
  std::vector<std::unique_ptr<Helper>> helpers_;
};

}  // namespace

void run_sampling(const ImageSet& input, ImageSet& output, const SamplingSettings& settings, int outputs,
                  Progress& progress, std::ostream& console, int threads) {
  const int rows = output[0].rows;
  const int batch = std::max(threads, 2);
  std::vector<RowJob> jobs;
  RowContext context;
  std::unique_ptr<RowThreads> row_threads;
  const RowWorker worker = worker_for(settings.input, settings.output, settings.filter);
  try {
    jobs.resize(rows);
    context = make_row_context(settings, output[0].cols);
    row_threads = std::make_unique<RowThreads>(batch, worker);
  } catch (const std::bad_alloc&) {
    console << "\nERROR: Can not allocate " << static_cast<std::size_t>(rows) * sizeof(RowJob) << " bytes.\n"
            << std::flush;
    return;
  }
  const unsigned base = progress.counter, span = 90 - base;
  auto bar_after = [&](int done) {
    return base + static_cast<unsigned>(static_cast<unsigned long long>(done) * span / static_cast<unsigned>(rows));
  };
  progress.set("Sampling panorama map...", base + 1);
  console << "\nSampling...\n" << std::flush;

  // Rows go in batches of `batch`; a batch is finished, in row order, before the next one starts.
  int waited = 0;
  for (int i = 0; i < rows; ++i) {
    jobs[i] = RowJob{&input,          &output,          &settings.pattern, settings.angle_x, settings.angle_y,
                     settings.angle_z, settings.filter, settings.input,    settings.output,  outputs,
                     i,               &context};
    row_threads->start(i, jobs[i]);
    if (i % batch >= batch - 1) {
      for (; waited <= i; ++waited) {
        row_threads->wait(waited);
        progress.set(nullptr, bar_after(i + 1));
      }
    }
  }
  for (; waited < rows; ++waited) {
    row_threads->wait(waited);
    progress.set(nullptr, bar_after(waited + 1));
  }
  progress.counter = 90;
  progress.set("Sampling panorama map done", 90);
}

}  // namespace orbisk
