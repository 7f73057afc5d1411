// The OpenGL device against Mesa under the virtual X server: the state after
// start, camera clears read back from the window, scissored clears of
// sub-rasters, a camera-texture raster drawn upside down and copied back,
// contexts the device refuses, and what a restart leaves behind.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "opengl/gl_fixture.h"
#include "engine/constants.h"
#include "platform/fpu.h"

namespace rwtest {
namespace {

// Has no members of its own; the cases share GlEngine's camera, rasters and helpers.
class GlDevice : public GlEngine {};
RW_OPENGL_TEST_SUITE(GlDevice);

// Reads back the state set_initial_state and the render-state reset leave in the context, one
// query per case.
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
      // The stencil state the render-state cache starts from, sent to OpenGL.
      {GL_STENCIL_TEST, GL_FALSE},      {GL_STENCIL_FUNC, GL_ALWAYS},  {GL_STENCIL_REF, 0},
      {GL_STENCIL_VALUE_MASK, 1},       {GL_STENCIL_FAIL, GL_KEEP},    {GL_STENCIL_PASS_DEPTH_PASS, GL_KEEP},
  };
  // Each failure prints the queried enum in hex to tell the cases apart.
  for (const Case& c : kCases) EXPECT_EQ(get_int(c.what), c.expected) << std::hex << c.what;
  GLint env = 0;
  glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
  EXPECT_EQ(env, GL_MODULATE);
  // Filled with ones so a read that writes nothing fails; a blacked-out light reads 0 for colour
  // and 1 for alpha.
  GLfloat diffuse[4] = {1, 1, 1, 1};
  glGetLightfv(GL_LIGHT3, GL_DIFFUSE, diffuse);
  EXPECT_EQ(diffuse[0], 0.0f);
  EXPECT_EQ(diffuse[3], 1.0f);

  // Mesa has non-power-of-two textures: any size joins the caps after start.
  EXPECT_EQ(RW(rw_engine_get_texture_caps)(), 1 | 4);
  // Matches the driver query that max_texture_size makes lazily.
  EXPECT_EQ(RW(rw_engine_get_max_texture_size)(), get_int(GL_MAX_TEXTURE_SIZE));
  // The depth raster reports the bits actually granted, described after the context existed, not
  // the 32 requested.
  EXPECT_EQ(RW(rw_raster_get_depth)(zRaster_), get_int(GL_DEPTH_BITS));
  EXPECT_EQ(get_int(GL_STENCIL_BITS), 8) << "a stencil buffer beside the depth buffer";
  EXPECT_EQ(RW(rw_raster_get_format)(zRaster_), 0x0800) << "llvmpipe has 24 depth bits beside 8 stencil bits";
  EXPECT_EQ(RW(rw_raster_get_format)(raster_), 0x0500);
}

