// The OpenGL device: the DeviceRequest handler (open, modes, start with pixel
// format, context, extensions and initial state, stop, close), the Standards
// table, the four camera slots and the queries the raster and state files use.
#include "opengl/gl_device.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>

#include "engine/error.h"
#include "platform/fpu.h"
#include "scene/frame.h"
#include "scene/math.h"

namespace rw::gl {

// The one instance of the device's module data, shared with the raster and render-state files;
// being value-initialised, every pointer starts null and every count zero until Register and Open
// fill it.
DeviceData g_gl{};

namespace {

// Reports success for the front-to-back hint and ignores all three arguments.
int hint_front_to_back(void*, void*, std::int32_t) { return 1; }

// Guards each use of the mode table, so a currentMode of -1 (set by Close) or outside the table
// counts as windowed and no full-screen call is made.
bool current_mode_full_screen() {
  return g_gl.modes && g_gl.currentMode >= 0 && g_gl.currentMode < g_gl.numModes &&
         g_gl.modes[g_gl.currentMode].fullScreen;
}

void set_single_precision() { platform::fpu_set_precision(platform::kFpuPrecisionSingle); }

// Rebuilt on each start because the entry points belong to the context just made; a driver with
// neither compiled-array extension leaves the lock entries null, and one without multitexture
// keeps a single texture unit.
void detect_extensions() {
  g_gl.ext = ExtensionTable{};
  g_gl.ext.textureUnits = 1;
  if (has_extension("GL_EXT_compiled_vertex_array")) {
    g_gl.ext.lockArrays = platform::get_proc_address("glLockArraysEXT");
    g_gl.ext.unlockArrays = platform::get_proc_address("glUnlockArraysEXT");
  } else if (has_extension("GL_SGI_compiled_vertex_array")) {
    g_gl.ext.lockArrays = platform::get_proc_address("glLockArraysSGI");
    g_gl.ext.unlockArrays = platform::get_proc_address("glUnlockArraysSGI");
  }
  if (has_extension("GL_NV_vertex_array_range")) {
    // The vertex heap these entries serve is not built by this device, so
    // they are dropped again as when setting it up fails.
    ExtensionTable& e = g_gl.ext;
    e.flushVertexArrayRange = e.vertexArrayRange = e.allocateMemory = e.freeMemory = nullptr;
    e.genFences = e.deleteFences = e.setFence = e.finishFence = e.testFence = nullptr;
  }
  if (has_extension("GL_ARB_multitexture")) {
    g_gl.ext.activeTexture = platform::get_proc_address("glActiveTextureARB");
    g_gl.ext.clientActiveTexture = platform::get_proc_address("glClientActiveTextureARB");
    GLint units = 1;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    g_gl.ext.textureUnits = units;
  }
}

// Whether the context can run this device: OpenGL 1.1 or later with the
// fixed-function pipeline (a core or forward-compatible context refuses it).
bool context_serves_the_device(const char** version) {
  const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  *version = text ? text : "none";
  int major = 0, minor = 0;
  // The version is parsed as major.minor: "1.5 Mesa" passes, while "1.0", text not starting with
  // two numbers, or no text at all fail, the last leaving "none" for the refusal message.
  if (!text || std::sscanf(text, "%d.%d", &major, &minor) != 2 || major < 1 || (major == 1 && minor < 1)) return false;
  // Up to eight pending errors are drained so the check below sees only what the two matrix calls
  // raise; a context without the fixed-function pipeline reports an error for them.
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  return glGetError() == GL_NO_ERROR;
}

// Puts the new context into the state the render-state cache assumes, then resets that cache last
// so both agree.
void set_initial_state() {
  static const GLfloat kBlack[4] = {0, 0, 0, 1};
  glClearColor(0, 0, 0, 1);
  g_gl.lastClearColour = 0xFF000000u;  // R, G, B, A bytes of (0, 0, 0, 255)
  // Read back rather than set, so camera_begin_update compares each camera's fog distances with
  // what this context really holds and sends them only on a change.
  glGetFloatv(GL_FOG_START, &g_gl.lastFogStart);
  glGetFloatv(GL_FOG_END, &g_gl.lastFogEnd);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_BLEND);
  glAlphaFunc(GL_NOTEQUAL, 0);
  glDisable(GL_ALPHA_TEST);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, kBlack);
  for (GLenum light = GL_LIGHT0; light <= GL_LIGHT7; ++light) {
    glLightfv(light, GL_AMBIENT, kBlack);
    glLightfv(light, GL_DIFFUSE, kBlack);
    glLightfv(light, GL_SPECULAR, kBlack);
    glDisable(light);
  }
  glMaterialfv(GL_FRONT, GL_AMBIENT, kBlack);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, kBlack);
  glMaterialfv(GL_FRONT, GL_SPECULAR, kBlack);
  glDisable(GL_LIGHTING);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  render_states_reset();
}

