// libombra loaded as the host loads it, started on a window of its own with a
// main Camera of the window's size, for the length of a benchmark run.
#pragma once

#include "engine/rw.h"
#include "platform/glwindow.h"
#include "testing/rw_bind.h"

namespace rwbench {

struct OmbraWindow {
  rwtest::LoadedLibrary lib{RW_OMBRA_LIBRARY};
  void* window;
  RwCamera* camera = nullptr;
  OmbraWindow(const char* title, int width, int height)
      : window(platform::create_gl_window(title, width, height, false)) {
    if (!window) return;
    RW_BIND(lib, rw_engine_init)(nullptr, nullptr, 1);
    RW_BIND(lib, rw_engine_open)(window);
    RW_BIND(lib, rw_engine_start)(0, nullptr);
    camera = RW_BIND(lib, rw_camera_create)(1);
    RW_BIND(lib, rw_camera_set_frame)(camera, RW_BIND(lib, rw_frame_create)());
    RW_BIND(lib, rw_camera_set_raster)(camera, RW_BIND(lib, rw_raster_create)(width, height, 0, 2));
    RW_BIND(lib, rw_camera_set_z_raster)(camera, RW_BIND(lib, rw_raster_create)(width, height, 0, 1));
  }
};

}  // namespace rwbench
