// Render states through rw_render_state_set/get, observed in OpenGL's own
// state (glGet*): the mapping of each value, refusals, the cache, filter
// fallback without mip levels and the texture-alpha rule.
#include <GL/gl.h>

#include "opengl/gl_fixture.h"
#include "engine/constants.h"

namespace rwtest {
namespace {

// Each test starts inside a camera update, because the setter refuses every state when the device
// has no context to send it to.
class GlRenderState : public GlEngine {
 protected:
  void SetUp() override {
    GlEngine::SetUp();
    ASSERT_NE(RW(rw_camera_begin_update)(camera_), nullptr);
  }
  static int set(int state, std::intptr_t value) { return RW(rw_render_state_set)(state, value); }
  static int get(int state) {
    // The sentinel shows up in a failed expectation if the getter writes nothing.
    int v = -12345;
    EXPECT_EQ(RW(rw_render_state_get)(state, &v), 1) << "state " << state;
    return v;
  }
  // Reads a whole GL vector but returns only the requested component.
  static GLfloat get_float(GLenum what, int index = 0) {
    GLfloat v[4] = {};
    glGetFloatv(what, v);
    return v[index];
  }
};
RW_OPENGL_TEST_SUITE(GlRenderState);

TEST_P(GlRenderState, EachValueMapsToOpenGl) {
  const float density = 0.5f;
  struct Case {
    int state;
    std::intptr_t value;
    int answer;
    GLenum what;  // 0: nothing to read back
    GLint expected;
  };
  // Cases run in order, and each reads back the GL state that follows it. A refused case expects
  // the previous case's value to remain: for example, shade mode 3 leaves GL_FLAT and fog type 7
  // leaves GL_EXP. The second z-test case checks that the depth test stays enabled.
  const Case kCases[] = {
      {rw::kRsZTestEnable, 0, 1, GL_DEPTH_FUNC, GL_ALWAYS},
      {rw::kRsZTestEnable, 0, 1, GL_DEPTH_TEST, GL_TRUE},
      {rw::kRsZTestEnable, 1, 1, GL_DEPTH_FUNC, GL_LEQUAL},
      {rw::kRsShadeMode, 1, 1, GL_SHADE_MODEL, GL_FLAT},
      {rw::kRsShadeMode, 3, 0, GL_SHADE_MODEL, GL_FLAT},
      {rw::kRsShadeMode, 2, 1, GL_SHADE_MODEL, GL_SMOOTH},
      {rw::kRsZWriteEnable, 0, 1, GL_DEPTH_WRITEMASK, GL_FALSE},
      {rw::kRsZWriteEnable, 1, 1, GL_DEPTH_WRITEMASK, GL_TRUE},
      {rw::kRsSrcBlend, 2, 1, GL_BLEND_SRC, GL_ONE},
      {rw::kRsSrcBlend, 3, 0, GL_BLEND_SRC, GL_ONE},
      {rw::kRsSrcBlend, 11, 1, GL_BLEND_SRC, GL_SRC_ALPHA_SATURATE},
      {rw::kRsDestBlend, 1, 1, GL_BLEND_DST, GL_ZERO},
      {rw::kRsDestBlend, 9, 0, GL_BLEND_DST, GL_ZERO},
      {rw::kRsDestBlend, 3, 1, GL_BLEND_DST, GL_SRC_COLOR},
      {rw::kRsVertexAlphaEnable, 1, 1, GL_BLEND, GL_TRUE},
      {rw::kRsVertexAlphaEnable, 0, 1, GL_BLEND, GL_FALSE},
      {rw::kRsFogEnable, 1, 1, GL_FOG, GL_TRUE},
      {rw::kRsFogType, 2, 1, GL_FOG_MODE, GL_EXP},
      {rw::kRsFogType, 7, 0, GL_FOG_MODE, GL_EXP},
      {rw::kRsFogType, 3, 1, GL_FOG_MODE, GL_EXP2},
      {rw::kRsFogEnable, 0, 1, GL_FOG, GL_FALSE},
      {rw::kRsFogDensity, reinterpret_cast<std::intptr_t>(&density), 1, 0, 0},
      {rw::kRsCullMode, 1, 1, GL_CULL_FACE, GL_FALSE},
      {rw::kRsCullMode, 3, 1, GL_CULL_FACE_MODE, GL_FRONT},
      {rw::kRsCullMode, 3, 1, GL_CULL_FACE, GL_TRUE},
      {rw::kRsCullMode, 4, 0, GL_CULL_FACE_MODE, GL_FRONT},
      {rw::kRsStencilFail, 3, 1, GL_STENCIL_FAIL, GL_REPLACE},
      {rw::kRsStencilZFail, 6, 1, GL_STENCIL_PASS_DEPTH_FAIL, GL_INVERT},
      {rw::kRsStencilPass, 7, 0, GL_STENCIL_PASS_DEPTH_PASS, GL_KEEP},
      {rw::kRsStencilFunction, 3, 1, GL_STENCIL_FUNC, GL_LESS},
      {rw::kRsStencilReference, 5, 1, GL_STENCIL_REF, 5},
      {rw::kRsStencilMask, 7, 1, GL_STENCIL_VALUE_MASK, 7},
      {rw::kRsTexturePerspective, 0, 0, 0, 0},
      {rw::kRsBorderColour, 1, 0, 0, 0},
      {rw::kRsFogTable, 1, 0, 0, 0},
      {rw::kRsAlphaPrimitiveBuffer, 1, 0, 0, 0},
      {0, 1, 0, 0, 0},
      {28, 1, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " value " << c.value);
    EXPECT_EQ(set(c.state, c.value), c.answer);
    if (c.what) {
      EXPECT_EQ(get_int(c.what), c.expected);
    }
  }
  // Density has no getter, so it is read from OpenGL.
  EXPECT_EQ(get_float(GL_FOG_DENSITY), 0.5f);
  // The refused fog type 7 was cached, but the later 3 replaced it.
  EXPECT_EQ(get(rw::kRsFogType), 3);
  EXPECT_EQ(get(rw::kRsCullMode), 3);
}

// These defaults come from render_states_reset, except vertex alpha, which the camera's
// begin-update turns on.
TEST_P(GlRenderState, GetterReportsTheCacheAndRefusesWhatItDoesNotKeep) {
  EXPECT_EQ(get(rw::kRsZTestEnable), 1);
  EXPECT_EQ(get(rw::kRsShadeMode), 2);
  EXPECT_EQ(get(rw::kRsSrcBlend), 5);
  EXPECT_EQ(get(rw::kRsDestBlend), 6);
  EXPECT_EQ(get(rw::kRsVertexAlphaEnable), 1) << "set by the begin-update";
  EXPECT_EQ(get(rw::kRsAlphaPrimitiveBuffer), 0);
  EXPECT_EQ(get(rw::kRsTexturePerspective), 1);
  ASSERT_EQ(set(rw::kRsFogType, 9), 0);
  EXPECT_EQ(get(rw::kRsFogType), 9) << "the fog type is cached before it is checked";
  ASSERT_EQ(set(rw::kRsFogColour, static_cast<std::intptr_t>(0x80FF4000u)), 1);
  EXPECT_EQ(static_cast<unsigned>(get(rw::kRsFogColour)), 0x80FF4000u);
  // Red is 0xFF, giving 1.0; green 0x40 gives 64/255; and alpha 0x80 gives 128/255.
  EXPECT_FLOAT_EQ(get_float(GL_FOG_COLOR, 0), 1.0f);
  EXPECT_FLOAT_EQ(get_float(GL_FOG_COLOR, 1), 64 / 255.0f);
  EXPECT_FLOAT_EQ(get_float(GL_FOG_COLOR, 3), 128 / 255.0f);
  int out = -1;
  // These are states the getter keeps nothing for, plus 0 and 28, which lie outside the known
  // states. None of them may write out.
  for (int state : {13, 17, 18, 21, 22, 27, 0, 28}) EXPECT_EQ(RW(rw_render_state_get)(state, &out), 0) << state;
  EXPECT_EQ(out, -1);
}

// The second set of 0 matches the cache, so no GL call restores the mask changed behind its back.
// Only a real change (1, then 0) reaches OpenGL again.
TEST_P(GlRenderState, RepeatedSettingsMakeNoOpenGlCalls) {
  ASSERT_EQ(set(rw::kRsZWriteEnable, 0), 1);
  glDepthMask(GL_TRUE);  // behind the cache's back
  ASSERT_EQ(set(rw::kRsZWriteEnable, 0), 1);
  EXPECT_EQ(get_int(GL_DEPTH_WRITEMASK), GL_TRUE);
  ASSERT_EQ(set(rw::kRsZWriteEnable, 1), 1);
  ASSERT_EQ(set(rw::kRsZWriteEnable, 0), 1);
  EXPECT_EQ(get_int(GL_DEPTH_WRITEMASK), GL_FALSE);
}

// Vertex alpha is on after begin-update, so turning it off is a real change that resets the
// current colour.
TEST_P(GlRenderState, VertexAlphaOffSetsOpaqueBlack) {
  glColor4f(0.5f, 0.5f, 0.5f, 0.5f);
  ASSERT_EQ(set(rw::kRsVertexAlphaEnable, 0), 1);
  EXPECT_EQ(get_float(GL_CURRENT_COLOR, 0), 0.0f);
  EXPECT_EQ(get_float(GL_CURRENT_COLOR, 3), 1.0f);
}

// The stencil states decide what is drawn: one quad marks the left half of
// the window, then full-window quads pass only where the mark is, or is not.
TEST_P(GlRenderState, StencilStatesDecideWhatIsDrawn) {
  ASSERT_EQ(get_int(GL_STENCIL_BITS), 8);
  // render_states_reset cached function 2, so function 8 (GL_GREATER) is a change and is sent.
  EXPECT_EQ(set(rw::kRsStencilFunction, 8), 1);
  EXPECT_EQ(get_int(GL_STENCIL_FUNC), GL_GREATER) << "the first function set reaches OpenGL";
  ASSERT_EQ(RW(rw_camera_end_update)(camera_), 1);
  clear({0, 0, 0, 255}, 1 | 2 | 4);
  ASSERT_NE(RW(rw_camera_begin_update)(camera_), nullptr);
  // Culling is off, so the quads' winding cannot hide them.
  ASSERT_EQ(set(rw::kRsCullMode, 1), 1);
  ASSERT_EQ(set(rw::kRsStencilEnable, 1), 1);
  EXPECT_EQ(get_int(GL_STENCIL_TEST), GL_TRUE);
  // Quads in normalised device coordinates.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const auto quad = [](float x0, float x1, Rgba colour) {
    glColor4ub(colour[0], colour[1], colour[2], colour[3]);
    glBegin(GL_QUADS);
    glVertex2f(x0, -1);
    glVertex2f(x1, -1);
    glVertex2f(x1, 1);
    glVertex2f(x0, 1);
    glEnd();
  };
  const Rgba kGreen{0, 255, 0, 255}, kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};
  struct Step {
    int function, pass;
    float x0, x1;
    Rgba colour;
  };
  const Step kSteps[] = {
      {2, 3, -1, 0, kGreen},  // always, replace: the left half is marked 1
      {5, 1, -1, 1, kRed},    // equal, keep: only the marked half
      {6, 1, -1, 1, kBlue},   // not equal: only the other half
  };
  // Reference 1 with a full mask is shared by all three steps. Only the function and pass op
  // change per step.
  ASSERT_EQ(set(rw::kRsStencilReference, 1), 1);
  ASSERT_EQ(set(rw::kRsStencilMask, 0xFF), 1);
  EXPECT_EQ(get_int(GL_STENCIL_REF), 1);
  EXPECT_EQ(get_int(GL_STENCIL_VALUE_MASK), 0xFF);
  for (const Step& step : kSteps) {
    ASSERT_EQ(set(rw::kRsStencilFunction, step.function), 1);
    ASSERT_EQ(set(rw::kRsStencilPass, step.pass), 1);
    quad(step.x0, step.x1, step.colour);
  }
  // The left half was marked, so red won there. The right half was not, so only blue passed there.
  EXPECT_EQ(pixel(10, 40), kRed);
  EXPECT_EQ(pixel(kWidth - 10, 40), kBlue);
  EXPECT_EQ(set(rw::kRsStencilEnable, 0), 1);
  EXPECT_EQ(get_int(GL_STENCIL_TEST), GL_FALSE);
}

