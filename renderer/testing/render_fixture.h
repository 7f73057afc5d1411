// Pixel-test fixture over the renderer libraries, parametrised by library:
// one real window under the virtual X server, the library loaded with dlopen
// as the host loads it, the engine started on the window and a main Camera
// with a colour raster and a z-raster of the window's size. Pixels are read
// back through the engine (rw_image_set_from_raster), so the same test runs
// against every library whose device draws.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/rw.h"
#include "platform/glwindow.h"
#include "testing/rw_bind.h"

namespace rwtest {

using Rgba = std::array<std::uint8_t, 4>;

struct RendererLibrary {
  const char* name;
  const char* path;
};

inline constexpr RendererLibrary kOmbra{"ombra", RW_OMBRA_LIBRARY};
inline constexpr RendererLibrary kLucet{"lucet", RW_LUCET_LIBRARY};
// Libraries whose device draws; `lucet` joins when its device does.
inline constexpr RendererLibrary kDrawingLibraries[] = {kOmbra};
// Libraries on OpenGL, for tests that also look at OpenGL's own state.
inline constexpr RendererLibrary kOpenGlLibraries[] = {kOmbra};

inline void PrintTo(const RendererLibrary& library, std::ostream* out) { *out << library.name; }
inline std::string library_name(const ::testing::TestParamInfo<RendererLibrary>& info) { return info.param.name; }

class RenderFixture : public ::testing::TestWithParam<RendererLibrary> {
 public:
  static constexpr int kWidth = 128;
  static constexpr int kHeight = 96;

  // The library of the running test.
  static LoadedLibrary& lib() { return *current_; }

  // Each library is loaded once per test program, as a host keeps it loaded.
  static LoadedLibrary& library(const RendererLibrary& which) {
    static std::map<std::string, std::unique_ptr<LoadedLibrary>> loaded;
    auto& slot = loaded[which.path];
    if (!slot) slot = std::make_unique<LoadedLibrary>(which.path);
    return *slot;
  }

  static void* window() {
    // One window for the whole test program, as a host keeps one.
    static void* w = platform::create_gl_window("renderer test", kWidth, kHeight, true);
    return w;
  }

 protected:
  void SetUp() override {
    current_ = &library(GetParam());
    // CI always runs under a virtual X server: no display is a failure, not a skip.
    ASSERT_NE(window(), nullptr) << "no display: " << platform::window_error();
    ASSERT_EQ(RW_BIND(lib(), rw_engine_init)(nullptr, nullptr, 1), 1);
    ASSERT_EQ(RW_BIND(lib(), rw_engine_open)(window()), 1);
    ASSERT_EQ(RW_BIND(lib(), rw_engine_start)(0, nullptr), 1);
    camera_ = RW_BIND(lib(), rw_camera_create)(1);
    ASSERT_NE(camera_, nullptr);
    frame_ = RW_BIND(lib(), rw_frame_create)();
    raster_ = RW_BIND(lib(), rw_raster_create)(kWidth, kHeight, 0, 2);
    zRaster_ = RW_BIND(lib(), rw_raster_create)(kWidth, kHeight, 0, 1);
    ASSERT_NE(raster_, nullptr);
    ASSERT_NE(zRaster_, nullptr);
    RW_BIND(lib(), rw_camera_set_frame)(camera_, frame_);
    RW_BIND(lib(), rw_camera_set_raster)(camera_, raster_);
    RW_BIND(lib(), rw_camera_set_z_raster)(camera_, zRaster_);
    RW_BIND(lib(), rw_error)();
  }
  void TearDown() override {
    if (!current_) return;
    if (auto* current = RW_BIND(lib(), rw_camera_get_current)()) RW_BIND(lib(), rw_camera_end_update)(current);
    if (camera_) RW_BIND(lib(), rw_camera_destroy)(camera_);
    if (raster_) RW_BIND(lib(), rw_raster_destroy)(raster_);
    if (zRaster_) RW_BIND(lib(), rw_raster_destroy)(zRaster_);
    if (frame_) RW_BIND(lib(), rw_frame_destroy)(frame_);
    RW_BIND(lib(), rw_term)();
  }

  // Clears the main Camera's colour and depth.
  void clear(Rgba colour, int flags = 3) {
    ASSERT_NE(RW_BIND(lib(), rw_camera_clear)(camera_, colour.data(), flags), nullptr);
  }

  // The Camera raster's pixel at (x, y), y counted from the top, as the
  // engine reads it back into an Image (bytes R, G, B, A).
  Rgba pixel(int x, int y) {
    Rgba p{};
    RwImage* image = RW_BIND(lib(), rw_image_create)(kWidth, kHeight, 32);
    if (!image) return p;
    if (RW_BIND(lib(), rw_image_allocate_pixels)(image) && RW_BIND(lib(), rw_image_set_from_raster)(image, raster_)) {
      const std::uint8_t* row = RW_BIND(lib(), rw_image_get_pixels)(image) + y * RW_BIND(lib(), rw_image_get_stride)(image);
      std::copy(row + x * 4, row + x * 4 + 4, p.begin());
    }
    RW_BIND(lib(), rw_image_destroy)(image);
    return p;
  }

  RwImage* make_image(int width, int height, Rgba colour) {
    RwImage* image = RW_BIND(lib(), rw_image_create)(width, height, 32);
    RW_BIND(lib(), rw_image_allocate_pixels)(image);
    std::uint8_t* p = RW_BIND(lib(), rw_image_get_pixels)(image);
    const int stride = RW_BIND(lib(), rw_image_get_stride)(image);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) std::copy(colour.begin(), colour.end(), p + y * stride + x * 4);
    }
    return image;
  }

  // A texture raster holding the texels (rows from the top); the caller destroys it.
  RwRaster* texture_raster(int width, int height, const std::vector<Rgba>& texels) {
    RwImage* image = make_image(width, height, {0, 0, 0, 255});
    std::uint8_t* p = RW_BIND(lib(), rw_image_get_pixels)(image);
    const int stride = RW_BIND(lib(), rw_image_get_stride)(image);
    for (int i = 0; i < width * height; ++i) {
      std::copy(texels[i].begin(), texels[i].end(), p + (i / width) * stride + (i % width) * 4);
    }
    RwRaster* r = RW_BIND(lib(), rw_raster_create_from_image)(image, 4);
    RW_BIND(lib(), rw_image_destroy)(image);
    return r;
  }

  RwCamera* camera_ = nullptr;
  RwFrame* frame_ = nullptr;
  RwRaster* raster_ = nullptr;
  RwRaster* zRaster_ = nullptr;

 private:
  static inline LoadedLibrary* current_ = nullptr;
};

#define RW(name) RW_BIND(::rwtest::RenderFixture::lib(), name)

// Runs a suite of pixel tests against every library whose device draws.
#define RW_DRAWING_TEST_SUITE(suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(Renderer, suite, ::testing::ValuesIn(::rwtest::kDrawingLibraries), \
                           ::rwtest::library_name)

}  // namespace rwtest
