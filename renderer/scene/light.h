// Lights: light sources hung from a Frame, with a type, colour, radius and
// cone, the attenuation record some local types carry (extension 0x505), and
// the module (0x506) that owns the Light FreeList and registry.
#pragma once

#include <cstdint>

#include "engine/plugin.h"
#include "scene/frame.h"

struct RwLight {
  rw::FrameObject object;  // type 3; subtype is the light type; private flag 1 while grey
  float radius;
  float color[4];  // red, green, blue, alpha
  float cone;      // -cos(cone angle)
  rw::LinkList worldLinks;  // the world sectors the Light touches
  std::int32_t reserved[2];
  std::int16_t lightingStamp;
  // extensions follow
};

namespace rw {

using Light = ::RwLight;

inline constexpr std::int32_t kModuleLight = 0x506;
inline constexpr std::uint32_t kLightAttenuationExtension = 0x505;
inline constexpr std::uint8_t kObjectTypeLight = 3;

enum LightType : std::int32_t {
  kLightDirectional = 1,
  kLightAmbient = 2,
  kLightPoint = 128,
  kLightSpot = 129,
  kLightSoftSpot = 130,
  kLightPointAttenuated = 131,
  kLightSpotAttenuated = 132,
  kLightSoftSpotAttenuated = 133,
};
enum LightFlag : std::uint8_t { kLightAtomics = 0x1, kLightWorld = 0x2 };
inline constexpr std::uint8_t kLightGrey = 0x1;  // private flag

// Three coefficients, and a word only type 133 uses.
struct LightAttenuation {
  float coefficients[3];
  std::int32_t parameter;
};
static_assert(sizeof(LightAttenuation) == 16);

extern PluginRegistry g_lightRegistry;
extern const ModuleDescriptor kLightModule;

Light* light_create(std::int32_t type);
void light_destroy(Light* l);
Light* light_set_color(Light* l, const float color[4]);
Light* light_set_radius(Light* l, float radius);
// Radians; null (nothing stored) outside 0 .. 89.9999.
Light* light_set_cone_angle(Light* l, float angle);
Light* light_set_frame(Light* l, Frame* f);

inline bool light_is_attenuated(const Light* l) {
  return l->object.subtype >= kLightPointAttenuated && l->object.subtype <= kLightSoftSpotAttenuated;
}
// The record of types 131-133, else null. A null Light records 0x80000016; a
// registry without the extension records 0x80000018.
LightAttenuation* light_get_attenuation(Light* l);
Light* light_set_attenuation(Light* l, float a, float b, float c);
// The record's word for type 133, else -1 (same errors).
std::int32_t light_get_attenuation_parameter(Light* l);

}  // namespace rw
