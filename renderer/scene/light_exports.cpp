// The rw_light_ exports: the alternative types with their attenuation, the
// back end's radius falloff and its list of local Lights, then the Light module.
#include "engine/engine.h"
#include "engine/error.h"
#include "engine/rw.h"
#include "scene/light.h"

using namespace rw;

namespace {

// Directional and ambient Lights are not passed to the back end's lightCreated hook.
bool is_global(std::int32_t type) { return type == kLightDirectional || type == kLightAmbient; }

}  // namespace

RW_EXPORT Light* rw_light_create(int type, int alternative) {
  // With alternative set, 128..130 move up by the fixed distance 3 to 131..133. Other types pass
  // through unchanged, so 131 with alternative 0 stays 131.
  if (alternative && type >= kLightPoint && type <= kLightSoftSpot) type += kLightPointAttenuated - kLightPoint;
  Light* l = light_create(type);
  if (!l) return nullptr;
  // Attenuated types get (1, 0, 5), including a Light created as 131 directly.
  if (light_is_attenuated(l)) light_set_attenuation(l, 1.0f, 0.0f, 5.0f);
  if (!is_global(type) && backend().lightCreated) backend().lightCreated(l);
  return l;
}

RW_EXPORT int rw_light_destroy(Light* l) {
  if (!present(l)) return 0;
  // The back end hears of every destroyed Light, global or not, before its storage is released.
  if (backend().lightDestroyed) backend().lightDestroyed(l);
  light_destroy(l);
  return 1;
}

RW_EXPORT Light* rw_light_set_frame(Light* l, Frame* f) { return present(l) ? light_set_frame(l, f) : nullptr; }

RW_EXPORT Light* rw_light_set_color(Light* l, const float* color) {
  return present(l) && present(color) ? light_set_color(l, color) : nullptr;
}

RW_EXPORT Light* rw_light_set_radius(Light* l, float radius) {
  if (!present(l)) return nullptr;
  // The back end turns the radius into coefficients. Without the hook or the extension, the radius
  // alone is stored.
  if (light_is_attenuated(l) && backend().lightRadiusAttenuation) {
    float a[3];
    backend().lightRadiusAttenuation(radius, a);
    light_set_attenuation(l, a[0], a[1], a[2]);
  }
  return light_set_radius(l, radius);
}

RW_EXPORT Light* rw_light_set_cone_angle(Light* l, float angle) {
  return present(l) ? light_set_cone_angle(l, angle) : nullptr;
}