// Start leaves single precision; the test then sets extended, and begin-update must bring single
// back while end-update restores extended.
TEST_P(GlDevice, DrawingRunsAtSinglePrecisionWithHalfTheMostAnisotropy) {
  EXPECT_EQ(platform::fpu_control_word() & platform::kFpuPrecisionMask, platform::kFpuPrecisionSingle);
  platform::fpu_set_precision(platform::kFpuPrecisionExtended);
  GLfloat most = 0;
  glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
  // Without anisotropic filtering the hook does nothing and the half-maximum check would test
  // nothing.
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
  // Z-writes go off through the render-state cache inside an update, so the cache's zWrite is 0
  // for the clears below.
  ASSERT_EQ(RW(rw_render_state_set)(rw::kRsZWriteEnable, 0), 1);
  ASSERT_EQ(RW(rw_camera_end_update)(camera_), 1);
  // A colour-only clear (flag 1) to grey, then depth set to 0.25 by hand with the mask opened
  // briefly and closed again to match the cache.
  clear({9, 9, 9, 255}, 1);
  glDepthMask(GL_TRUE);
  glClearDepth(0.25);
  glClear(GL_DEPTH_BUFFER_BIT);
  glClearDepth(1.0);
  glDepthMask(GL_FALSE);

  // A depth-only clear (flag 2) with z-writes off must still reach 1.0 and leave the mask closed,
  // while the colour keeps the grey.
  clear({200, 0, 0, 255}, 2);
  GLfloat depth = 0;
  glReadPixels(5, 5, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_EQ(depth, 1.0f);
  EXPECT_EQ(get_int(GL_DEPTH_WRITEMASK), GL_FALSE);
  EXPECT_EQ(pixel(5, 5)[0], 9) << "the colour flag was not given";
}

TEST_P(GlDevice, SubRasterClearsAreScissoredAndWholeRastersAreNot) {
  // A scissor box set beforehand survives only if the whole-window clear never calls glScissor.
  glScissor(1, 2, 3, 4);
  clear({255, 0, 0, 255});
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[0], 1) << "a whole-window clear makes no scissor call";
  EXPECT_EQ(box[3], 4);

  // A 32 by 16 sub-raster at (10, 20) of the window raster, with a camera of its own.
  RwRaster* sub = RW(rw_raster_create)(1, 1, 0, 0x80 | 2);
  ASSERT_NE(RW(rw_raster_sub_raster)(sub, raster_, 10, 20, 32, 16), nullptr);
  RwCamera* subCamera = RW(rw_camera_create)(0);
  RW(rw_camera_set_raster)(subCamera, sub);
  const Rgba green{0, 255, 0, 255};
  ASSERT_NE(RW(rw_camera_clear)(subCamera, const_cast<std::uint8_t*>(green.data()), 1), nullptr);
  // After the clear the scissor test is off again; the corners (10, 20) and (41, 35) are green,
  // and the pixels just outside each side keep the red.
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
  // The top-down offset flips to bottom-up: window height minus 20 minus 16.
  EXPECT_EQ(viewport[1], kHeight - 20 - 16);
  EXPECT_EQ(viewport[2], 32);
  EXPECT_EQ(viewport[3], 16);
  RW(rw_camera_end_update)(subCamera);

  // A raster clear of the sub-raster context goes to the same rectangle.
  ASSERT_EQ(RW(rw_raster_clear)(sub, static_cast<int>(0x0000FFFFu)), 1);
  // Clearing the raster directly fills the same rectangle, its pixel value giving blue, and leaves
  // the pixels outside red.
  EXPECT_EQ(pixel(20, 25), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(pixel(9, 25)[0], 255);
  RW(rw_camera_destroy)(subCamera);
  RW(rw_raster_destroy)(sub);
}

// A 64 by 64 camera texture at the window's top-left: flip, clockwise front face and top viewport
// are checked during the update, then the picture in the window and in the texture.
TEST_P(GlDevice, CameraTextureIsDrawnUpsideDownAndCopiedBackUpright) {
  constexpr int kSize = 64;
  RwRaster* target = RW(rw_raster_create)(kSize, kSize, 0, 5);
  ASSERT_NE(target, nullptr);
  RwCamera* c = RW(rw_camera_create)(0);
  RW(rw_camera_set_raster)(c, target);
  RW(rw_camera_set_z_raster)(c, zRaster_);
  RW(rw_camera_set_frame)(c, RW(rw_frame_create)());
  const Rgba blue{0, 0, 255, 255};
  // Flags 3 clear colour and depth, as flags 1 and 2 did above.
  ASSERT_NE(RW(rw_camera_clear)(c, const_cast<std::uint8_t*>(blue.data()), 3), nullptr);

  ASSERT_NE(RW(rw_camera_begin_update)(c), nullptr);
  EXPECT_EQ(get_int(GL_FRONT_FACE), GL_CW);
  GLfloat projection[16];
  glGetFloatv(GL_PROJECTION_MATRIX, projection);
  // Element 5 is the projection's y scale, negative once the flip is applied.
  EXPECT_LT(projection[5], 0.0f);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[1], kHeight - kSize);
  RW(rw_render_state_set)(rw::kRsCullMode, 1);  // no culling
  // The upper half of the camera's view, five units ahead.
  glColor4ub(255, 0, 0, 255);
  glBegin(GL_QUADS);
  // The quad spans y from 0 to 100 at z 5, filling the upper half of the view in red.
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
  // In the texture row 4 has red 255 and blue 0 and row 60 the reverse, as the copy reads rows
  // bottom-up.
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
  // A null result would mean the buffer swap failed.
  EXPECT_NE(RW(rw_camera_show_raster)(camera_, window(), 0), nullptr);
}

TEST(GlDeviceStart, AHandleThatIsNoWindowFailsTheStartWithoutACrash) {
  LoadedLibrary& lib = RenderFixture::library(kOmbra);
  int notAWindow = 0;
  ASSERT_EQ(RW_BIND(lib, rw_engine_init)(nullptr, nullptr, 1), 1);
  ASSERT_EQ(RW_BIND(lib, rw_engine_open)(&notAWindow), 1);
  // Open takes the handle as given; only the start must fail, and rw_term must still run after it.
  EXPECT_EQ(RW_BIND(lib, rw_engine_start)(0, nullptr), 0);
  RW_BIND(lib, rw_term)();
}

