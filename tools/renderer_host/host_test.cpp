// The renderer host as the demo runs it: a window cleared, a raster drawn on
// it and the picture saved to a PNG file, whose pixels are checked; and the
// same host on liblucet, which starts and draws nothing.
#include <png.h>

#include <gtest/gtest.h>

#include <array>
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

TEST_F(RendererHost, RunsLucetOnItsPlaceholderDeviceWithoutDrawing) {
  EXPECT_EQ(run_host({RW_LUCET_LIBRARY}), 0);
  EXPECT_EQ(run_host({RW_LUCET_LIBRARY, "--png", dir_ / "none.png"}), 1) << "nothing was drawn to save";
  EXPECT_EQ(run_host({}), 2);
}

}  // namespace
