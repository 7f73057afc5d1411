// What the OpenGL device expects of the windowing system: display-mode lists
// and switching, pixel formats, rendering contexts, buffer swaps, client
// rectangles and extension lookup. The window handle is the host's SDL window
// (created with OpenGL support); everything here runs on the render thread.
#pragma once

#include <cstdint>

namespace platform {

// One display mode as the device records it (width, height and bits per pixel
// as a 32-bit desktop reports them: 32 for 8-8-8 formats stored in 4 bytes).
struct DisplayMode {
  std::int32_t width;
  std::int32_t height;
  std::int32_t bitsPerPixel;
  std::int32_t refreshRate;
};

inline constexpr int kCurrentDisplaySettings = -1;

// Mode `index` of the main display (0, 1, ...) or the desktop mode
// (kCurrentDisplaySettings); false past the end of the list.
bool enum_display_settings(int index, DisplayMode* out);

// Replaces the display's mode list (for tests); modes == nullptr restores the
// real one. The desktop mode is given separately, as the display reports it.
void set_display_modes_for_test(const DisplayMode* modes, int count, const DisplayMode* desktop);

enum DisplayChange : std::int32_t {
  kDisplayChangeSuccessful = 0,
  kDisplayChangeFailed = -1,
  kDisplayChangeBadMode = -2,
};

// Whether the display could switch to the mode (the test probe): successful
// only for a mode of the display's list.
DisplayChange test_display_mode(const DisplayMode& mode);

// Switches the display to the mode with the window covering it, on top
// (a full-screen popup); leave_full_screen restores the desktop.
DisplayChange enter_full_screen(void* window, const DisplayMode& mode);
void leave_full_screen(void* window);

// Whether the handle is one of this process's live windows; a handle that is
// not is never dereferenced.
bool is_window(void* window);

// Size of the window's client area in drawable pixels (0 x 0 for no window).
void client_size(void* window, std::int32_t* width, std::int32_t* height);

// The fields of a pixel-format description the device reads and writes
// (the 40-byte request record with its field order).
struct PixelFormatDescriptor {
  std::uint16_t size;
  std::uint16_t version;
  std::uint32_t flags;
  std::uint8_t pixelType;
  std::uint8_t colorBits;
  std::uint8_t redBits, redShift, greenBits, greenShift, blueBits, blueShift, alphaBits, alphaShift;
  std::uint8_t accumBits, accumRedBits, accumGreenBits, accumBlueBits, accumAlphaBits;
  std::uint8_t depthBits;
  std::uint8_t stencilBits;
  std::uint8_t auxBuffers;
  std::uint8_t layerType;
  std::uint8_t reserved;
  std::uint32_t layerMask;
  std::uint32_t visibleMask;
  std::uint32_t damageMask;
};
static_assert(sizeof(PixelFormatDescriptor) == 40);

enum PixelFormatFlags : std::uint32_t {
  kPfdDoubleBuffer = 0x01,
  kPfdDrawToWindow = 0x04,
  kPfdSupportOpenGl = 0x20,
};
inline constexpr std::uint8_t kPfdTypeRgba = 0;
inline constexpr std::uint8_t kPfdMainPlane = 0;

// The format nearest the request (1-based; 0 when none fits). The window's
// format is fixed by the first context made on it.
int choose_pixel_format(void* window, const PixelFormatDescriptor& request);
bool set_pixel_format(void* window, int format, const PixelFormatDescriptor& request);
// Describes a format; after a context exists on the window, the depth and
// stencil sizes are the real ones of its buffers.
int describe_pixel_format(void* window, int format, PixelFormatDescriptor* out);

// Rendering contexts on the window (null on failure), made with the settings
// the device needs (a compatibility profile, the requested buffers) whatever
// the host asked SDL for; the host's context settings are kept.
void* create_context(void* window);
void delete_context(void* context);
bool make_current(void* window, void* context);
void* current_context();
void* current_window();
bool swap_buffers(void* window);

// Entry points of the current context (extensions included), or null.
void* get_proc_address(const char* name);

// The extension loader for the current context, started once the device is
// running; false when it fails, with the reason in extension_loader_error().
bool init_extension_loader();
const char* extension_loader_error();
// The two extension flags the device reads from the loader (false before init).
bool has_texture_non_power_of_two();
bool has_texture_filter_anisotropic();

// A window with OpenGL support for hosts, tools and tests (the video
// subsystem is started on the first call). Null with a message when no
// display can be opened.
void* create_gl_window(const char* title, std::int32_t width, std::int32_t height, bool visible);
void destroy_gl_window(void* window);
// The last error of the windowing system, for messages.
const char* window_error();
// Handles pending window events; false once the user asked to close.
bool pump_window_events();

}  // namespace platform
