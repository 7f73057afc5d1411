// The window layer against the real SDL2, GLX and Mesa under the virtual X
// server: mode lists (injected and real), window handles, pixel formats,
// contexts made whatever the host asked SDL for, and extension lookup (also
// on SDL's offscreen driver, which has no GLX).
#include "platform/glwindow.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(GlWindowModes, InjectedListReplacesTheDisplaysUntilRestored) {
  const platform::DisplayMode modes[] = {{800, 600, 32, 60}, {640, 480, 16, 75}};
  const platform::DisplayMode desktop{1024, 768, 32, 60};
  platform::set_display_modes_for_test(modes, 2, &desktop);
  platform::DisplayMode m{};
  ASSERT_TRUE(platform::enum_display_settings(platform::kCurrentDisplaySettings, &m));
  EXPECT_EQ(m.width, 1024);
  ASSERT_TRUE(platform::enum_display_settings(1, &m));
  EXPECT_EQ(m.bitsPerPixel, 16);
  EXPECT_FALSE(platform::enum_display_settings(2, &m));
  EXPECT_FALSE(platform::enum_display_settings(-2, &m));
  EXPECT_EQ(platform::test_display_mode({640, 480, 16, 0}), platform::kDisplayChangeSuccessful);
  EXPECT_EQ(platform::test_display_mode({640, 480, 32, 0}), platform::kDisplayChangeBadMode);
  platform::set_display_modes_for_test(nullptr, 0, nullptr);
}

class GlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = platform::create_gl_window("glwindow test", 160, 120, true);
    // CI always has a virtual X server: a missing display is a failure, and
    // so is SDL falling back to another driver without saying so.
    ASSERT_NE(window_, nullptr) << platform::window_error();
    ASSERT_EQ(std::string(SDL_GetCurrentVideoDriver()), "x11");
  }
  void TearDown() override {
    if (context_) platform::delete_context(context_);
    platform::destroy_gl_window(window_);
  }
  platform::PixelFormatDescriptor request() const {
    platform::PixelFormatDescriptor r{};
    r.size = 40;
    r.version = 1;
    r.flags = platform::kPfdDrawToWindow | platform::kPfdSupportOpenGl | platform::kPfdDoubleBuffer;
    r.colorBits = 16;
    r.depthBits = 32;
    r.stencilBits = 8;
    return r;
  }
  void* window_ = nullptr;
  void* context_ = nullptr;
};

TEST_F(GlWindowTest, RealDisplayListsTheDesktopMode) {
  platform::DisplayMode desktop{};
  ASSERT_TRUE(platform::enum_display_settings(platform::kCurrentDisplaySettings, &desktop));
  EXPECT_GT(desktop.width, 0);
  EXPECT_EQ(desktop.bitsPerPixel, 32) << "a 24-bit X screen is held in 4 bytes a pixel";
  platform::DisplayMode first{};
  ASSERT_TRUE(platform::enum_display_settings(0, &first));
  EXPECT_EQ(platform::test_display_mode(first), platform::kDisplayChangeSuccessful);
  EXPECT_EQ(platform::test_display_mode({desktop.width + 1, desktop.height, 32, 0}), platform::kDisplayChangeBadMode);
}

TEST_F(GlWindowTest, FullScreenTakesOnlyModesOfTheDisplay) {
  platform::DisplayMode desktop{};
  ASSERT_TRUE(platform::enum_display_settings(platform::kCurrentDisplaySettings, &desktop));
  EXPECT_EQ(platform::enter_full_screen(window_, {desktop.width + 1, desktop.height, 32, 0}),
            platform::kDisplayChangeBadMode);
  int notAWindow = 0;
  EXPECT_EQ(platform::enter_full_screen(&notAWindow, desktop), platform::kDisplayChangeBadMode);
  ASSERT_EQ(platform::enter_full_screen(window_, desktop), platform::kDisplayChangeSuccessful);
  std::int32_t w = 0, h = 0;
  platform::client_size(window_, &w, &h);
  EXPECT_EQ(w, desktop.width);
  EXPECT_EQ(h, desktop.height);
  platform::leave_full_screen(window_);
  platform::leave_full_screen(&notAWindow);
}