// Returns 1 on success and 0 on any failure; every failure after entering full screen leaves it
// again, and a refused context is deleted so no stale handle stays in g_gl.
int start() {
  if (current_mode_full_screen()) {
    const platform::DisplayMode& mode = g_gl.modes[g_gl.currentMode].mode;
    // The mode is tested before switching, so an unusable mode fails the start without touching
    // the display.
    if (platform::test_display_mode(mode) != platform::kDisplayChangeSuccessful) return 0;
    platform::enter_full_screen(g_gl.window, mode);
  }
  platform::PixelFormatDescriptor& pfd = g_gl.pixelFormat;
  pfd = platform::PixelFormatDescriptor{};
  pfd.size = 40;
  pfd.version = 1;
  pfd.flags = platform::kPfdDrawToWindow | platform::kPfdSupportOpenGl | platform::kPfdDoubleBuffer;
  pfd.pixelType = platform::kPfdTypeRgba;
  pfd.colorBits = 16;
  pfd.depthBits = 32;
  // A stencil buffer beside the depth buffer, as a 32-bit depth request
  // brings on the usual drivers; without one every stencil state is dead.
  pfd.stencilBits = 8;
  pfd.layerType = platform::kPfdMainPlane;
  const int format = platform::choose_pixel_format(g_gl.window, pfd);
  // A chosen format of 0 means no match; setting a matched format can still fail, and either case
  // ends the start.
  if (format == 0 || !platform::set_pixel_format(g_gl.window, format, pfd)) {
    if (current_mode_full_screen()) platform::leave_full_screen(g_gl.window);
    return 0;
  }
  g_gl.maxLights = -1;  // asked of each new context when first needed
  g_gl.context = platform::create_context(g_gl.window);
  const char* refusal = nullptr;
  const char* version = "none";
  if (!g_gl.context) {
    refusal = platform::window_error();
  } else if (!platform::make_current(g_gl.window, g_gl.context)) {
    refusal = platform::window_error();
  } else if (!context_serves_the_device(&version)) {
    refusal = "no fixed-function pipeline";
  }
  if (refusal) {
    // Without a usable context every later call would go nowhere or fail: refuse the start.
    message("  The OpenGL context cannot serve the device (version %s): %s.", version, refusal);
    platform::delete_context(g_gl.context);
    g_gl.context = nullptr;
    if (current_mode_full_screen()) platform::leave_full_screen(g_gl.window);
    return 0;
  }
  // Described once the context exists, so depth and stencil sizes are the real ones.
  platform::describe_pixel_format(g_gl.window, format, &pfd);
  // Cleared before detect_extensions so has_extension fetches this context's extension string, not
  // the one of a context deleted earlier.
  g_gl.extensions = nullptr;
  detect_extensions();
  set_initial_state();
  return 1;
}

// Undoes start: FPU word, extension entries, context, then every cached pointer that referred to
// the old context's objects; always returns 1.
int stop() {
  platform::fpu_set_control_word(g_gl.savedControlWord);
  g_gl.ext = ExtensionTable{};
  g_gl.ext.textureUnits = 1;
  platform::delete_context(g_gl.context);
  g_gl.context = nullptr;
  g_gl.extensions = nullptr;
  g_gl.currentCamera = nullptr;
  g_gl.rasterContext = nullptr;
  // The bound texture belonged to the deleted context, so the cache must not claim it is still
  // bound after the next start.
  g_gl.states.textureRaster = nullptr;
  if (current_mode_full_screen()) platform::leave_full_screen(g_gl.window);
  return 1;
}

