// Windows, display modes, pixel formats and OpenGL contexts over SDL2 (GLX
// underneath on X11); extension flags from GLEW.
#include "platform/glwindow.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Modes injected by a test, replacing the display's list.
struct InjectedModes {
  bool active = false;
  std::vector<DisplayMode> modes;
  DisplayMode desktop{};
};
InjectedModes g_injected;

// What the window's next context is asked for (set by set_pixel_format).
struct ContextRequest {
  int depthBits = 16;
  int stencilBits = 0;
  bool doubleBuffer = true;
};
ContextRequest g_request;

bool g_loaderReady = false;
char g_loaderError[96] = "";

// Windows report 8-8-8 desktops held in 4 bytes as 32 bits per pixel.
std::int32_t storage_bits(Uint32 format) {
  const int bytes = SDL_BYTESPERPIXEL(format);
  return bytes >= 2 ? bytes * 8 : static_cast<std::int32_t>(SDL_BITSPERPIXEL(format));
}

DisplayMode from_sdl(const SDL_DisplayMode& m) { return {m.w, m.h, storage_bits(m.format), m.refresh_rate}; }

bool video_ready() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

SDL_Window* window_of(void* handle) { return is_window(handle) ? static_cast<SDL_Window*>(handle) : nullptr; }

// The display mode of SDL's list with the mode's size and depth, if any.
bool find_sdl_mode(const DisplayMode& mode, SDL_DisplayMode* out) {
  if (!video_ready()) return false;
  const int n = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m{};
    if (SDL_GetDisplayMode(0, i, &m) == 0 && m.w == mode.width && m.h == mode.height &&
        storage_bits(m.format) == mode.bitsPerPixel) {
      *out = m;
      return true;
    }
  }
  return false;
}

}  // namespace

bool enum_display_settings(int index, DisplayMode* out) {
  if (g_injected.active) {
    if (index == kCurrentDisplaySettings) {
      *out = g_injected.desktop;
      return true;
    }
    if (index < 0 || index >= static_cast<int>(g_injected.modes.size())) return false;
    *out = g_injected.modes[static_cast<std::size_t>(index)];
    return true;
  }
  if (!video_ready()) return false;
  SDL_DisplayMode m{};
  if (index == kCurrentDisplaySettings) {
    if (SDL_GetDesktopDisplayMode(0, &m) != 0) return false;
  } else if (index < 0 || index >= SDL_GetNumDisplayModes(0) || SDL_GetDisplayMode(0, index, &m) != 0) {
    return false;
  }
  *out = from_sdl(m);
  return true;
}

void set_display_modes_for_test(const DisplayMode* modes, int count, const DisplayMode* desktop) {
  g_injected = InjectedModes{};
  if (!modes) return;
  g_injected.active = true;
  g_injected.modes.assign(modes, modes + (count > 0 ? count : 0));
  if (desktop) g_injected.desktop = *desktop;
}

DisplayChange test_display_mode(const DisplayMode& mode) {
  for (int i = 0;; ++i) {
    DisplayMode m{};
    if (!enum_display_settings(i, &m)) return kDisplayChangeBadMode;
    if (m.width == mode.width && m.height == mode.height && m.bitsPerPixel == mode.bitsPerPixel) {
      return kDisplayChangeSuccessful;
    }
  }
}

DisplayChange enter_full_screen(void* handle, const DisplayMode& mode) {
  SDL_Window* w = window_of(handle);
  SDL_DisplayMode m{};
  if (!w || !find_sdl_mode(mode, &m)) return kDisplayChangeBadMode;
  if (SDL_SetWindowDisplayMode(w, &m) != 0) return kDisplayChangeFailed;
  SDL_SetWindowBordered(w, SDL_FALSE);
  SDL_SetWindowPosition(w, 0, 0);
  SDL_SetWindowSize(w, mode.width, mode.height);
  SDL_SetWindowAlwaysOnTop(w, SDL_TRUE);
  return SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) == 0 ? kDisplayChangeSuccessful : kDisplayChangeFailed;
}

void leave_full_screen(void* handle) {
  if (SDL_Window* w = window_of(handle)) {
    SDL_SetWindowFullscreen(w, 0);
    SDL_SetWindowAlwaysOnTop(w, SDL_FALSE);
    SDL_SetWindowBordered(w, SDL_TRUE);
  }
}

