// Lights through each renderer library as the host loads it: the attenuation
// a radius implies differs between the two devices.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/rw.h"
#include "platform/glwindow.h"
#include "scene/light.h"
#include "testing/render_fixture.h"

namespace {

using rwtest::RendererLibrary;

// One radius and the three coefficients the device's hook should derive from it.
struct Falloff {
  float radius;
  float expected[3];
};

struct LibraryCase {
  RendererLibrary library;
  Falloff falloffs[2];
};

// Expectations per library for radii 10 and 4; the two devices derive different coefficients from
// the same radius.
const LibraryCase kCases[] = {
    {rwtest::kOmbra, {{10.0f, {1.0f, 1.0f, 0.2f}}, {4.0f, {1.0f, 0.4f, 1.25f}}}},
    {rwtest::kLucet, {{10.0f, {1.0f, 0.0f, 0.05f}}, {4.0f, {1.0f, 0.0f, 0.3125f}}}},
};

class LightLibraries : public ::testing::TestWithParam<LibraryCase> {
 protected:
  // Init, open on the fixture's window, and start are each asserted in order; without a display
  // the test stops with the platform's message.
  void SetUp() override {
    lib_ = &rwtest::RenderFixture::library(GetParam().library);
    void* window = rwtest::RenderFixture::window();
    ASSERT_NE(window, nullptr) << "no display: " << platform::window_error();
    ASSERT_EQ(RW_BIND(*lib_, rw_engine_init)(nullptr, nullptr, 1), 1);
    ASSERT_EQ(RW_BIND(*lib_, rw_engine_open)(window), 1);
    ASSERT_EQ(RW_BIND(*lib_, rw_engine_start)(0, nullptr), 1);
  }
  void TearDown() override {
    // lib_ is set before any assertion can fail, so termination runs whenever a library was bound.
    if (lib_) RW_BIND(*lib_, rw_term)();
  }
  rwtest::LoadedLibrary* lib_ = nullptr;
};

// The record's offset is the library's own: it is found among the
// extensions behind the Light by the values create gives it.
const float* attenuation_record(RwLight* light) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(light);
  const float created[4] = {1.0f, 0.0f, 5.0f, 0.0f};
  // Scans in 4-byte steps over the 64 bytes after the RwLight for the freshly created record (1,
  // 0, 5, 0). It must run before any radius is set, because setting a radius rewrites that record.
  for (std::size_t offset = sizeof(RwLight); offset < sizeof(RwLight) + 64; offset += 4) {
    if (std::memcmp(bytes + offset, created, sizeof created) == 0) {
      return reinterpret_cast<const float*>(bytes + offset);
    }
  }
  return nullptr;
}

TEST_P(LightLibraries, RadiusSetsTheDevicesAttenuation) {
  for (const Falloff& f : GetParam().falloffs) {
    SCOPED_TRACE(f.radius);
    // Type 128 with alternative 1 becomes an attenuated point Light, so the record exists and the
    // radius hook rewrites it.
    RwLight* light = RW_BIND(*lib_, rw_light_create)(128, 1);
    ASSERT_NE(light, nullptr);
    const float* record = attenuation_record(light);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(RW_BIND(*lib_, rw_light_set_radius)(light, f.radius), light);
    EXPECT_FLOAT_EQ(record[0], f.expected[0]);
    EXPECT_FLOAT_EQ(record[1], f.expected[1]);
    EXPECT_FLOAT_EQ(record[2], f.expected[2]);
    EXPECT_EQ(RW_BIND(*lib_, rw_light_destroy)(light), 1);
  }
}

// Names each instantiation after its library.
std::string case_name(const ::testing::TestParamInfo<LibraryCase>& info) { return info.param.library.name; }

INSTANTIATE_TEST_SUITE_P(Libraries, LightLibraries, ::testing::ValuesIn(kCases), case_name);

}  // namespace
