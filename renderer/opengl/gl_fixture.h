// Test fixture for the OpenGL back end: one real window under the virtual X
// server, libombra loaded with dlopen as the host loads it, the engine started
// on the window and a main Camera with a colour raster and a z-raster of the
// window's size. Pixels are read back from the window with glReadPixels.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "engine/rw.h"
#include "platform/glwindow.h"
#include "testing/loaded_library.h"

namespace rwtest {

using Rgba = std::array<std::uint8_t, 4>;

class GlEngine : public ::testing::Test {
 public:
  static constexpr int kWidth = 128;
  static constexpr int kHeight = 96;

  static LoadedLibrary& lib() {
    static LoadedLibrary library(RW_OMBRA_LIBRARY);
    return library;
  }
  static void* window() {
    // One window for the whole test program, as a host keeps one.
    static void* w = platform::create_gl_window("ombra test", kWidth, kHeight, true);
    return w;
  }

 protected:
  void SetUp() override {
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
    if (auto* current = RW_BIND(lib(), rw_camera_get_current)()) RW_BIND(lib(), rw_camera_end_update)(current);
    if (camera_) RW_BIND(lib(), rw_camera_destroy)(camera_);
    if (raster_) RW_BIND(lib(), rw_raster_destroy)(raster_);
    if (zRaster_) RW_BIND(lib(), rw_raster_destroy)(zRaster_);
    if (frame_) RW_BIND(lib(), rw_frame_destroy)(frame_);
    RW_BIND(lib(), rw_term)();
  }

  // Clears the main Camera's colour and depth.
  void clear(Rgba colour, int flags = 3) { ASSERT_NE(RW_BIND(lib(), rw_camera_clear)(camera_, colour.data(), flags), nullptr); }

  // The back buffer's pixel at (x, y), y counted from the window's top.
  static Rgba pixel(int x, int y) {
    Rgba p{};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, kHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  }

  static GLint get_int(GLenum what) {
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
  }

  static GLint texture_param(RwRaster* r, GLenum what) {
    // The texture bound for the raster through the render state.
    RW_BIND(lib(), rw_render_state_set)(1, reinterpret_cast<std::intptr_t>(r));
    GLint v = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, what, &v);
    return v;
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

  RwCamera* camera_ = nullptr;
  RwFrame* frame_ = nullptr;
  RwRaster* raster_ = nullptr;
  RwRaster* zRaster_ = nullptr;
};

#define RW(name) RW_BIND(::rwtest::GlEngine::lib(), name)

}  // namespace rwtest
