// What makes this library `ombra`: the OpenGL device, its subsystem name, its
// answers to the library-level queries, and the shadow exports that do nothing here.
#include "engine/engine.h"
#include "opengl/gl_device.h"

namespace rw {

const Backend& backend() {
  static const Backend kBackend = {
      "OPENGL",                       // subsystem name in fatal messages
      gl::system,                     // DeviceRequest handler
      1,                              // rw_target
      "+ Render System: OPENGL",      // announced at rw_engine_init
      nullptr,                        // texture-memory queries answer -1
      gl::after_start,                // any-size textures when the driver has them
      gl::after_camera_begin_update,  // anisotropic filtering on the bound texture
      true,                           // rw_camera_resize sizes the rasters
      ~0x0F00,                        // rw_raster_create drops the pixel format
  };
  return kBackend;
}

}  // namespace rw

RW_EXPORT void rw_shadow_init(void) {}
RW_EXPORT void rw_shadow_term(void) {}
RW_EXPORT void rw_shadow_add_clump(void) {}
RW_EXPORT void rw_shadow_remove_clump(void) {}
RW_EXPORT void rw_shadow_update(void) {}
RW_EXPORT void rw_shadow_recalc(void) {}
RW_EXPORT void rw_shadow_render(void) {}