TEST_P(GlRenderState, AddressingPerTextureAndTheCombinedGetter) {
  RwRaster* r = RW(rw_raster_create)(8, 8, 0, 4);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(set(rw::kRsTextureRaster, reinterpret_cast<std::intptr_t>(r)), 1);
  EXPECT_EQ(get_int(GL_TEXTURE_2D), GL_TRUE);
  // Only 1 and 3 are accepted for addressing.
  for (int refused : {2, 4, 0}) EXPECT_EQ(set(rw::kRsTextureAddressU, refused), 0) << refused;
  ASSERT_EQ(set(rw::kRsTextureAddressU, 1), 1);
  ASSERT_EQ(set(rw::kRsTextureAddressV, 3), 1);
  GLint s = 0, t = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
  EXPECT_EQ(s, GL_REPEAT);
  EXPECT_EQ(t, GL_CLAMP);
  // U is 1 and V is 3, so the combined getter reports 0.
  EXPECT_EQ(get(rw::kRsTextureAddress), 0);
  // The combined state sets both axes, so the getter agrees again and S becomes GL_CLAMP.
  ASSERT_EQ(set(rw::kRsTextureAddress, 3), 1);
  EXPECT_EQ(get(rw::kRsTextureAddress), 3);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
  EXPECT_EQ(s, GL_CLAMP);
  ASSERT_EQ(set(rw::kRsTextureRaster, 0), 1);
  EXPECT_EQ(get_int(GL_TEXTURE_2D), GL_FALSE);
  RW(rw_raster_destroy)(r);
}

