// The renderer host as the demo runs it: a window cleared, a raster drawn on
// it or the demo world rendered, and the picture saved to a PNG file, whose
// pixels are checked against values worked out here; and the same host on
// liblucet, which starts and draws nothing.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/spawned_program.h"
#include "testing/temp_folder.h"

namespace {

// Runs the host to its end; its exit code, or -1 when it did not end normally.
int run_host(std::vector<std::string> args) {
  args.insert(args.begin(), RW_HOST);
  testing::SpawnedProgram host(args);
  return host.wait(120000) ? host.exit_code() : -1;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::array<std::uint8_t, 3> at(int x, int y) const {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

bool read_png(const std::string& path, Picture* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
}

class RendererHost : public ::testing::Test {
 protected:
  testing::TempFolder dir_{"rw-host-test"};
};

TEST_F(RendererHost, SavesTheClearedWindowWithTheRasterDrawnOnIt) {
  const std::string png = dir_ / "frame.png";
  ASSERT_EQ(run_host({RW_OMBRA_LIBRARY, "--png", png, "--width", "160", "--height", "120"}), 0);
  Picture p;
  ASSERT_TRUE(read_png(png, &p));
  ASSERT_EQ(p.width, 160);
  ASSERT_EQ(p.height, 120);
  using C = std::array<std::uint8_t, 3>;
  const C background{40, 60, 90};
  EXPECT_EQ(p.at(0, 0), background);
  EXPECT_EQ(p.at(159, 119), background);
  EXPECT_EQ(p.at(31, 24), background);
  // The 64 x 64 raster at (32, 24): red, green / blue, white quadrants.
  EXPECT_EQ(p.at(32, 24), (C{255, 0, 0}));
  EXPECT_EQ(p.at(95, 24), (C{0, 255, 0}));
  EXPECT_EQ(p.at(32, 87), (C{0, 0, 255}));
  EXPECT_EQ(p.at(95, 87), (C{255, 255, 255}));
  EXPECT_EQ(p.at(96, 87), background);
  EXPECT_EQ(p.at(95, 88), background);
}

// The demo world as the host builds it (host.cpp): 320 x 240, view window 1,
// so a point (X, Y, Z) lands at x = 160 - 160 X / Z, y = 120 - 120 Y / Z.
constexpr double kAmbient = 0.25, kDirect = 0.6;  // the light straight down
constexpr double kFogStart = 6, kFogEnd = 30;
constexpr std::array<double, 3> kBackground{40, 60, 90};

// Fixed-function colour of a modulated material (ambient and diffuse 1) with
// the normal's y component n.y facing the light; then linear fog at depth z.
std::array<double, 3> lit(std::array<double, 3> material, double ny, double z) {
  const double f = std::clamp((kFogEnd - z) / (kFogEnd - kFogStart), 0.0, 1.0);
  std::array<double, 3> out{};
  for (int c = 0; c < 3; ++c) {
    const double colour = std::round(std::min(255.0, material[c] * (kAmbient + kDirect * std::max(0.0, ny))));
    out[c] = f * colour + (1 - f) * kBackground[c];
  }
  return out;
}

// Where the ray through the centre of pixel (x, y) meets the sphere of the
// demo first: the normal's y and the depth.
bool sphere_hit(int x, int y, double* ny, double* z) {
  const double dx = -(x + 0.5 - 160) / 160, dy = -(y + 0.5 - 120) / 120;
  const double cx = -1.5, cy = 0, cz = 5, r = 0.8;
  const double a = dx * dx + dy * dy + 1, b = -2 * (dx * cx + dy * cy + cz), c = cx * cx + cy * cy + cz * cz - r * r;
  const double disc = b * b - 4 * a * c;
  if (disc < 0) return false;
  const double t = (-b - std::sqrt(disc)) / (2 * a);
  *ny = (t * dy - cy) / r;
  *z = t;
  return true;
}

TEST_F(RendererHost, SceneShowsLightsFogAndTheOverlayWhereTheyBelong) {
  const std::string png = dir_ / "scene.png";
  ASSERT_EQ(run_host({RW_OMBRA_LIBRARY, "--scene", "--png", png}), 0);
  Picture p;
  ASSERT_TRUE(read_png(png, &p));
  ASSERT_EQ(p.width, 320);
  auto expect_near = [&](int x, int y, std::array<double, 3> want, const char* what) {
    const auto got = p.at(x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 3) << what << " channel " << c;
  };
  const auto grey = std::array<double, 3>{180, 180, 180};
  const auto blue = std::array<double, 3>{60, 120, 220};
  // The floor (y = -1, lit from straight above): near rows clear of fog, far rows fogged.
  for (int row : {190, 131}) {
    const double z = 120.0 / (row + 0.5 - 120);
    expect_near(160, row, lit(grey, 1.0, z), row == 190 ? "near floor" : "fogged floor");
  }
  // The sphere: its upper half lit by the light above, its lower half by the ambient light alone.
  for (int row : {104, 133}) {
    double ny = 0, z = 0;
    ASSERT_TRUE(sphere_hit(208, row, &ny, &z));
    expect_near(208, row, lit(blue, ny, z), ny > 0 ? "lit side" : "unlit side");
  }
  // The 2D overlay above everything, untouched by fog and light.
  using C = std::array<std::uint8_t, 3>;
  EXPECT_EQ(p.at(48, 18), (C{255, 200, 0}));
  EXPECT_EQ(p.at(48, 4), (C{40, 60, 90}));
}

TEST_F(RendererHost, RunsLucetOnItsPlaceholderDeviceWithoutDrawing) {
  EXPECT_EQ(run_host({RW_LUCET_LIBRARY}), 0);
  EXPECT_EQ(run_host({RW_LUCET_LIBRARY, "--png", dir_ / "none.png"}), 1) << "nothing was drawn to save";
  EXPECT_EQ(run_host({}), 2);
}

}  // namespace
