// Lights on the statically linked engine: types and their attenuation
// records, defaults, the grey flag, the cone, the attenuation accessors and
// their errors, and the Frame a Light hangs from.
#include "scene/light.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.h"
#include "testing/engine_fixture.h"

namespace {

class Lights : public rwtest::StartedEngine {
 protected:
  // The record as stored, whatever the Light's type.
  static const rw::LightAttenuation& record(rw::Light* l) {
    // Reads the record directly, without the type check, so tests can see it for non-attenuated
    // Lights as well.
    const std::int32_t offset = rw::registry_offset(&rw::g_lightRegistry, rw::kLightAttenuationExtension);
    return *reinterpret_cast<const rw::LightAttenuation*>(reinterpret_cast<const std::uint8_t*>(l) + offset);
  }
  static int objects_on(rw::Frame* f) {
    int n = 0;
    // The callback increments the int passed as data and returns the object it was given.
    rw::frame_for_all_objects(
        f, [](rw::FrameObject* o, void* data) { return ++*static_cast<int*>(data), o; }, &n);
    return n;
  }
};

// Only the alternative flag on 128..130 changes the type; global types ignore it, and only
// attenuated subtypes carry a third coefficient of 5.
TEST_F(Lights, CreateMapsAlternativeTypesAndTheirAttenuation) {
  struct Case {
    int type, alternative;
    std::uint8_t subtype;
    float third;  // the record is (1, 0, third)
  };
  const Case cases[] = {
      {1, 1, 1, 0.0f},     {2, 0, 2, 0.0f},     {128, 0, 128, 0.0f}, {128, 1, 131, 5.0f},
      {129, 1, 132, 5.0f}, {130, 1, 133, 5.0f}, {131, 0, 131, 5.0f},
  };
  for (const auto& c : cases) {
    // The trace label packs type and flag: 128 with flag 1 shows as 1281.
    SCOPED_TRACE(c.type * 10 + c.alternative);
    rw::Light* l = rw_light_create(c.type, c.alternative);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->object.subtype, c.subtype);
    EXPECT_EQ(record(l).coefficients[0], 1.0f);
    EXPECT_EQ(record(l).coefficients[1], 0.0f);
    EXPECT_EQ(record(l).coefficients[2], c.third);
    EXPECT_EQ(record(l).parameter, 0);
    EXPECT_EQ(rw_light_destroy(l), 1);
  }
}

TEST_F(Lights, Defaults) {
  // A lightFrame of 7 makes the expected stamp 6.
  rw::g_engine->lightFrame = 7;
  rw::Light* l = rw::light_create(rw::kLightPoint);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->object.type, 3);
  // 0x3 is the atomics and world flags together.
  EXPECT_EQ(l->object.flags, 0x3);
  EXPECT_EQ(l->object.privateFlags, 1);
  EXPECT_EQ(l->object.frame, nullptr);
  // The default sync returns the object unchanged.
  EXPECT_EQ(l->object.sync(&l->object), &l->object);
  EXPECT_EQ(l->radius, 0.0f);
  for (float channel : l->color) EXPECT_EQ(channel, 1.0f);
  EXPECT_EQ(l->cone, 1.0f);
  EXPECT_EQ(l->lightingStamp, 6);
  rw::light_destroy(l);
}

TEST_F(Lights, GreyFlagFollowsTheColour) {
  struct Case {
    float color[4];
    std::uint8_t grey;
  };
  const Case cases[] = {
      {{0.5f, 0.5f, 0.5f, 1.0f}, 1},
      {{0.5f, 0.4f, 0.5f, 1.0f}, 0},
      {{0.5f, 0.5f, 0.4f, 0.5f}, 0},
      {{0.0f, 0.0f, 0.0f, 0.3f}, 1},  // alpha does not count
  };
  // One Light serves every case, so each colour must overwrite the flag left by the previous case.
  rw::Light* l = rw::light_create(rw::kLightDirectional);
  for (const auto& c : cases) {
    ASSERT_EQ(rw_light_set_color(l, c.color), l);
    EXPECT_EQ(l->object.privateFlags, c.grey) << c.color[0] << " " << c.color[1] << " " << c.color[2];
    EXPECT_EQ(l->color[1], c.color[1]);
    EXPECT_EQ(l->color[3], c.color[3]);
  }
  rw::light_destroy(l);
}

TEST_F(Lights, ConeAngleIsRefusedOutsideItsRange) {
  struct Case {
    float angle;
    bool accepted;
  };
  // Both ends of the range are accepted; NaN is refused.
  const Case cases[] = {{0.0f, true}, {-0.1f, false}, {1.0f, true}, {89.9999f, true}, {90.0f, false}, {NAN, false}};
  rw::Light* l = rw::light_create(rw::kLightSpot);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    // The cone is reset to a marker before each case, so a refused angle can be seen to leave it
    // untouched.
    l->cone = 0.25f;
    EXPECT_EQ(rw_light_set_cone_angle(l, c.angle), c.accepted ? l : nullptr);
    EXPECT_EQ(l->cone, c.accepted ? -std::cos(c.angle) : 0.25f);
  }
  // An angle of 0 gives a cone of -cos 0 = -1.
  rw_light_set_cone_angle(l, 0.0f);
  EXPECT_EQ(l->cone, -1.0f);
  rw::light_destroy(l);
}