// Every allocation filled with a pattern, so memory passed on unwritten shows.
void* patterned_allocate(std::size_t size) {
  // Unwritten bytes show up as the pattern instead of zero.
  void* p = std::malloc(size);
  if (p) std::memset(p, 0xA5, size);
  return p;
}

// The engine allocates through the patterned functions, so a camera texture locked right after
// creation must read back zero bytes, not the pattern.
TEST(GlDeviceStart, ACameraTextureStartsBlackRatherThanWithTheHeapsBytes) {
  LoadedLibrary& lib = RenderFixture::library(kOmbra);
  ASSERT_NE(RenderFixture::window(), nullptr) << platform::window_error();
  static const RwMemoryFunctions kPatterned{patterned_allocate, std::free, std::realloc, std::calloc};
  ASSERT_EQ(RW_BIND(lib, rw_engine_init)(&kPatterned, nullptr, 1), 1);
  ASSERT_EQ(RW_BIND(lib, rw_engine_open)(RenderFixture::window()), 1);
  ASSERT_EQ(RW_BIND(lib, rw_engine_start)(0, nullptr), 1);
  constexpr int kW = 64, kH = 32;
  RwRaster* r = RW_BIND(lib, rw_raster_create)(kW, kH, 0, 5);
  ASSERT_NE(r, nullptr);
  const std::uint8_t* texels = RW_BIND(lib, rw_raster_lock)(r, 0, 2);
  ASSERT_NE(texels, nullptr);
  // Counts zero bytes across the 64 by 32 RGBA texels: all 8192 must be zero.
  EXPECT_EQ(std::count(texels, texels + kW * kH * 4, 0), kW * kH * 4);
  RW_BIND(lib, rw_raster_unlock)(r);
  RW_BIND(lib, rw_raster_destroy)(r);
  RW_BIND(lib, rw_term)();
}

// Collects each engine message, one per line, for the child process below to search.
std::string g_messages;
int keep_message(int, const char* text) {
  g_messages += text;
  g_messages += '\n';
  return 1;
}

// Runs in a process of its own, whose every context Mesa makes forward
// compatible (no fixed-function pipeline): the start must be refused, with
// the engine's error and a message. The exit code tells what went wrong.
[[noreturn]] void start_on_a_context_without_fixed_function() {
  // Exit codes: 2 when setup fails, 3 when the start succeeds, 4 for another engine error, 5 when
  // no message came, 0 when all hold.
  LoadedLibrary& lib = RenderFixture::library(kOmbra);
  if (!RenderFixture::window() || RW_BIND(lib, rw_engine_init)(nullptr, keep_message, 1) != 1 ||
      RW_BIND(lib, rw_engine_open)(RenderFixture::window()) != 1) {
    std::_Exit(2);
  }
  const int started = RW_BIND(lib, rw_engine_start)(0, nullptr);
  const int error = RW_BIND(lib, rw_error)();
  // The version in the message comes from GL_VERSION, which the override set by the test below
  // controls.
  const bool told = g_messages.find("cannot serve the device (version 3.1") != std::string::npos;
  RW_BIND(lib, rw_term)();
  std::_Exit(started != 0 ? 3 : error != 24 ? 4 : !told ? 5 : 0);
}

TEST(GlDeviceStart, AContextWithoutFixedFunctionIsRefusedWithAMessage) {
  // The threadsafe style re-executes the test binary for the child, so the child inherits the
  // environment variable set next.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("MESA_GL_VERSION_OVERRIDE", "3.1FC", 1);
  // The child must exit with 0; the override is removed afterwards so later tests keep Mesa's
  // default contexts.
  EXPECT_EXIT(start_on_a_context_without_fixed_function(), ::testing::ExitedWithCode(0), "");
  ::unsetenv("MESA_GL_VERSION_OVERRIDE");
}

