// Renderer host: opens a window, loads libombra.so or liblucet.so by path with
// dlopen, binds the exports by name and drives the engine the way the browser
// does: start, a main Camera of the window's size, clear, a raster drawn, show,
// and optionally the window's pixels saved to a PNG file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/rw.h"
#include "platform/canvas.h"
#include "platform/glwindow.h"
#include "platform/module.h"

namespace {

int on_message(int code, const char* text) {
  std::printf("  [renderer %d] %s\n", code, text);
  return 1;
}

template <class F>
F* bind(const platform::Module& lib, const char* name) {
  F* p = lib.bind<F>(name);
  if (!p) {
    std::fprintf(stderr, "rw-host: the library has no export %s\n", name);
    std::exit(2);
  }
  return p;
}
#define BIND(name) bind<decltype(::name)>(lib, #name)

struct Options {
  const char* library = nullptr;
  const char* png = nullptr;
  int width = 320;
  int height = 240;
  int frames = 1;
};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--png" && hasValue) {
      o->png = argv[++i];
    } else if ((a == "--width" || a == "--height" || a == "--frames") && hasValue) {
      const int v = std::atoi(argv[++i]);
      if (v <= 0 || v > 8192) return false;
      (a == "--width" ? o->width : a == "--height" ? o->height : o->frames) = v;
    } else if (!o->library && a[0] != '-') {
      o->library = argv[i];
    } else {
      return false;
    }
  }
  return o->library != nullptr;
}

// The engine's Image holds R, G, B, A; the PNG writer takes B, G, R, A.
bool save_png(const char* path, const std::uint8_t* rgba, int width, int height, int stride) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* from = rgba + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint8_t* to = bgra.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    for (int x = 0; x < width; ++x, from += 4, to += 4) {
      to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = from[3];
    }
  }
  return platform::write_png(path, bgra.data(), width, height, width * 4);
}

// A 64 x 64 picture of four opaque quadrants: red, green / blue, white.
void fill_picture(std::uint8_t* pixels, int stride) {
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = pixels + y * stride + x * 4;
      const bool right = x >= 32, bottom = y >= 32;
      p[0] = static_cast<std::uint8_t>(!bottom && !right ? 255 : bottom && right ? 255 : 0);
      p[1] = static_cast<std::uint8_t>(!bottom && right ? 255 : bottom && right ? 255 : 0);
      p[2] = static_cast<std::uint8_t>(bottom ? 255 : 0);
      p[3] = 255;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, &opt)) {
    std::fprintf(stderr,
                 "usage: rw-host <path to libombra.so or liblucet.so> [--png file] [--width n] [--height n] "
                 "[--frames n]\n");
    return 2;
  }
  void* window = platform::create_gl_window("rw-host", opt.width, opt.height, true);
  if (!window) std::printf("no window (%s): the renderer gets none\n", platform::window_error());

  platform::Module lib;
  if (!lib.open(opt.library)) {
    std::fprintf(stderr, "rw-host: %s\n", lib.error().c_str());
    return 1;
  }
  std::printf("loaded %s\n", opt.library);

  auto init = BIND(rw_init);
  auto engineInit = BIND(rw_engine_init);
  auto engineOpen = BIND(rw_engine_open);
  auto engineStart = BIND(rw_engine_start);
  auto term = BIND(rw_term);
  auto error = BIND(rw_error);
  auto target = BIND(rw_target);
  auto caps = BIND(rw_engine_get_texture_caps);
  auto maxTexture = BIND(rw_engine_get_max_texture_size);
  auto texMemory = BIND(rw_engine_get_texture_memory_size);
  auto arenaStats = BIND(rw_engine_get_arena_stats);
  const auto* optimus = static_cast<const std::int32_t*>(lib.symbol("NvOptimusEnablement"));

  std::printf("rw_target = %d, NvOptimusEnablement = %d\n", target(), optimus ? *optimus : -1);
  std::printf("rw_init(0, 70) = %d\n", init(0, 70));
  std::printf("rw_engine_init = %d\n", engineInit(nullptr, on_message, 1));
  std::printf("rw_engine_open = %d\n", engineOpen(window));
  int out = -1;
  const int started = engineStart(0, &out);
  std::printf("rw_engine_start = %d (out = %d)\n", started, out);
  if (!started) std::printf("rw_error = 0x%08X\n", static_cast<unsigned>(error()));
  int size = 0, used = 0;
  arenaStats(&size, &used);
  std::printf("texture caps = %d, max texture size = %d, texture memory = %d\n", caps(), maxTexture(), texMemory());
  std::printf("resource arena = %d bytes, %d used\n", size, used);

  bool drew = false, saved = false;
  if (started) {
    RwCamera* camera = BIND(rw_camera_create)(1);
    RwFrame* frame = BIND(rw_frame_create)();
    RwRaster* raster = BIND(rw_raster_create)(opt.width, opt.height, 0, 2);
    RwRaster* zRaster = BIND(rw_raster_create)(opt.width, opt.height, 0, 1);
    RwImage* picture = BIND(rw_image_create)(64, 64, 32);
    BIND(rw_image_allocate_pixels)(picture);
    fill_picture(BIND(rw_image_get_pixels)(picture), BIND(rw_image_get_stride)(picture));
    RwRaster* texture = BIND(rw_raster_create_from_image)(picture, 4);
    if (camera && raster && zRaster && texture) {
      BIND(rw_camera_set_frame)(camera, frame);
      BIND(rw_camera_set_raster)(camera, raster);
      BIND(rw_camera_set_z_raster)(camera, zRaster);
      std::uint8_t background[4] = {40, 60, 90, 255};
      for (int i = 0; i < opt.frames; ++i) {
        BIND(rw_camera_clear)(camera, background, 3);
        if (BIND(rw_camera_begin_update)(camera)) {
          BIND(rw_raster_push_context)(raster);
          drew = BIND(rw_raster_render)(texture, 32, 24) != nullptr;
          BIND(rw_raster_pop_context)();
          BIND(rw_camera_end_update)(camera);
        }
        if (opt.png && i == opt.frames - 1) {
          // The frame as drawn, read back from the window before it is shown.
          RwImage* shot = BIND(rw_image_create)(opt.width, opt.height, 32);
          BIND(rw_image_allocate_pixels)(shot);
          if (BIND(rw_image_set_from_raster)(shot, raster)) {
            saved = save_png(opt.png, BIND(rw_image_get_pixels)(shot), opt.width, opt.height,
                              BIND(rw_image_get_stride)(shot));
          }
          BIND(rw_image_destroy)(shot);
          std::printf("%s %s\n", saved ? "saved" : "could not save", opt.png);
        }
        BIND(rw_camera_show_raster)(camera, window, 0);
        if (!platform::pump_window_events()) break;
      }
      std::printf("drew a raster: %s\n", drew ? "yes" : "no");
    } else {
      std::printf("this device makes no rasters: nothing drawn\n");
    }
    if (texture) BIND(rw_raster_destroy)(texture);
    BIND(rw_image_destroy)(picture);
    if (camera) BIND(rw_camera_destroy)(camera);
    if (raster) BIND(rw_raster_destroy)(raster);
    if (zRaster) BIND(rw_raster_destroy)(zRaster);
    if (frame) BIND(rw_frame_destroy)(frame);
  }
  term();
  std::printf("rw_term done\n");
  lib.close();
  platform::destroy_gl_window(window);
  if (!started) return 1;
  return opt.png && !saved ? 1 : 0;
}
