// The OpenGL device against Mesa under the virtual X server: the state after
// start, camera clears read back from the window, scissored clears of
// sub-rasters, and a camera-texture raster drawn upside down and copied back.
#include <GL/gl.h>
#include <GL/glext.h>

#include "opengl/gl_fixture.h"
#include "engine/constants.h"
#include "platform/fpu.h"

namespace rwtest {
namespace {

class GlDevice : public GlEngine {};
RW_OPENGL_TEST_SUITE(GlDevice);

TEST_P(GlDevice, StartLeavesTheInitialStateAndTheDriversCapabilities) {
  struct Case {
    GLenum what;
    GLint expected;
  };
  const Case kCases[] = {
      {GL_DEPTH_TEST, GL_TRUE},         {GL_DEPTH_FUNC, GL_LEQUAL},    {GL_DEPTH_WRITEMASK, GL_TRUE},
      {GL_BLEND, GL_FALSE},             {GL_BLEND_SRC, GL_SRC_ALPHA},  {GL_BLEND_DST, GL_ONE_MINUS_SRC_ALPHA},
      {GL_ALPHA_TEST, GL_FALSE},        {GL_ALPHA_TEST_FUNC, GL_NOTEQUAL}, {GL_LIGHTING, GL_FALSE},
      {GL_LIGHT0, GL_FALSE},            {GL_LIGHT7, GL_FALSE},         {GL_CULL_FACE, GL_TRUE},
      {GL_FRONT_FACE, GL_CCW},          {GL_CULL_FACE_MODE, GL_BACK},  {GL_FOG, GL_FALSE},
      {GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST}, {GL_MATRIX_MODE, GL_MODELVIEW},
  };
  for (const Case& c : kCases) EXPECT_EQ(get_int(c.what), c.expected) << std::hex << c.what;
  GLint env = 0;
  glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
  EXPECT_EQ(env, GL_MODULATE);
  GLfloat diffuse[4] = {1, 1, 1, 1};
  glGetLightfv(GL_LIGHT3, GL_DIFFUSE, diffuse);
  EXPECT_EQ(diffuse[0], 0.0f);
  EXPECT_EQ(diffuse[3], 1.0f);

  // Mesa has non-power-of-two textures: any size joins the caps after start.
  EXPECT_EQ(RW(rw_engine_get_texture_caps)(), 1 | 4);
  EXPECT_EQ(RW(rw_engine_get_max_texture_size)(), get_int(GL_MAX_TEXTURE_SIZE));
  EXPECT_EQ(RW(rw_raster_get_depth)(zRaster_), get_int(GL_DEPTH_BITS));
  EXPECT_EQ(RW(rw_raster_get_format)(zRaster_), 0x0900) << "32 depth bits on llvmpipe";
  EXPECT_EQ(RW(rw_raster_get_format)(raster_), 0x0500);
}

TEST_P(GlDevice, DrawingRunsAtSinglePrecisionWithHalfTheMostAnisotropy) {
  EXPECT_EQ(platform::fpu_control_word() & platform::kFpuPrecisionMask, platform::kFpuPrecisionSingle);
  platform::fpu_set_precision(platform::kFpuPrecisionExtended);
  GLfloat most = 0;
  glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
  ASSERT_GT(most, 0.0f) << "llvmpipe filters anisotropically";
  ASSERT_NE(RW(rw_camera_begin_update)(camera_), nullptr);
  EXPECT_EQ(platform::fpu_control_word() & platform::kFpuPrecisionMask, platform::kFpuPrecisionSingle);
  GLfloat anisotropy = 0;
  glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
  EXPECT_EQ(anisotropy, most / 2);
  RW(rw_camera_end_update)(camera_);
  EXPECT_EQ(platform::fpu_control_word() & platform::kFpuPrecisionMask, platform::kFpuPrecisionExtended);
}

TEST_P(GlDevice, DepthOnlyClearWithZWriteOffClearsDepthAndLeavesTheMaskOff) {
  ASSERT_NE(RW(rw_camera_begin_update)(camera_), nullptr);
  ASSERT_EQ(RW(rw_render_state_set)(rw::kRsZWriteEnable, 0), 1);
  ASSERT_EQ(RW(rw_camera_end_update)(camera_), 1);
  clear({9, 9, 9, 255}, 1);
  glDepthMask(GL_TRUE);
  glClearDepth(0.25);
  glClear(GL_DEPTH_BUFFER_BIT);
  glClearDepth(1.0);
  glDepthMask(GL_FALSE);

  clear({200, 0, 0, 255}, 2);
  GLfloat depth = 0;
  glReadPixels(5, 5, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_EQ(depth, 1.0f);
  EXPECT_EQ(get_int(GL_DEPTH_WRITEMASK), GL_FALSE);
  EXPECT_EQ(pixel(5, 5)[0], 9) << "the colour flag was not given";
}

TEST_P(GlDevice, SubRasterClearsAreScissoredAndWholeRastersAreNot) {
  glScissor(1, 2, 3, 4);
  clear({255, 0, 0, 255});
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[0], 1) << "a whole-window clear makes no scissor call";
  EXPECT_EQ(box[3], 4);

  RwRaster* sub = RW(rw_raster_create)(1, 1, 0, 0x80 | 2);
  ASSERT_NE(RW(rw_raster_sub_raster)(sub, raster_, 10, 20, 32, 16), nullptr);
  RwCamera* subCamera = RW(rw_camera_create)(0);
  RW(rw_camera_set_raster)(subCamera, sub);
  const Rgba green{0, 255, 0, 255};
  ASSERT_NE(RW(rw_camera_clear)(subCamera, const_cast<std::uint8_t*>(green.data()), 1), nullptr);
  EXPECT_EQ(get_int(GL_SCISSOR_TEST), GL_FALSE);
  EXPECT_EQ(pixel(10, 20), green);
  EXPECT_EQ(pixel(41, 35), green);
  EXPECT_EQ(pixel(9, 20)[0], 255);
  EXPECT_EQ(pixel(42, 35)[0], 255);
  EXPECT_EQ(pixel(10, 19)[0], 255);
  EXPECT_EQ(pixel(10, 36)[0], 255);

  // The camera's viewport is its sub-rectangle, bottom-up.
  ASSERT_NE(RW(rw_camera_begin_update)(subCamera), nullptr);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 10);
  EXPECT_EQ(viewport[1], kHeight - 20 - 16);
  EXPECT_EQ(viewport[2], 32);
  EXPECT_EQ(viewport[3], 16);
  RW(rw_camera_end_update)(subCamera);

