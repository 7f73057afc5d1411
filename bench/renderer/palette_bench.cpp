// Palettising a 1024 x 1024 photo-like picture to 256 colours: the engine's
// palettiser against libimagequant (dithering off, as ours has none) on the
// same picture, at its default speed and its fastest. Each reports its PSNR
// over R, G, B; ours also its time as a ratio to libimagequant's at each
// speed, measured first in the same run.
#include <benchmark/benchmark.h>

#include <libimagequant.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/rw.h"
#include "imaging/image.h"
#include "imaging/palette.h"

namespace {

constexpr int kSize = 1024;

// Smooth light and colour fields with soft-edged shapes and sensor-like noise.
const std::vector<std::uint8_t>& photo() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kSize) * kSize * 4);
    std::uint32_t seed = 2024;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const double u = x / double(kSize), v = y / double(kSize);
        const double sky = 0.5 + 0.5 * std::sin(3.1 * u + 1.7 * v);
        const double disc = 1.0 / (1.0 + std::exp((std::hypot(u - 0.6, v - 0.4) - 0.2) * 40.0));
        const double ground = v > 0.7 + 0.05 * std::sin(12 * u) ? 1.0 : 0.0;
        double rgb[3] = {60 + 150 * sky * (1 - ground) + 90 * ground, 90 + 120 * sky * (1 - ground) + 70 * ground,
                         180 * sky * (1 - ground) + 30 * ground};
        const double tint[3] = {230, 180, 60};
        for (int c = 0; c < 3; ++c) {
          seed = seed * 1664525u + 1013904223u;
          const double noise = ((seed >> 24) / 255.0 - 0.5) * 12.0;
          const double value = rgb[c] * (1 - disc) + tint[c] * disc * (0.8 + 0.2 * std::cos(20 * u)) + noise;
          p[(static_cast<std::size_t>(y) * kSize + x) * 4 + c] = static_cast<std::uint8_t>(std::fmin(255, std::fmax(0, value)));
        }
        p[(static_cast<std::size_t>(y) * kSize + x) * 4 + 3] = 255;
      }
    }
    return p;
  }();
  return pixels;
}

// Over R, G, B of every pixel; colour(i) gives the palettised pixel i.
template <class Colour>
double psnr(Colour colour) {
  const auto& p = photo();
  double sum = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kSize) * kSize; ++i) {
    const std::uint8_t* c = colour(i);
    for (int k = 0; k < 3; ++k) {
      const double d = double(p[i * 4 + k]) - c[k];
      sum += d * d;
    }
  }
  const double mse = sum / (3.0 * kSize * kSize);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// libimagequant's mean time per speed setting (4 its default, 10 its fastest).
std::map<int, double> g_peerSeconds;

void libimagequant(benchmark::State& state) {
  const auto& p = photo();
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(kSize) * kSize);
  double total = 0, quality = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, 256);
    liq_set_speed(attr, static_cast<int>(state.range(0)));
    liq_image* image = liq_image_create_rgba(attr, p.data(), kSize, kSize, 0);
    liq_result* result = nullptr;
    if (liq_image_quantize(image, attr, &result) != LIQ_OK) {
      state.SkipWithError("libimagequant failed");
      break;
    }
    liq_set_dithering_level(result, 0);
    liq_write_remapped_image(result, image, indices.data(), indices.size());
    const liq_palette* palette = liq_get_palette(result);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    quality = psnr([&](std::size_t i) { return reinterpret_cast<const std::uint8_t*>(&palette->entries[indices[i]]); });
    liq_result_destroy(result);
    liq_image_destroy(image);
    liq_attr_destroy(attr);
  }
  g_peerSeconds[static_cast<int>(state.range(0))] = total / static_cast<double>(state.iterations());
  state.counters["PSNR_dB"] = quality;
}

void palettiser(benchmark::State& state) {
  rw_engine_init(nullptr, nullptr, 1);
  rw_engine_open(nullptr);
  rw_engine_start(0, nullptr);
  const auto& p = photo();
  double total = 0, quality = 0;
  for (auto _ : state) {
    rw::Image* image = rw::image_create(kSize, kSize, 32);
    rw::image_allocate_pixels(image);
    std::memcpy(image->pixels, p.data(), p.size());
    const auto start = std::chrono::steady_clock::now();
    const bool ok = rw::palettise_image(&image, 8);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (!ok) {
      state.SkipWithError("palettiser failed");
      rw::image_destroy(image);
      break;
    }
    quality = psnr([&](std::size_t i) {
      return image->palette + 4 * image->pixels[(i / kSize) * image->stride + i % kSize];
    });
    rw::image_destroy(image);
  }
  state.counters["PSNR_dB"] = quality;
  for (const auto& [speed, seconds] : g_peerSeconds) {
    state.counters["x_liq_speed" + std::to_string(speed)] = total / static_cast<double>(state.iterations()) / seconds;
  }
  rw_term();
}

// The peer first: the palettiser reports its ratio to it.
BENCHMARK(libimagequant)->Arg(4)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(palettiser)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
