// Cameras drawing through each renderer library's device, observed in the
// pixels the engine reads back: what every back end must show the same way.
#include <utility>

#include "testing/render_fixture.h"

namespace rwtest {
namespace {

class CameraPixels : public RenderFixture {};
RW_DRAWING_TEST_SUITE(CameraPixels);

TEST_P(CameraPixels, ClearedColoursReadBackExactly) {
  const Rgba kColours[] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {1, 2, 3, 255},
                           {17, 34, 51, 68}, {17, 34, 51, 68},  {254, 128, 7, 0}};
  for (const Rgba& c : kColours) {
    clear(c);
    for (auto [x, y] : {std::pair{0, 0}, {kWidth - 1, kHeight - 1}, {kWidth / 2, kHeight / 3}}) {
      const Rgba p = pixel(x, y);
      EXPECT_EQ(p[0], c[0]);
      EXPECT_EQ(p[1], c[1]);
      EXPECT_EQ(p[2], c[2]);
    }
  }
}

}  // namespace
}  // namespace rwtest
