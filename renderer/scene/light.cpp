// Lights: creation with their defaults, colour and its grey flag, radius and
// cone, the Frame they hang from, and the attenuation extension.
#include "scene/light.h"

#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"

namespace rw {
namespace {

// Lights the FreeList allocates per block; each entry is sized by the registry's whole size, so it
// holds a Light plus its extensions.
constexpr std::int32_t kLightsPerBlock = 20;
// Error source passed to error_set when the attenuation extension is missing; the other failures
// in this file pass 0.
constexpr std::int32_t kErrorPlugin = 2;
// Upper bound accepted by light_set_cone_angle, and it is inclusive: 89.9999 passes and 90 is
// refused, as the tests check.
constexpr float kMaxConeAngle = 89.9999f;

// Per-engine module data, found through g_slot; its FreeList supplies every Light from module open
// until close.
struct LightModule {
  FreeList* lights;
};

// Handed to the module system through kLightModule.slot; module_freelist reads LightModule back
// through it.
ModuleSlot g_slot;

// Null when the module data is not available; light_create then records a bad engine state, and
// light_destroy frees nothing.
FreeList* module_freelist() {
  const LightModule* m = module_data<LightModule>(g_slot);
  return m ? m->lights : nullptr;
}

// Lights do no work of their own when their Frame moves; the World replaces this.
FrameObject* light_sync(FrameObject* object) { return object; }

// Runs for each new Light through registry_construct, so every record starts as (1, 0, 0) with
// parameter 0, whatever the type. rw_light_create later writes (1, 0, 5) for attenuated types.
void* attenuation_construct(void* object, std::int32_t offset, std::int32_t) {
  *reinterpret_cast<LightAttenuation*>(static_cast<std::uint8_t*>(object) + offset) = {{1.0f, 0.0f, 0.0f}, 0};
  return object;
}

// Copies the record byte for byte at the same offset in both Lights; size is the registered
// extension size.
void* attenuation_copy(void* dst, const void* src, std::int32_t offset, std::int32_t size) {
  std::memcpy(static_cast<std::uint8_t*>(dst) + offset, static_cast<const std::uint8_t*>(src) + offset,
              static_cast<std::size_t>(size));
  return dst;
}

// Entries take the registry's size at the moment the module opens, so they cover only the
// extensions registered by then. A null list makes the open return null.
void* light_module_open(void* instance, std::int32_t offset, std::int32_t) {
  LightModule* m = module_data<LightModule>(instance, offset);
  m->lights = freelist_create(g_lightRegistry.currentSize, kLightsPerBlock, alignof(Light));
  return m->lights ? instance : nullptr;
}

// The pointer is cleared after destroying the list, so module_freelist afterwards answers null.
void* light_module_close(void* instance, std::int32_t offset, std::int32_t) {
  LightModule* m = module_data<LightModule>(instance, offset);
  freelist_destroy(m->lights);
  m->lights = nullptr;
  return instance;
}

// Without the attenuation extension Lights still work; its accessors then
// answer 0x80000018.
bool light_register() {
  // Resets the registry to a bare Light before adding the extension. attenuation_of looks the
  // offset up on every access rather than keeping it, so a later reset of the registry shows up as
  // a missing extension.
  registry_init(&g_lightRegistry, static_cast<std::int32_t>(sizeof(Light)));
  registry_register(&g_lightRegistry, sizeof(LightAttenuation), kLightAttenuationExtension, attenuation_construct,
                    nullptr, attenuation_copy);
  return true;
}

// The record's address, with the errors of every attenuation access.
LightAttenuation* attenuation_of(Light* l) {
  // For a null Light, present records the null-argument error, as the tests check.
  if (!present(l)) return nullptr;
  const std::int32_t offset = registry_offset(&g_lightRegistry, kLightAttenuationExtension);
  // A negative offset means the attenuation extension is not registered.
  if (offset < 0) {
    error_set(kErrorPlugin, kErrNoExtension);
    return nullptr;
  }
  // The record lies offset bytes past the start of the Light, inside the same FreeList entry.
  return reinterpret_cast<LightAttenuation*>(reinterpret_cast<std::uint8_t*>(l) + offset);
}

}  // namespace

PluginRegistry g_lightRegistry{};

// dataSize reserves one LightModule per engine; open and close bracket the FreeList's life, and
// registerExtensions runs light_register.
const ModuleDescriptor kLightModule = {
    .id = kModuleLight,
    .dataSize = sizeof(LightModule),
    .slot = &g_slot,
    .open = light_module_open,
    .close = light_module_close,
    .registerExtensions = light_register,
};

Light* light_create(std::int32_t type) {
  FreeList* list = module_freelist();
  if (!list) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  auto* l = static_cast<Light*>(freelist_alloc(list));
  if (!l) return nullptr;
  // Zeroes the whole entry, extensions included, before registry_construct runs their
  // constructors, so fields left unset here start at zero.
  std::memset(l, 0, static_cast<std::size_t>(g_lightRegistry.currentSize));
  l->object.type = kObjectTypeLight;
  l->object.subtype = static_cast<std::uint8_t>(type);
  l->object.flags = kLightAtomics | kLightWorld;
  l->object.privateFlags = kLightGrey;
  // An empty circular list points at itself.
  l->object.link.next = l->object.link.prev = &l->object.link;
  l->object.sync = light_sync;
  l->color[0] = l->color[1] = l->color[2] = l->color[3] = 1.0f;
  l->cone = 1.0f;
  l->worldLinks.next = l->worldLinks.prev = &l->worldLinks;
  // Set one behind the engine's lightFrame: with lightFrame 7 the stamp is 6. The difference is
  // cast to 16 bits.
  l->lightingStamp = static_cast<std::int16_t>(g_engine->lightFrame - 1);
  // If an extension constructor fails, the entry goes back to the FreeList and no-memory is
  // recorded.
  if (!registry_construct(&g_lightRegistry, l)) {
    freelist_free(list, l);
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  return l;
}

// Order: extensions are destructed, then the Light is detached from its Frame, then the entry
// returns to the FreeList if the module is still open.
void light_destroy(Light* l) {
  registry_destruct(&g_lightRegistry, l);
  object_set_frame(&l->object, nullptr);
  if (FreeList* list = module_freelist()) freelist_free(list, l);
}

Light* light_set_color(Light* l, const float color[4]) {
  std::memcpy(l->color, color, sizeof l->color);
  // Grey is an exact comparison of red, green and blue; alpha does not count. The assignment
  // replaces the whole privateFlags byte.
  l->object.privateFlags = color[0] == color[1] && color[1] == color[2] ? kLightGrey : 0;
  return l;
}

Light* light_set_radius(Light* l, float radius) {
  l->radius = radius;
  // Marks the Frame so its next sync revisits its objects; a Light without a Frame only stores the
  // value.
  if (l->object.frame) frame_mark_dirty(l->object.frame);
  return l;
}

Light* light_set_cone_angle(Light* l, float angle) {
  // The negated test also refuses NaN, because every comparison with NaN is false. On refusal the
  // cone keeps its old value.
  if (!(angle >= 0.0f && angle <= kMaxConeAngle)) return nullptr;
  // Example: an angle of 0 stores -cos 0 = -1.
  l->cone = -std::cos(angle);
  return l;
}

Light* light_set_frame(Light* l, Frame* f) {
  object_set_frame(&l->object, f);
  return l;
}

LightAttenuation* light_get_attenuation(Light* l) {
  // The record is located first, and any missing-extension or null error is recorded then; only
  // afterwards does the type check run. A non-attenuated type gets null with no error.
  LightAttenuation* a = attenuation_of(l);
  return a && light_is_attenuated(l) ? a : nullptr;
}

Light* light_set_attenuation(Light* l, float a, float b, float c) {
  // Goes through light_get_attenuation, so a non-attenuated type or a missing extension both
  // refuse with null and leave the record unchanged.
  LightAttenuation* record = light_get_attenuation(l);
  if (!record) return nullptr;
  record->coefficients[0] = a;
  record->coefficients[1] = b;
  record->coefficients[2] = c;
  return l;
}

std::int32_t light_get_attenuation_parameter(Light* l) {
  LightAttenuation* a = attenuation_of(l);
  // Only type 133 reads the word; every other type, 131 and 132 included, answers -1 without an
  // error.
  return a && l->object.subtype == kLightSoftSpotAttenuated ? a->parameter : -1;
}

}  // namespace rw