// Column-major matrices for glMultMatrixf.
void load_projection(const Camera* c, bool flipped) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Used for camera textures: scaling y by -1 draws the image upside down, and since that mirrors
  // the winding, the front face turns clockwise so the same faces stay culled.
  if (flipped) {
    glScalef(1, -1, 1);
    glFrontFace(GL_CW);
  } else {
    glFrontFace(GL_CCW);
  }
  const float wx = c->viewWindow.x, wy = c->viewWindow.y;
  const float ox = c->viewOffset.x, oy = c->viewOffset.y;
  const float n = c->nearPlane, f = c->farPlane;
  if (c->projection == kParallel) {
    GLfloat m[16] = {};
    // Parallel views map the view window's half-sizes to ±1: with wx 0.5, x 0.5 lands on 1; m[8]
    // and m[9] shift x and y by the view offset scaled by eye z.
    m[0] = 1 / wx;
    m[5] = 1 / wy;
    m[8] = -ox / wx;
    m[9] = -oy / wy;
    // Maps eye z from -n to -f onto -1 to 1: with n 1 and f 11, z -1 gives -1 and z -11 gives 1.
    m[10] = -2 / (f - n);
    m[14] = -(f + n) / (f - n);
    m[15] = 1;
    glMultMatrixf(m);
  } else {
    // The view window at unit distance, shifted by the offset, scaled to the near plane: wx 0.5,
    // ox 0 and n 2 give left -1 and right 1.
    glFrustum(-ox * n - wx * n, -ox * n + wx * n, -oy * n - wy * n, -oy * n + wy * n, n, f);
  }
}

void load_model_view(const Camera* c) {
  // Bumped on every load so code that caches against the model view can tell it changed.
  ++g_gl.viewEpoch;
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  Matrix world{};
  matrix_set_identity(&world);
  // A camera without a frame sits at the origin with identity axes.
  if (c->object.frame) world = *frame_get_ltm(c->object.frame);
  Matrix inverse{};
  matrix_invert(&inverse, &world);
  // Only the rotation of the inverse is used; the translation is applied separately below.
  const V3d cols[3] = {inverse.right, inverse.up, inverse.at};
  GLfloat m[16] = {};
  for (int k = 0; k < 3; ++k) {
    // The engine's cameras look along +z with x to the left; OpenGL's eye
    // space looks along -z with x to the right.
    m[4 * k + 0] = -cols[k].x;
    m[4 * k + 1] = cols[k].y;
    m[4 * k + 2] = -cols[k].z;
  }
  m[15] = 1;
  glMultMatrixf(m);
  // The eye is the frame position moved by the view offset along right and up; glTranslatef
  // post-multiplies, so vertices are moved by -eye before being rotated.
  const V3d eye = add(sub(world.pos, scale(world.right, c->viewOffset.x)), scale(world.up, c->viewOffset.y));
  glTranslatef(-eye.x, -eye.y, -eye.z);
}

// b is the camera; without a raster it fails with 0, otherwise precision, current camera and
// context are set before viewport, projection, model view and fog.
int camera_begin_update(void*, void* b, std::int32_t) {
  auto* c = static_cast<Camera*>(b);
  Raster* r = c->raster;
  if (!r) return 0;
  set_single_precision();
  g_gl.currentCamera = c;
  make_current();
  // OpenGL's viewport origin is bottom-left: a raster 16 high at yOffset 20 in a window of height
  // H gets y = H - 36.
  glViewport(r->xOffset, window_height() - r->yOffset - r->height, r->width, r->height);
  // Only a camera-texture raster is drawn flipped, so the copy in camera_end_update comes out
  // upright.
  load_projection(c, raster_type(r) == kRasterCameraTexture);
  load_model_view(c);
  if (c->fogPlane != g_gl.lastFogStart) {
    glFogf(GL_FOG_START, c->fogPlane);
    g_gl.lastFogStart = c->fogPlane;
  }
  if (c->farPlane != g_gl.lastFogEnd) {
    glFogf(GL_FOG_END, c->farPlane);
    g_gl.lastFogEnd = c->farPlane;
  }
  return 1;
}