TEST_P(GlRenderState, FilterFallsBackWithoutMipLevels) {
  struct Case {
    int flags;
    GLint min, mag;
    int reported;
  };
  // The first raster expects the fallback and the second keeps the requested mipmapped filter. The
  // getter reports the filter actually stored.
  const Case kCases[] = {
      {0x0004, GL_LINEAR, GL_LINEAR, 2},
      {0x8004, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flags);
    RwRaster* r = RW(rw_raster_create)(16, 16, 0, c.flags);
    ASSERT_NE(r, nullptr);
    // Filter 1 is set before binding, so binding applies it and the mag filter becomes GL_NEAREST.
    ASSERT_EQ(set(rw::kRsTextureFilter, 1), 1);
    ASSERT_EQ(set(rw::kRsTextureRaster, reinterpret_cast<std::intptr_t>(r)), 1);
    EXPECT_EQ(texture_param(r, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    // Filter 4's mag is GL_LINEAR, different from GL_NEAREST, so the mag filter is sent in both
    // cases.
    ASSERT_EQ(set(rw::kRsTextureFilter, 4), 1);
    EXPECT_EQ(texture_param(r, GL_TEXTURE_MIN_FILTER), c.min);
    EXPECT_EQ(texture_param(r, GL_TEXTURE_MAG_FILTER), c.mag);
    EXPECT_EQ(get(rw::kRsTextureFilter), c.reported);
    ASSERT_EQ(set(rw::kRsTextureRaster, 0), 1);
    RW(rw_raster_destroy)(r);
  }
}

TEST_P(GlRenderState, TextureAlphaDrivesBlendingUnlessVertexAlphaDoes) {
  RwRaster* alpha = RW(rw_raster_create)(8, 8, 0, 4);  // 8888
  RwImage* opaque = make_image(8, 8, {1, 2, 3, 255});
  RwRaster* solid = RW(rw_raster_create_from_image)(opaque, 4);  // 888
  ASSERT_EQ(RW(rw_raster_get_format)(solid), 0x0600);
  // Vertex alpha is off first, so blending follows only the texture's alpha.
  ASSERT_EQ(set(rw::kRsVertexAlphaEnable, 0), 1);
  ASSERT_EQ(set(rw::kRsTextureRaster, reinterpret_cast<std::intptr_t>(alpha)), 1);
  EXPECT_EQ(get_int(GL_BLEND), GL_TRUE);
  EXPECT_EQ(get_int(GL_ALPHA_TEST), GL_TRUE);
  ASSERT_EQ(set(rw::kRsTextureRaster, reinterpret_cast<std::intptr_t>(solid)), 1);
  EXPECT_EQ(get_int(GL_BLEND), GL_FALSE);
  EXPECT_EQ(get_int(GL_ALPHA_TEST), GL_FALSE);
  // Unbinding after an 8888 raster has to undo both the blend and the alpha test.
  ASSERT_EQ(set(rw::kRsTextureRaster, reinterpret_cast<std::intptr_t>(alpha)), 1);
  ASSERT_EQ(set(rw::kRsTextureRaster, 0), 1);
  EXPECT_EQ(get_int(GL_BLEND), GL_FALSE);
  EXPECT_EQ(get_int(GL_ALPHA_TEST), GL_FALSE);

  // With vertex alpha on, blending stays enabled whatever raster is bound, and also when none is.
  ASSERT_EQ(set(rw::kRsVertexAlphaEnable, 1), 1);
  for (RwRaster* r : {alpha, solid, static_cast<RwRaster*>(nullptr)}) {
    ASSERT_EQ(set(rw::kRsTextureRaster, reinterpret_cast<std::intptr_t>(r)), 1);
    EXPECT_EQ(get_int(GL_BLEND), GL_TRUE);
  }
  RwRaster* bound = nullptr;
  ASSERT_EQ(set(rw::kRsTextureRaster, reinterpret_cast<std::intptr_t>(solid)), 1);
  ASSERT_EQ(RW(rw_render_state_get)(rw::kRsTextureRaster, &bound), 1);
  EXPECT_EQ(bound, solid);
  RW(rw_raster_destroy)(solid);
  ASSERT_EQ(RW(rw_render_state_get)(rw::kRsTextureRaster, &bound), 1);
  EXPECT_EQ(bound, nullptr) << "destroying the bound raster unbinds it";
  RW(rw_raster_destroy)(alpha);
  RW(rw_image_destroy)(opaque);
}

// After the update ends there is no context, so the setter refuses, and the depth mask keeps its
// value.
TEST_P(GlRenderState, NothingIsSetOutsideACameraUpdate) {
  ASSERT_EQ(RW(rw_camera_end_update)(camera_), 1);
  EXPECT_EQ(set(rw::kRsZWriteEnable, 0), 0);
  EXPECT_EQ(get_int(GL_DEPTH_WRITEMASK), GL_TRUE);
}

}  // namespace
}  // namespace rwtest