  // A raster clear of the sub-raster context goes to the same rectangle.
  ASSERT_EQ(RW(rw_raster_clear)(sub, static_cast<int>(0x0000FFFFu)), 1);
  EXPECT_EQ(pixel(20, 25), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(pixel(9, 25)[0], 255);
  RW(rw_camera_destroy)(subCamera);
  RW(rw_raster_destroy)(sub);
}

TEST_P(GlDevice, CameraTextureIsDrawnUpsideDownAndCopiedBackUpright) {
  constexpr int kSize = 64;
  RwRaster* target = RW(rw_raster_create)(kSize, kSize, 0, 5);
  ASSERT_NE(target, nullptr);
  RwCamera* c = RW(rw_camera_create)(0);
  RW(rw_camera_set_raster)(c, target);
  RW(rw_camera_set_z_raster)(c, zRaster_);
  RW(rw_camera_set_frame)(c, RW(rw_frame_create)());
  const Rgba blue{0, 0, 255, 255};
  ASSERT_NE(RW(rw_camera_clear)(c, const_cast<std::uint8_t*>(blue.data()), 3), nullptr);

  ASSERT_NE(RW(rw_camera_begin_update)(c), nullptr);
  EXPECT_EQ(get_int(GL_FRONT_FACE), GL_CW);
  GLfloat projection[16];
  glGetFloatv(GL_PROJECTION_MATRIX, projection);
  EXPECT_LT(projection[5], 0.0f);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[1], kHeight - kSize);
  RW(rw_render_state_set)(rw::kRsCullMode, 1);  // no culling
  // The upper half of the camera's view, five units ahead.
  glColor4ub(255, 0, 0, 255);
  glBegin(GL_QUADS);
  glVertex3f(-100, 0, 5);
  glVertex3f(100, 0, 5);
  glVertex3f(100, 100, 5);
  glVertex3f(-100, 100, 5);
  glEnd();
  ASSERT_EQ(RW(rw_camera_end_update)(c), 1);

  // In the window the view's top is at the bottom of the raster's rectangle.
  EXPECT_EQ(pixel(32, 4), blue);
  EXPECT_EQ(pixel(32, kSize - 4), (Rgba{255, 0, 0, 255}));
  // In the texture it is upright: row 0 is the view's top.
  const std::uint8_t* texels = RW(rw_raster_lock)(target, 0, 2);
  ASSERT_NE(texels, nullptr);
  const int stride = RW(rw_raster_get_stride)(target);
  EXPECT_EQ(texels[4 * stride + 32 * 4], 255);
  EXPECT_EQ(texels[4 * stride + 32 * 4 + 2], 0);
  EXPECT_EQ(texels[(kSize - 4) * stride + 32 * 4], 0);
  EXPECT_EQ(texels[(kSize - 4) * stride + 32 * 4 + 2], 255);
  RW(rw_raster_unlock)(target);

  RwFrame* f = RW(rw_camera_get_frame)(c);
  RW(rw_camera_destroy)(c);
  RW(rw_frame_destroy)(f);
  RW(rw_raster_destroy)(target);
}

TEST_P(GlDevice, ShowSwapsTheWindowsBuffers) {
  clear({10, 20, 30, 255});
  EXPECT_NE(RW(rw_camera_show_raster)(camera_, window(), 0), nullptr);
}

TEST(GlDeviceStart, AHandleThatIsNoWindowFailsTheStartWithoutACrash) {
  LoadedLibrary& lib = RenderFixture::library(kOmbra);
  int notAWindow = 0;
  ASSERT_EQ(RW_BIND(lib, rw_engine_init)(nullptr, nullptr, 1), 1);
  ASSERT_EQ(RW_BIND(lib, rw_engine_open)(&notAWindow), 1);
  EXPECT_EQ(RW_BIND(lib, rw_engine_start)(0, nullptr), 0);
  RW_BIND(lib, rw_term)();
}

}  // namespace
}  // namespace rwtest