// For a camera texture, copies the window into its texture; for any camera, clears the current
// camera and returns 1.
int camera_end_update(void*, void* b, std::int32_t) {
  auto* c = static_cast<Camera*>(b);
  Raster* r = c->raster;
  if (r && raster_type(r) == kRasterCameraTexture) {
    make_current();
    glReadBuffer(GL_BACK);
    glBindTexture(GL_TEXTURE_2D, ext(r->parent)->texture);
    // Reads the window's top-left r->width by r->height block; rows go into the texture bottom-up,
    // and since the flipped projection put the view's top at the block's bottom, texture row 0
    // holds the view's top.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, window_height() - r->height, r->width, r->height);
    // The cache still names the raster it bound last; rebind it.
    if (Raster* bound = g_gl.states.textureRaster) glBindTexture(GL_TEXTURE_2D, ext(bound->parent)->texture);
  }
  g_gl.currentCamera = nullptr;
  return 1;
}

// a is the camera, b four colour bytes R, G, B, A, flags picks image, depth and stencil; the
// camera is current only for the clear, and the previous one is restored so a clear inside another
// camera's update leaves it intact.
int camera_clear(void* a, void* b, std::int32_t flags) {
  auto* c = static_cast<Camera*>(a);
  Raster* r = c->raster;
  if (!r) return 0;
  Camera* previous = g_gl.currentCamera;
  g_gl.currentCamera = c;
  make_current();
  if (flags & kClearImage) {
    std::uint32_t colour = 0;
    std::memcpy(&colour, b, 4);
    // The four bytes are compared as one word with the last clear colour, so glClearColor runs
    // only on a change; {200, 0, 0, 255} becomes 0.784, 0, 0, 1.
    if (colour != g_gl.lastClearColour) {
      const auto* rgba = static_cast<const std::uint8_t*>(b);
      glClearColor(rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f);
      g_gl.lastClearColour = colour;
    }
  }
  GLbitfield mask = 0;
  if (flags & kClearImage) mask |= GL_COLOR_BUFFER_BIT;
  if (flags & kClearZ) mask |= GL_DEPTH_BUFFER_BIT;
  if (flags & kClearStencil) mask |= GL_STENCIL_BUFFER_BIT;
  const Raster* top = r->parent;
  // A raster covering its whole parent clears without scissoring; any differing size or offset
  // limits the clear to its rectangle, with y flipped as for the viewport.
  const bool scissor = r->width != top->width || r->height != top->height || r->xOffset != top->xOffset ||
                       r->yOffset != top->yOffset;
  if (scissor) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(r->xOffset, window_height() - r->height - r->yOffset, r->width, r->height);
  }
  // The stencil test is turned off during a stencil clear and back on after, so OpenGL ends in the
  // state the cache records.
  const bool stencilOff = g_gl.states.stencilEnable && (flags & kClearStencil);
  if (stencilOff) glDisable(GL_STENCIL_TEST);
  // glClear honours the depth write mask, so with z-writes off the mask is opened for the clear
  // and closed again to match the cache.
  if (!g_gl.states.zWrite && (flags & kClearZ)) {
    glDepthMask(GL_TRUE);
    glClear(mask);
    glDepthMask(GL_FALSE);
  } else {
    glClear(mask);
  }
  if (stencilOff) glEnable(GL_STENCIL_TEST);
  if (scissor) glDisable(GL_SCISSOR_TEST);
  g_gl.currentCamera = previous;
  return 1;
}

int raster_show_raster(void*, void*, std::int32_t) { return platform::swap_buffers(g_gl.window) ? 1 : 0; }


}  // namespace