bool is_window(void* handle) {
  if (!handle || !video_ready()) return false;
  // The device asks about the same window on every call: check its id first.
  static void* lastHandle = nullptr;
  static Uint32 lastId = 0;
  if (handle == lastHandle && SDL_GetWindowFromID(lastId) == handle) return true;
  // Window ids count up from 1 while the video subsystem runs; comparing the
  // live windows' addresses never reads through an unknown pointer.
  constexpr Uint32 kMaxWindowIds = 1u << 16;
  for (Uint32 id = 1; id < kMaxWindowIds; ++id) {
    if (SDL_GetWindowFromID(id) == handle) {
      lastHandle = handle;
      lastId = id;
      return true;
    }
  }
  return false;
}

void client_size(void* handle, std::int32_t* width, std::int32_t* height) {
  int w = 0, h = 0;
  // Pixels of the drawable, not the window's size in screen units: they
  // differ on scaled displays, and viewports and scissors count pixels.
  if (SDL_Window* window = window_of(handle)) SDL_GL_GetDrawableSize(window, &w, &h);
  *width = w;
  *height = h;
}

int choose_pixel_format(void* handle, const PixelFormatDescriptor& request) {
  SDL_Window* w = window_of(handle);
  if (!w || !(SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL)) return 0;
  if (!(request.flags & kPfdSupportOpenGl) || !(request.flags & kPfdDrawToWindow) || request.pixelType != kPfdTypeRgba) {
    return 0;
  }
  // One family of formats: the window's visual with the buffers it offers.
  return 1;
}

bool set_pixel_format(void* handle, int format, const PixelFormatDescriptor& request) {
  if (format != 1 || !window_of(handle)) return false;
  g_request.depthBits = request.depthBits;
  g_request.stencilBits = request.stencilBits;
  g_request.doubleBuffer = (request.flags & kPfdDoubleBuffer) != 0;
  return true;
}

int describe_pixel_format(void* handle, int format, PixelFormatDescriptor* out) {
  if (format != 1 || !window_of(handle)) return 0;
  PixelFormatDescriptor d{};
  d.size = sizeof d;
  d.version = 1;
  d.flags = kPfdDrawToWindow | kPfdSupportOpenGl | (g_request.doubleBuffer ? kPfdDoubleBuffer : 0u);
  d.pixelType = kPfdTypeRgba;
  d.layerType = kPfdMainPlane;
  if (SDL_GL_GetCurrentWindow() == handle && SDL_GL_GetCurrentContext()) {
    // The buffers the context really has.
    GLint r = 0, g = 0, b = 0, a = 0, depth = 0, stencil = 0;
    glGetIntegerv(GL_RED_BITS, &r);
    glGetIntegerv(GL_GREEN_BITS, &g);
    glGetIntegerv(GL_BLUE_BITS, &b);
    glGetIntegerv(GL_ALPHA_BITS, &a);
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    d.redBits = static_cast<std::uint8_t>(r);
    d.greenBits = static_cast<std::uint8_t>(g);
    d.blueBits = static_cast<std::uint8_t>(b);
    d.alphaBits = static_cast<std::uint8_t>(a);
    d.colorBits = static_cast<std::uint8_t>(r + g + b);
    d.depthBits = static_cast<std::uint8_t>(depth);
    d.stencilBits = static_cast<std::uint8_t>(stencil);
  } else {
    d.colorBits = 24;
    d.depthBits = static_cast<std::uint8_t>(g_request.depthBits);
    d.stencilBits = static_cast<std::uint8_t>(g_request.stencilBits);
  }
  *out = d;
  return 1;
}