TEST_F(Lights, AttenuationAccessByType) {
  rw::Light* plain = rw::light_create(rw::kLightSpot);
  rw::Light* attenuated = rw::light_create(rw::kLightSpotAttenuated);
  rw::Light* soft = rw::light_create(rw::kLightSoftSpotAttenuated);

  // A plain spot Light: set and get both refuse without recording an error, and the stored record
  // keeps its zero from creation.
  EXPECT_EQ(rw::light_set_attenuation(plain, 2, 3, 4), nullptr);
  EXPECT_EQ(rw::light_get_attenuation(plain), nullptr);
  EXPECT_EQ(record(plain).coefficients[1], 0.0f);
  EXPECT_EQ(rw::error_take().code, rw::kErrNone);  // refused, but no error

  ASSERT_EQ(rw::light_set_attenuation(attenuated, 2, 3, 4), attenuated);
  const rw::LightAttenuation* a = rw::light_get_attenuation(attenuated);
  EXPECT_EQ(a, &record(attenuated));
  EXPECT_EQ(a->coefficients[0], 2.0f);
  EXPECT_EQ(a->coefficients[2], 4.0f);

  // Writes through the accessor. The spot-attenuated word is stored, yet its parameter query still
  // answers -1.
  rw::light_get_attenuation(attenuated)->parameter = 9;
  rw::light_get_attenuation(soft)->parameter = 11;
  EXPECT_EQ(rw::light_get_attenuation_parameter(attenuated), -1);
  EXPECT_EQ(rw::light_get_attenuation_parameter(soft), 11);

  // Null Lights answer null or -1 and record the null-argument error.
  EXPECT_EQ(rw::light_get_attenuation(nullptr), nullptr);
  EXPECT_EQ(rw::error_take().code, rw::kErrNullArgument);
  EXPECT_EQ(rw::light_get_attenuation_parameter(nullptr), -1);
  EXPECT_EQ(rw::error_take().code, rw::kErrNullArgument);
  for (rw::Light* l : {plain, attenuated, soft}) rw::light_destroy(l);
}

// An engine whose Light registry lost the attenuation extension before start.
class LightsWithoutAttenuation : public rwtest::InitialisedEngine {
 protected:
  // Resets the registry after the extensions were registered but before the engine opens, so the
  // attenuation offset lookup fails from then on.
  void SetUp() override {
    InitialisedEngine::SetUp();
    rw::registry_init(&rw::g_lightRegistry, sizeof(rw::Light));
    ASSERT_EQ(rw_engine_open(&window_), 1);
    ASSERT_EQ(rw_engine_start(0, nullptr), 1);
    // Clears any error left over from setup.
    rw::error_take();
  }
  int window_ = 0;
};

TEST_F(LightsWithoutAttenuation, AccessRecordsTheMissingExtension) {
  rw::Light* l = rw_light_create(rw::kLightPoint, 1);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->object.subtype, rw::kLightPointAttenuated);
  // Clears the missing-extension error recorded when create tried to set the default attenuation.
  rw::error_take();
  EXPECT_EQ(rw::light_get_attenuation(l), nullptr);
  EXPECT_EQ(rw::error_take().code, rw::kErrNoExtension);
  EXPECT_EQ(rw::light_set_attenuation(l, 1, 2, 3), nullptr);
  EXPECT_EQ(rw::error_take().code, rw::kErrNoExtension);
  EXPECT_EQ(rw::light_get_attenuation_parameter(l), -1);
  EXPECT_EQ(rw::error_take().code, rw::kErrNoExtension);
  // The radius is still stored even though the attenuation it implies cannot be.
  EXPECT_EQ(rw_light_set_radius(l, 3.0f), l);
  EXPECT_EQ(l->radius, 3.0f);
  rw_light_destroy(l);
}

TEST_F(Lights, HangsFromAFrameThatRadiusChangesMarkDirty) {
  rw::Frame* f = rw::frame_create();
  rw::Light* l = rw_light_create(rw::kLightPoint, 0);
  ASSERT_EQ(rw_light_set_frame(l, f), l);
  EXPECT_EQ(l->object.frame, f);
  EXPECT_EQ(objects_on(f), 1);
  // Clears the Frame's sync flag first, so the radius change is what sets it again.
  rw::frames_sync_dirty();
  ASSERT_EQ(f->privateFlags & rw::kFrameSyncObjects, 0);
  ASSERT_EQ(rw_light_set_radius(l, 2.5f), l);
  EXPECT_EQ(l->radius, 2.5f);
  EXPECT_NE(f->privateFlags & rw::kFrameSyncObjects, 0);
  rw_light_destroy(l);
  // Destroying the Light removed it from the Frame's object list.
  EXPECT_EQ(objects_on(f), 0);
  rw::frame_destroy(f);

  rw::Light* loose = rw_light_create(rw::kLightPoint, 0);
  EXPECT_EQ(rw_light_set_radius(loose, 1.0f), loose);  // no Frame to mark
  rw_light_destroy(loose);
  // A null Light is refused with 0 and the null-argument error.
  EXPECT_EQ(rw_light_destroy(nullptr), 0);
  EXPECT_EQ(rw::error_take().code, rw::kErrNullArgument);
}

}  // namespace