// True only if name is a whole entry of the current context's extension list; empty names and
// names containing a space are rejected, as they could match across entries.
bool has_extension(const char* name) {
  if (!name || !*name || std::strchr(name, ' ')) return false;
  // Fetched once per context and kept until start or stop clears the pointer.
  if (!g_gl.extensions) {
    make_current();
    g_gl.extensions = const_cast<char*>(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
    if (!g_gl.extensions) return false;
  }
  const std::size_t length = std::strlen(name);
  // strstr finds substrings, so each hit is checked for word boundaries: seeking "GL_EXT_texture"
  // in "GL_EXT_texture3D GL_EXT_texture", the first hit fails on '3', the search resumes length
  // bytes on, and the second hit matches.
  for (const char* p = g_gl.extensions; (p = std::strstr(p, name)) != nullptr; p += length) {
    const bool starts = p == g_gl.extensions || p[-1] == ' ';
    const bool ends = p[length] == ' ' || p[length] == '\0';
    if (starts && ends) return true;
  }
  return false;
}

std::int32_t max_texture_size() {
  // Zero means not yet asked; without a context the query is skipped and 0 returned.
  if (g_gl.maxTextureSize == 0 && g_gl.context) {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    g_gl.maxTextureSize = size;
  }
  return g_gl.maxTextureSize;
}

std::int32_t max_lights() {
  // Negative means not yet asked, and each start resets it to -1; without a context -1 is
  // returned.
  if (g_gl.maxLights < 0 && g_gl.context) {
    GLint lights = 0;
    glGetIntegerv(GL_MAX_LIGHTS, &lights);
    g_gl.maxLights = lights;
  }
  return g_gl.maxLights;
}

// Holds the sizes described after the context was made, which can differ from the 32 depth bits
// requested.
std::int32_t depth_bits() { return g_gl.pixelFormat.depthBits; }

// Reports 0 until the engine has started, whatever the descriptor holds.
std::int32_t stencil_bits() { return g_engine->engineState == kStateStarted ? g_gl.pixelFormat.stencilBits : 0; }

void make_current() {
  if (platform::current_window() == g_gl.window && platform::current_context() == g_gl.context) return;
  platform::make_current(g_gl.window, g_gl.context);
}

// The client height turns the engine's top-down raster offsets into OpenGL's bottom-up
// coordinates.
std::int32_t window_height() {
  std::int32_t w = 0, h = 0;
  platform::client_size(g_gl.window, &w, &h);
  return h;
}

// C++ designated initializers must follow the member order of StandardSlots, so a new slot goes
// where its member is declared; members not named stay null.
constexpr StandardSlots kSlots = {
    .cameraBeginUpdate = camera_begin_update,
    .rgbToPixel = rgb_to_pixel,
    .pixelToRgb = pixel_to_rgb,
    .rasterCreate = raster_create,
    .rasterDestroy = raster_destroy,
    .imageGetRaster = image_get_raster,
    .rasterSetImage = raster_set_image,
    .textureSetRaster = texture_set_raster,
    .imageFindRasterFormat = image_find_raster_format,
    .cameraEndUpdate = camera_end_update,
    .setRasterContext = set_raster_context,
    .rasterSubRaster = raster_sub_raster,
    .rasterClearRect = raster_clear_rect,
    .rasterClear = raster_clear,
    .rasterLock = raster_lock,
    .rasterUnlock = raster_unlock,
    .rasterRender = raster_render,
    .rasterRenderScaled = raster_render_scaled,
    .rasterRenderFast = raster_render_fast,
    .rasterShowRaster = raster_show_raster,
    .cameraClear = camera_clear,
    .hintRenderFrontToBack = hint_front_to_back,
    .rasterLockPalette = raster_lock_palette,
    .rasterUnlockPalette = raster_unlock_palette,
    // Native texture streams come with the texture streams.
    .rasterGetMipLevels = raster_get_mip_levels,
};

// Returns 1 for a handled request and 0 for a failed or unknown one; Start, Stop and the queries
// rely on what Register and Open left in g_gl.
int system(std::int32_t request, void* out, void* inOut, std::int32_t n) {
  switch (static_cast<DeviceRequest>(request)) {
    case DeviceRequest::Open:
      // inOut points to the window handle; a null inOut leaves the window null.
      g_gl.window = inOut ? *static_cast<void**>(inOut) : nullptr;
      if (!build_mode_table(g_gl.memory)) return 0;
      g_gl.ext = ExtensionTable{};
      g_gl.ext.textureUnits = 1;
      return 1;
    case DeviceRequest::Close:
      // With -1, current_mode_full_screen answers false once the mode table is freed.
      g_gl.currentMode = -1;
      free_mode_table(g_gl.memory);
      g_gl.device = nullptr;
      return 1;
    case DeviceRequest::Start:
      return start();
    case DeviceRequest::Stop:
      return stop();
    case DeviceRequest::Register: {
      auto* device = static_cast<Device*>(out);
      // Zeroed first so each entry not set here is null; the memory functions from inOut are kept
      // for the mode table built at Open.
      std::memset(device, 0, sizeof *device);
      device->gamma = 1.0f;
      device->system = system;
      device->zBufferNear = 0.0f;
      device->zBufferFar = -65535.0f;
      device->renderStateSet = render_state_set;
      device->renderStateGet = render_state_get;
      g_gl.device = device;
      g_gl.memory = static_cast<const MemoryFunctions*>(inOut);
      im2d_register(device);
      return register_raster_extension() ? 1 : 0;
    }
    case DeviceRequest::GetNumModes:
      *static_cast<std::int32_t*>(out) = g_gl.numModes;
      return 1;
    case DeviceRequest::GetModeInfo: {
      // Out-of-range numbers, negative ones included, fail with 0 instead of reading past the
      // table.
      if (n < 0 || n >= g_gl.numModes) return 0;
      const ModeEntry& e = g_gl.modes[n];
      *static_cast<VideoModeInfo*>(out) =
          VideoModeInfo{e.mode.width, e.mode.height, e.mode.bitsPerPixel, e.fullScreen ? kVideoModeExclusive : 0};
      return 1;
    }
    case DeviceRequest::UseMode:
      if (n < 0 || n >= g_gl.numModes) return 0;
      g_gl.currentMode = n;
      return 1;
    case DeviceRequest::Focus:
    case DeviceRequest::InitPipeline:
      return 1;
    case DeviceRequest::GetMode:
      *static_cast<std::int32_t*>(out) = g_gl.currentMode;
      return 1;
    case DeviceRequest::Standards:
      fill_standard_slots(static_cast<StandardFunction*>(out), n, kSlots);
      return 1;
    case DeviceRequest::FinalizeStart:
      // Saved before switching to single precision, so stop can restore the caller's FPU settings.
      g_gl.savedControlWord = platform::fpu_control_word();
      set_single_precision();
      // The engine's own matrix and transform routines are already the fast ones.
      install_math_routines({});
      return 0;
    case DeviceRequest::GetMaxTextureSize:
      *static_cast<std::int32_t*>(out) = max_texture_size();
      return 1;
    default:
      return 0;
  }
}

// Runs after a successful start: the extension loader on the running context.
int after_start() {
  // The loader works on the current context, hence make_current first; a failure gives a message
  // and 0.
  make_current();
  if (!platform::init_extension_loader()) {
    message("  The OpenGL extension loader failed: %s.", platform::extension_loader_error());
    return 0;
  }
  // Non-power-of-two support adds the any-size texture capability; otherwise no extra caps.
  return platform::has_texture_non_power_of_two() ? kTexCapsAnySize : 0;
}

void after_camera_begin_update() {
  // Acts on the texture bound at the time: half the driver's maximum, so 16 gives 8; a reported
  // maximum of 0 changes nothing.
  if (!platform::has_texture_filter_anisotropic()) return;
  GLfloat most = 0;
  glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
  if (most > 0) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, most / 2);
}

}  // namespace rw::gl