void* create_context(void* handle) {
  SDL_Window* w = window_of(handle);
  if (!w) return nullptr;
  // SDL's context settings are process-wide and the host's own: whatever it
  // asked for (a core profile, a debug or no-error context, a shared one),
  // the device's context is made with its own settings, and the host's are
  // put back afterwards. SDL answers the buffer sizes from the current
  // context rather than the request, so those stay as the device set them.
  constexpr SDL_GLattr kContextSettings[] = {SDL_GL_CONTEXT_MAJOR_VERSION, SDL_GL_CONTEXT_MINOR_VERSION,
                                             SDL_GL_CONTEXT_PROFILE_MASK,  SDL_GL_CONTEXT_FLAGS,
                                             SDL_GL_CONTEXT_NO_ERROR,      SDL_GL_SHARE_WITH_CURRENT_CONTEXT};
  int hostSettings[std::size(kContextSettings)] = {};
  for (std::size_t i = 0; i < std::size(kContextSettings); ++i) SDL_GL_GetAttribute(kContextSettings[i], &hostSettings[i]);
  // Any version from 1.1 on with the fixed-function pipeline. Naming the
  // profile also makes SDL choose the buffers below for the context instead
  // of taking the window's visual as it is (which may have no stencil).
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_NO_ERROR, 0);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, g_request.doubleBuffer ? 1 : 0);
  // The nearest format: the requested stencil with the requested depth
  // buffer, else the next smaller one; only then no stencil.
  SDL_GLContext context = nullptr;
  for (int stencil : {g_request.stencilBits, 0}) {
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil);
    for (int depth : {g_request.depthBits, 24, 16, 0}) {
      if (depth > g_request.depthBits || context) continue;
      SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth);
      context = SDL_GL_CreateContext(w);
    }
    if (context) break;
  }
  for (std::size_t i = 0; i < std::size(kContextSettings); ++i) SDL_GL_SetAttribute(kContextSettings[i], hostSettings[i]);
  return context;
}

void delete_context(void* context) {
  if (!context) return;
  if (SDL_GL_GetCurrentContext() == context) SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
  SDL_GL_DeleteContext(context);
}

bool make_current(void* handle, void* context) {
  SDL_Window* w = window_of(handle);
  if (!w) return false;
  return SDL_GL_MakeCurrent(w, context) == 0;
}

void* current_context() { return SDL_GL_GetCurrentContext(); }
void* current_window() { return SDL_GL_GetCurrentWindow(); }

bool swap_buffers(void* handle) {
  SDL_Window* w = window_of(handle);
  if (!w) return false;
  SDL_GL_SwapWindow(w);
  return true;
}

void* get_proc_address(const char* name) { return name && video_ready() ? SDL_GL_GetProcAddress(name) : nullptr; }

bool init_extension_loader() {
  g_loaderReady = false;
  if (!SDL_GL_GetCurrentContext()) {
    std::snprintf(g_loaderError, sizeof g_loaderError, "no current context");
    return false;
  }
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  // GLEW reads the OpenGL extension flags first and only then looks for the
  // current GLX display. A context SDL made over EGL (its offscreen driver,
  // taken when the X11 one cannot start, or Wayland) has no GLX display,
  // but its flags have been read all the same.
  g_loaderReady = result == GLEW_OK || (result == GLEW_ERROR_NO_GLX_DISPLAY && !glXGetCurrentContext());
  if (!g_loaderReady) {
    std::snprintf(g_loaderError, sizeof g_loaderError, "GLEW error %u: %s", result,
                  reinterpret_cast<const char*>(glewGetErrorString(result)));
  }
  return g_loaderReady;
}

const char* extension_loader_error() { return g_loaderReady ? "" : g_loaderError; }

bool has_texture_non_power_of_two() { return g_loaderReady && GLEW_ARB_texture_non_power_of_two; }
bool has_texture_filter_anisotropic() { return g_loaderReady && GLEW_EXT_texture_filter_anisotropic; }

// With a display named, an X server too busy to take the connection for a
// moment must not send the window to SDL's offscreen driver (nothing would
// show): the X11 driver is tried a few times before SDL's own order, unless
// the host (or SDL_VIDEODRIVER) chose a driver.
bool start_video() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display && !SDL_GetHint(SDL_HINT_VIDEODRIVER)) {
    for (int attempt = 1; attempt <= 5; ++attempt) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
      const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
      SDL_ResetHint(SDL_HINT_VIDEODRIVER);
      if (started) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    }
  }
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

void* create_gl_window(const char* title, std::int32_t width, std::int32_t height, bool visible) {
  if (!video_ready() && !start_video()) {
    std::fprintf(stderr, "no display: %s\n", SDL_GetError());
    return nullptr;
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  const Uint32 flags = SDL_WINDOW_OPENGL | (visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
  SDL_Window* w = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
  if (!w) std::fprintf(stderr, "no window: %s\n", SDL_GetError());
  return w;
}

void destroy_gl_window(void* handle) {
  if (SDL_Window* w = window_of(handle)) SDL_DestroyWindow(w);
}

const char* window_error() { return SDL_GetError(); }

bool pump_window_events() {
  SDL_Event e;
  bool open = true;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) open = false;
  }
  return open;
}

}  // namespace platform
