// What makes this library `ombra`: the OpenGL device, its subsystem name, its
// answers to the library-level queries, and the shadow exports that do nothing here.
#include "engine/engine.h"
#include "opengl/gl_device.h"

namespace rw {

namespace {
// How an attenuated Light falls off over its radius on this device.
void radius_attenuation(float r, float attenuation[3]) {
  attenuation[0] = 1.0f;
  attenuation[1] = r / 10.0f;
  attenuation[2] = 20.0f / (r * r);
}
}  // namespace

const Backend& backend() {
  static constexpr Backend kBackend = {
      .subsystemName = "OPENGL",
      .system = gl::system,
      .target = 1,
      .initMessage = "+ Render System: OPENGL",
      .textureMemorySize = nullptr,  // the queries answer -1
      .afterStart = gl::after_start,  // any-size textures when the driver has them
      .afterCameraBeginUpdate = gl::after_camera_begin_update,  // anisotropic filtering on the bound texture
      .resizesCameras = true,
      .rasterCreateFlagsKept = ~0x0F00,  // the device chooses the pixel format
      .meshIndexSize = 4,
      .lightRadiusAttenuation = radius_attenuation,
      .immediate = &gl::kImmediateForms,
      .pipelines = gl::kPipelines,
      .numPipelines = gl::kNumPipelines,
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
