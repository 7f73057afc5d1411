// Fixture for tests of the OpenGL back end itself: the renderer pixel fixture
// on the OpenGL libraries, with OpenGL's own state and back buffer at hand.
#pragma once

#include <GL/gl.h>

#include "testing/render_fixture.h"
#include "engine/constants.h"

namespace rwtest {

class GlEngine : public RenderFixture {
 protected:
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
    RW(rw_render_state_set)(rw::kRsTextureRaster, reinterpret_cast<std::intptr_t>(r));
    GLint v = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, what, &v);
    return v;
  }
};

#define RW_OPENGL_TEST_SUITE(suite)                                                        \
  INSTANTIATE_TEST_SUITE_P(OpenGl, suite, ::testing::ValuesIn(::rwtest::kOpenGlLibraries), \
                           ::rwtest::library_name)

}  // namespace rwtest
