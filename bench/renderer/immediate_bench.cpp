// Immediate-mode triangles per second through libombra (loaded as the host
// loads it) beside a minimal OpenGL loop that draws the same vertex arrays
// with the same states in the same context. Run under the virtual X server.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ombra_window.h"

namespace {

constexpr int kWidth = 256, kHeight = 256;
constexpr int kTriangles = 2000;

// The library, its window and main Camera, kept for the whole run.
struct Host : rwbench::OmbraWindow {
  bool ok = false;
  Host() : OmbraWindow("immediate bench", kWidth, kHeight) {
    if (!camera) return;
    ok = RW_BIND(lib, rw_camera_begin_update)(camera) != nullptr;
    RW_BIND(lib, rw_render_state_set)(20, 1);  // no culling: every triangle reaches the rasteriser
    // Vertex alpha on, as the immediate 3D exports draw: blending for both loops alike.
    RW_BIND(lib, rw_render_state_set)(12, 1);
  }
};
Host& host() {
  static Host h;
  return h;
}

// Wall time: the driver rasterises on its own threads.
// Small triangles over the window, so that vertex submission, not fill, is measured.
std::vector<RwImHostVertex> host_vertices(bool screen) {
  std::vector<RwImHostVertex> v;
  for (int i = 0; i < kTriangles; ++i) {
    const float x = static_cast<float>((i * 7) % (kWidth - 8)), y = static_cast<float>((i * 13) % (kHeight - 8));
    const std::uint8_t c = static_cast<std::uint8_t>(i);
    for (auto [dx, dy] : {std::pair{0.f, 0.f}, {6.f, 0.f}, {0.f, 6.f}}) {
      if (screen) v.push_back({x + dx, y + dy, 0.0f, c, 128, 255, 255, 0, 0});
      else v.push_back({(x + dx) / kWidth - 0.5f, (y + dy) / kHeight - 0.5f, 1.0f, c, 128, 255, 255, 0, 0});
    }
  }
  return v;
}

// The device forms the library builds: 2D x, y, z, R, G, B, A, s, t, r, q, w;
// 3D position, three unused floats, R, G, B, A, u, v.
std::vector<std::uint8_t> device_vertices(const std::vector<RwImHostVertex>& host, bool screen) {
  std::vector<std::uint8_t> out(host.size() * 36);
  for (std::size_t i = 0; i < host.size(); ++i) {
    std::uint8_t* v = out.data() + i * 36;
    std::memcpy(v, &host[i].x, 12);
    const std::uint8_t rgba[4] = {host[i].red, host[i].green, host[i].blue, host[i].alpha};
    std::memcpy(v + (screen ? 12 : 24), rgba, 4);
  }
  return out;
}

void BM_Im2DTriangles_Library(benchmark::State& state) {
  Host& h = host();
  if (!h.ok) return state.SkipWithError("no window");
  const auto v = host_vertices(true);
  auto draw = RW_BIND(h.lib, rw_im2d_render_triangle_list);
  for (auto _ : state) {
    draw(v.data(), static_cast<int>(v.size()));
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_Im2DTriangles_Library)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the library's smooth untextured 2D entry amounts to with the same states.
void BM_Im2DTriangles_RawGl(benchmark::State& state) {
  Host& h = host();
  if (!h.ok) return state.SkipWithError("no window");
  const auto v = device_vertices(host_vertices(true), true);
  for (auto _ : state) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glScaled(2.0 / kWidth, -2.0 / kHeight, -1.0 / 32767.5);
    glTranslated(-kWidth * 0.5, -kHeight * 0.5, 32767.5);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glBegin(GL_TRIANGLES);
    for (std::size_t i = 0; i < v.size(); i += 36) {
      glColor4ubv(&v[i + 12]);
      glVertex3fv(reinterpret_cast<const GLfloat*>(&v[i]));
    }
    glEnd();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_Im2DTriangles_RawGl)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Im3DTriangles_Library(benchmark::State& state) {
  Host& h = host();
  if (!h.ok) return state.SkipWithError("no window");
  const auto v = host_vertices(false);
  auto draw = RW_BIND(h.lib, rw_im3d_render_triangle_list);
  for (auto _ : state) {
    draw(v.data(), static_cast<int>(v.size()), nullptr);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_Im3DTriangles_Library)->Unit(benchmark::kMicrosecond)->UseRealTime();

// "SubmitNoLight.csl" with world-space vertices: colour and position per vertex.
void BM_Im3DTriangles_RawGl(benchmark::State& state) {
  Host& h = host();
  if (!h.ok) return state.SkipWithError("no window");
  const auto v = device_vertices(host_vertices(false), false);
  for (auto _ : state) {
    glBegin(GL_TRIANGLES);
    for (std::size_t i = 0; i < v.size(); i += 36) {
      glColor4ubv(&v[i + 24]);
      glVertex3fv(reinterpret_cast<const GLfloat*>(&v[i]));
    }
    glEnd();
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_Im3DTriangles_RawGl)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