TEST_F(GlWindowTest, HandlesThatAreNoWindowAreRefusedWithoutBeingRead) {
  int notAWindow = 0;
  EXPECT_TRUE(platform::is_window(window_));
  EXPECT_FALSE(platform::is_window(&notAWindow));
  EXPECT_FALSE(platform::is_window(nullptr));
  EXPECT_EQ(platform::choose_pixel_format(&notAWindow, request()), 0);
  EXPECT_EQ(platform::create_context(&notAWindow), nullptr);
  EXPECT_FALSE(platform::swap_buffers(&notAWindow));
  std::int32_t w = -1, h = -1;
  platform::client_size(&notAWindow, &w, &h);
  EXPECT_EQ(w, 0);
  platform::client_size(window_, &w, &h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
}

TEST_F(GlWindowTest, ChosenFormatDescribesTheRealBuffersOnceAContextExists) {
  platform::PixelFormatDescriptor r = request();
  r.flags &= ~platform::kPfdSupportOpenGl;
  EXPECT_EQ(platform::choose_pixel_format(window_, r), 0);
  r = request();
  const int format = platform::choose_pixel_format(window_, r);
  ASSERT_NE(format, 0);
  ASSERT_TRUE(platform::set_pixel_format(window_, format, r));
  context_ = platform::create_context(window_);
  ASSERT_NE(context_, nullptr) << platform::window_error();
  ASSERT_TRUE(platform::make_current(window_, context_));
  EXPECT_EQ(platform::current_context(), context_);
  EXPECT_EQ(platform::current_window(), window_);
  platform::PixelFormatDescriptor d{};
  ASSERT_EQ(platform::describe_pixel_format(window_, format, &d), 1);
  GLint depth = 0, stencil = -1;
  glGetIntegerv(GL_DEPTH_BITS, &depth);
  glGetIntegerv(GL_STENCIL_BITS, &stencil);
  EXPECT_GT(depth, 0);
  EXPECT_EQ(stencil, 8) << "the stencil asked for comes beside the nearest depth buffer";
  EXPECT_EQ(d.depthBits, depth);
  EXPECT_EQ(d.stencilBits, stencil);
  EXPECT_EQ(d.flags & platform::kPfdDoubleBuffer, platform::kPfdDoubleBuffer);
  EXPECT_TRUE(platform::swap_buffers(window_));

  EXPECT_NE(platform::get_proc_address("glActiveTextureARB"), nullptr);
  EXPECT_EQ(platform::get_proc_address(nullptr), nullptr);
  ASSERT_TRUE(platform::init_extension_loader()) << platform::extension_loader_error();
  EXPECT_TRUE(platform::has_texture_non_power_of_two());  // Mesa's llvmpipe has both
  EXPECT_TRUE(platform::has_texture_filter_anisotropic());
}

// A host that asked SDL for a context of its own kind (core profile, forward
// compatible, debug) still gets the device a context with the fixed-function
// pipeline, and finds its own settings as it left them.
TEST_F(GlWindowTest, TheHostsContextSettingsNeitherReachTheDeviceNorAreLost) {
  struct Setting {
    SDL_GLattr name;
    int value;
  };
  const Setting kHost[] = {
      {SDL_GL_CONTEXT_MAJOR_VERSION, 3},
      {SDL_GL_CONTEXT_MINOR_VERSION, 3},
      {SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE},
      {SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG | SDL_GL_CONTEXT_DEBUG_FLAG},
  };
  for (const Setting& s : kHost) ASSERT_EQ(SDL_GL_SetAttribute(s.name, s.value), 0);
  const platform::PixelFormatDescriptor r = request();
  ASSERT_TRUE(platform::set_pixel_format(window_, platform::choose_pixel_format(window_, r), r));
  context_ = platform::create_context(window_);
  ASSERT_NE(context_, nullptr) << platform::window_error();
  ASSERT_TRUE(platform::make_current(window_, context_));
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_EQ(profile & GL_CONTEXT_CORE_PROFILE_BIT, 0);
  while (glGetError() != GL_NO_ERROR) {
  }
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "fixed-function calls work";
  for (const Setting& s : kHost) {
    int value = -1;
    ASSERT_EQ(SDL_GL_GetAttribute(s.name, &value), 0);
    EXPECT_EQ(value, s.value) << "SDL attribute " << s.name;
  }
  SDL_GL_ResetAttributes();
}

// Runs in a process of its own on SDL's offscreen driver; the exit code tells
// what went wrong (the driver's libraries are never unloaded in the test's own
// process, which would leave what they hold to the leak checker).
[[noreturn]] void read_extension_flags_offscreen() {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  void* window = platform::create_gl_window("offscreen", 64, 64, false);
  if (!window || std::string(SDL_GetCurrentVideoDriver()) != "offscreen") std::_Exit(2);
  platform::PixelFormatDescriptor r{};
  r.flags = platform::kPfdDrawToWindow | platform::kPfdSupportOpenGl | platform::kPfdDoubleBuffer;
  r.depthBits = 24;
  if (!platform::set_pixel_format(window, platform::choose_pixel_format(window, r), r)) std::_Exit(3);
  void* context = platform::create_context(window);
  if (!context || !platform::make_current(window, context)) std::_Exit(4);
  if (!platform::init_extension_loader()) {
    std::fprintf(stderr, "%s\n", platform::extension_loader_error());
    std::_Exit(5);
  }
  std::_Exit(platform::has_texture_non_power_of_two() ? 0 : 6);
}

// SDL takes its offscreen driver (EGL, no GLX) when the X11 one cannot start;
// the extension flags, which decide texture caps, must not depend on that.
TEST(GlWindowOffscreen, ExtensionFlagsAreReadOnAContextWithoutGlx) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(read_extension_flags_offscreen(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