// Fog left on by one start of the device must not reach the next: its cache
// and the distances last sent belong to the context they were sent to, and
// after rw_term the render-state and fog exports answer 0.
TEST(GlDeviceRestart, FogAndItsDistancesBelongToTheContextTheyWereSentTo) {
  LoadedLibrary& lib = RenderFixture::library(kOmbra);
  ASSERT_NE(RenderFixture::window(), nullptr) << platform::window_error();
  static constexpr std::uint8_t kGrey[3] = {128, 128, 128};
  struct Scene {
    RwCamera* camera;
    RwFrame* frame;
    RwRaster* raster;
    RwRaster* zRaster;
  };
  // Fog starts at 5 and ends at the far plane, 10, so a start that reads the context's defaults
  // must send both.
  const auto make_scene = [&lib] {
    Scene s{RW_BIND(lib, rw_camera_create)(1), RW_BIND(lib, rw_frame_create)(),
            RW_BIND(lib, rw_raster_create)(RenderFixture::kWidth, RenderFixture::kHeight, 0, 2),
            RW_BIND(lib, rw_raster_create)(RenderFixture::kWidth, RenderFixture::kHeight, 0, 1)};
    RW_BIND(lib, rw_camera_set_frame)(s.camera, s.frame);
    RW_BIND(lib, rw_camera_set_raster)(s.camera, s.raster);
    RW_BIND(lib, rw_camera_set_z_raster)(s.camera, s.zRaster);
    RW_BIND(lib, rw_camera_set_fog_distance)(s.camera, 5.0f);
    RW_BIND(lib, rw_camera_set_far_clip_plane)(s.camera, 10.0f);
    return s;
  };
  const auto destroy_scene = [&lib](const Scene& s) {
    RW_BIND(lib, rw_camera_destroy)(s.camera);
    RW_BIND(lib, rw_frame_destroy)(s.frame);
    RW_BIND(lib, rw_raster_destroy)(s.raster);
    RW_BIND(lib, rw_raster_destroy)(s.zRaster);
  };
  // A first start that sends the camera's fog distances, with fog on or not at its end.
  const auto first_run = [&](bool fogOnAtTerm) {
    ASSERT_EQ(RW_BIND(lib, rw_engine_init)(nullptr, nullptr, 1), 1);
    ASSERT_EQ(RW_BIND(lib, rw_engine_open)(RenderFixture::window()), 1);
    ASSERT_EQ(RW_BIND(lib, rw_engine_start)(0, nullptr), 1);
    const Scene s = make_scene();
    ASSERT_NE(RW_BIND(lib, rw_camera_begin_update)(s.camera), nullptr);
    if (fogOnAtTerm) {
      EXPECT_EQ(RW_BIND(lib, rw_fog_enable)(kGrey), 1);
    }
    RW_BIND(lib, rw_camera_end_update)(s.camera);
    destroy_scene(s);
    RW_BIND(lib, rw_term)();
  };
  struct Case {
    const char* name;
    bool fogOnAtTerm;
    bool fogBeforeStart;
  };
  // Either way the second start must find fog off and the distances sent again.
  const Case kCases[] = {
      {"fog on at rw_term", true, false},
      {"fog enabled between open and start", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    first_run(c.fogOnAtTerm);
    int value = -1;
    // With no device the fog and render-state exports fail and leave value at -1.
    EXPECT_EQ(RW_BIND(lib, rw_fog_enable)(kGrey), 0) << "after rw_term";
    EXPECT_EQ(RW_BIND(lib, rw_fog_disable)(), 0) << "after rw_term";
    EXPECT_EQ(RW_BIND(lib, rw_render_state_get)(rw::kRsFogEnable, &value), 0) << "after rw_term";
    EXPECT_EQ(value, -1);

    ASSERT_EQ(RW_BIND(lib, rw_engine_init)(nullptr, nullptr, 1), 1);
    ASSERT_EQ(RW_BIND(lib, rw_engine_open)(RenderFixture::window()), 1);
    if (c.fogBeforeStart) {
      // Fog cannot be turned on before the device has a context.
      EXPECT_EQ(RW_BIND(lib, rw_fog_enable)(kGrey), 0) << "no device started yet";
    }
    ASSERT_EQ(RW_BIND(lib, rw_engine_start)(0, nullptr), 1);
    const Scene s = make_scene();
    ASSERT_NE(RW_BIND(lib, rw_camera_begin_update)(s.camera), nullptr);
    GLfloat start = 0, end = 0;
    // set_initial_state reads the new context's defaults, 0 and 1; had the first run's 5 and 10
    // been kept, begin-update would see no change and send nothing.
    glGetFloatv(GL_FOG_START, &start);
    glGetFloatv(GL_FOG_END, &end);
    EXPECT_EQ(start, 5.0f);
    EXPECT_EQ(end, 10.0f);
    EXPECT_EQ(glIsEnabled(GL_FOG), GL_FALSE);
    ASSERT_EQ(RW_BIND(lib, rw_render_state_get)(rw::kRsFogEnable, &value), 1);
    EXPECT_EQ(value, 0) << "the cache says what the new context has";
    // Turning fog on still works, so the cache did not believe fog was already on.
    EXPECT_EQ(RW_BIND(lib, rw_fog_enable)(kGrey), 1);
    EXPECT_EQ(glIsEnabled(GL_FOG), GL_TRUE) << "fog can be turned on";
    RW_BIND(lib, rw_camera_end_update)(s.camera);
    destroy_scene(s);
    RW_BIND(lib, rw_term)();
  }
}

}  // namespace
}  // namespace rwtest
