// The OpenGL back end against a minimal program doing the same OpenGL calls
// straight on SDL, in the same run: clear + show frames per second, and the
// upload of 256 x 256 32-bit texture rasters in bytes per second. The baseline
// deliberately bypasses our window layer: it is what the layer is measured by.
// Run under a display; the machine is shared, so compare medians of interleaved runs:
//   xvfb-run -a bench/opengl/bench_opengl --benchmark_repetitions=10
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/rw.h"
#include "platform/glwindow.h"
#include "platform/module.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kTexture = 256;

template <class F>
F* bind(const platform::Module& lib, const char* name) {
  F* p = lib.bind<F>(name);
  if (!p) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::exit(1);
  }
  return p;
}
#define BIND(name) bind<decltype(::name)>(*ombra().lib, #name)

// libombra started on its own window, with a main Camera of the window's size.
struct Ombra {
  platform::Module* lib = nullptr;  // kept loaded for the whole run
  void* window = nullptr;
  RwCamera* camera = nullptr;
};

Ombra start_ombra() {
  Ombra s;
  s.window = platform::create_gl_window("ombra", kWidth, kHeight, true);
  s.lib = new platform::Module;
  if (!s.window || !s.lib->open(RW_OMBRA_LIBRARY)) {
    std::fprintf(stderr, "needs a display and %s\n", RW_OMBRA_LIBRARY);
    std::exit(1);
  }
  const platform::Module& lib = *s.lib;
#define START(name) bind<decltype(::name)>(lib, #name)
  START(rw_engine_init)(nullptr, nullptr, 1);
  START(rw_engine_open)(s.window);
  if (!START(rw_engine_start)(0, nullptr)) std::exit(1);
  s.camera = START(rw_camera_create)(1);
  START(rw_camera_set_frame)(s.camera, START(rw_frame_create)());
  START(rw_camera_set_raster)(s.camera, START(rw_raster_create)(kWidth, kHeight, 0, 2));
  START(rw_camera_set_z_raster)(s.camera, START(rw_raster_create)(kWidth, kHeight, 0, 1));
#undef START
  return s;
}

Ombra& ombra() {
  static Ombra o = start_ombra();
  return o;
}

// The same on SDL and OpenGL alone.
struct Raw {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

Raw& raw() {
  static Raw r = [] {
    Raw s;
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    s.window = SDL_CreateWindow("raw", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    // The depth buffer the device asks for: clearing it is part of the frame.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 32);
    s.context = s.window ? SDL_GL_CreateContext(s.window) : nullptr;
    if (!s.context) {
      std::fprintf(stderr, "no OpenGL window: %s\n", SDL_GetError());
      std::exit(1);
    }
    return s;
  }();
  SDL_GL_MakeCurrent(r.window, r.context);
  return r;
}

std::vector<std::uint8_t> picture() {
  std::vector<std::uint8_t> p(kTexture * kTexture * 4);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7);
  return p;
}

void BM_ClearShow_Ombra(benchmark::State& state) {
  Ombra& o = ombra();
  std::uint8_t colour[4] = {40, 60, 90, 255};
  for (auto _ : state) {
    colour[0] = static_cast<std::uint8_t>(colour[0] + 1);
    BIND(rw_camera_clear)(o.camera, colour, 3);
    BIND(rw_camera_show_raster)(o.camera, o.window, 0);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClearShow_Ombra)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClearShow_Raw(benchmark::State& state) {
  Raw& r = raw();
  std::uint8_t red = 40;
  for (auto _ : state) {
    red = static_cast<std::uint8_t>(red + 1);
    glClearColor(red / 255.0f, 60 / 255.0f, 90 / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SDL_GL_SwapWindow(r.window);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClearShow_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextureUpload_Ombra(benchmark::State& state) {
  ombra();
  const std::vector<std::uint8_t> source = picture();
  RwRaster* r = BIND(rw_raster_create)(kTexture, kTexture, 0, 4);
  for (auto _ : state) {
    std::uint8_t* p = BIND(rw_raster_lock)(r, 0, 1 | 4);
    std::memcpy(p, source.data(), source.size());
    BIND(rw_raster_unlock)(r);
  }
  glFinish();
  BIND(rw_raster_destroy)(r);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTexture * kTexture * 4);
}
BENCHMARK(BM_TextureUpload_Ombra)->UseRealTime();

void BM_TextureUpload_Raw(benchmark::State& state) {
  raw();
  const std::vector<std::uint8_t> source = picture();
  GLuint name = 0;
  glGenTextures(1, &name);
  for (auto _ : state) {
    std::vector<std::uint8_t> buffer(source.size());
    std::memcpy(buffer.data(), source.data(), source.size());
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTexture, kTexture, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glFinish();
  glDeleteTextures(1, &name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTexture * kTexture * 4);
}
BENCHMARK(BM_TextureUpload_Raw)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
