// Textures with mip levels on the OpenGL device: a write of level 0 builds
// the other levels, which OpenGL then holds as the box filter of the level
// above; a minified quad drawn with a mip filter samples them.
#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/constants.h"
#include "opengl/gl_fixture.h"
#include "testing/temp_folder.h"

namespace rwtest {
namespace {

constexpr int kTexture = rw::kRasterTexture;
constexpr int kMipTexture = kTexture | rw::kRasterFormatMipmap;
constexpr int kAutoMipTexture = kMipTexture | rw::kRasterFormatAutoMipmap;

// The fixture reads raster levels back from OpenGL and rebuilds the engine's expected box filter,
// so the tests can compare them exactly.
class GlTextures : public GlEngine {
 protected:
  // Writes level 0 of the raster: "stripes" (red and blue columns) or noise.
  static void write_level0(RwRaster* r, bool stripes) {
    // NoFetch gives writable memory for level 0 without a read back. The loop writes four bytes
    // per texel in R, G, B, A order.
    std::uint8_t* p = RW(rw_raster_lock)(r, 0, rw::kLockWrite | rw::kLockNoFetch);
    ASSERT_NE(p, nullptr);
    const int w = RW(rw_raster_get_width)(r), h = RW(rw_raster_get_height)(r);
    // A fixed seed makes the noise the same on every run; each byte comes from the top eight bits
    // of one step.
    std::uint32_t seed = 12345;
    for (int i = 0; i < w * h; ++i) {
      std::uint8_t* q = p + 4 * i;
      if (stripes) {
        // Even columns are red and odd columns are blue, so each halving averages one of each.
        const bool red = (i % w) % 2 == 0;
        q[0] = red ? 255 : 0, q[1] = 0, q[2] = red ? 0 : 255, q[3] = 255;
      } else {
        for (int c = 0; c < 4; ++c) {
          seed = seed * 1664525u + 1013904223u;
          q[c] = static_cast<std::uint8_t>(seed >> 24);
        }
      }
    }
    RW(rw_raster_unlock)(r);
  }

  // Level `level` as OpenGL holds it (RGBA rows), empty when undefined.
  std::vector<std::uint8_t> level(RwRaster* r, int level, int* w, int* h) {
    // Binding the raster through the render state, inside a camera update, makes its texture
    // current on GL_TEXTURE_2D for the queries below. An undefined level reports width 0, which
    // gives an empty vector and skips glGetTexImage.
    EXPECT_NE(RW(rw_camera_begin_update)(camera_), nullptr);
    RW(rw_render_state_set)(rw::kRsTextureRaster, reinterpret_cast<std::intptr_t>(r));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, h);
    std::vector<std::uint8_t> texels(static_cast<std::size_t>(*w * *h * 4));
    if (!texels.empty()) {
      // Rows come back tightly packed, matching the y * w * 4 indexing used by the callers.
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
    RW(rw_render_state_set)(rw::kRsTextureRaster, 0);
    RW(rw_camera_end_update)(camera_);
    return texels;
  }

  // The engine's box filter of a level to the size of the next.
  std::vector<std::uint8_t> box_filtered(const std::vector<std::uint8_t>& texels, int w, int h, int toW, int toH) {
    // Rows are copied in through the image's stride, which may exceed w * 4, resampled with the
    // same engine call the generator uses, and packed back out. The comparison can therefore
    // demand equal bytes.
    RwImage* source = RW(rw_image_create)(w, h, 32);
    RW(rw_image_allocate_pixels)(source);
    for (int y = 0; y < h; ++y) {
      std::memcpy(RW(rw_image_get_pixels)(source) + y * RW(rw_image_get_stride)(source), &texels[y * w * 4],
                  static_cast<std::size_t>(w) * 4);
    }
    RwImage* out = RW(rw_image_create_resample)(source, toW, toH);
    std::vector<std::uint8_t> result(static_cast<std::size_t>(toW * toH * 4));
    for (int y = 0; y < toH; ++y) {
      std::memcpy(&result[y * toW * 4], RW(rw_image_get_pixels)(out) + y * RW(rw_image_get_stride)(out),
                  static_cast<std::size_t>(toW) * 4);
    }
    RW(rw_image_destroy)(out);
    RW(rw_image_destroy)(source);
    return result;
  }
};
RW_OPENGL_TEST_SUITE(GlTextures);

TEST_P(GlTextures, AWriteOfLevelZeroBuildsEveryLevelFromTheOneAbove) {
  // 64 by 32 halves down to 1 by 1 in six steps; the height reaches 1 at level 5 and stays there,
  // giving seven levels.
  RwRaster* r = RW(rw_raster_create)(64, 32, 0, kAutoMipTexture);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(RW(rw_raster_get_num_levels)(r), 7);
  // The unlock of this level-0 write is what runs the generator for the other levels.
  write_level0(r, false);
  int w = 0, h = 0;
  std::vector<std::uint8_t> above = level(r, 0, &w, &h);
  const int sizes[][2] = {{32, 16}, {16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}};
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    int lw = 0, lh = 0;
    const std::vector<std::uint8_t> texels = level(r, i, &lw, &lh);
    ASSERT_EQ(lw, sizes[i - 1][0]);
    ASSERT_EQ(lh, sizes[i - 1][1]);
    // Each level is checked against the filter of the previous level as OpenGL holds it, not
    // against the original noise.
    EXPECT_EQ(texels, box_filtered(above, w, h, lw, lh));
    above = texels;
    w = lw;
    h = lh;
  }
  // The generator clears the automatic bit during its own level writes and sets it again at the
  // end.
  EXPECT_EQ(RW(rw_raster_get_format)(r), 0x9500) << "the automatic flag is back";
  RW(rw_raster_destroy)(r);
}

TEST_P(GlTextures, APngTextureReadByNameCarriesItsMipLevels) {
  testing::TempFolder dir("png-texture");
  // A 64 x 32 noisy opaque picture written as a PNG file.
  RwImage* picture = RW(rw_image_create)(64, 32, 32);
  RW(rw_image_allocate_pixels)(picture);
  std::uint32_t seed = 99;
  for (int y = 0; y < 32; ++y) {
    std::uint8_t* row = RW(rw_image_get_pixels)(picture) + y * RW(rw_image_get_stride)(picture);
    for (int i = 0; i < 64 * 4; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Every fourth byte is alpha and is fixed at 255; the other channels take noise.
      row[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(seed >> 24);
    }
  }
  ASSERT_NE(RW(rw_image_write_png)(picture, (dir / "noise.png").c_str()), nullptr);
  // A packed copy is kept before the image is destroyed, for the level-0 comparison.
  std::vector<std::uint8_t> written(64 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    std::memcpy(&written[y * 64 * 4], RW(rw_image_get_pixels)(picture) + y * RW(rw_image_get_stride)(picture), 64 * 4);
  }
  RW(rw_image_destroy)(picture);

  const std::string path = dir.path().string() + "/";
  RW(rw_image_set_path)(path.c_str());
  // With both switches on, the default read takes its single-level path and the unlock of that
  // write builds the other levels. Both switches are turned off before any assertion can return
  // early.
  RW(rw_texture_set_mipmapping)(1);
  RW(rw_texture_set_auto_mipmapping)(1);
  RwTexture* texture = RW(rw_texture_read)("noise", nullptr);
  RW(rw_texture_set_mipmapping)(0);
  RW(rw_texture_set_auto_mipmapping)(0);
  ASSERT_NE(texture, nullptr) << std::hex << RW(rw_error)();
  RwRaster* r = RW(rw_texture_get_raster)(texture);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(RW(rw_raster_get_num_levels)(r), 7);
  int w = 0, h = 0;
  std::vector<std::uint8_t> above = level(r, 0, &w, &h);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 32);
  EXPECT_EQ(above, written) << "level 0 is the file's picture";
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    int lw = 0, lh = 0;
    const std::vector<std::uint8_t> texels = level(r, i, &lw, &lh);
    // For example, level 5 is max(2, 1) by max(1, 1), which is 2 by 1.
    ASSERT_EQ(lw, std::max(64 >> i, 1));
    ASSERT_EQ(lh, std::max(32 >> i, 1));
    EXPECT_EQ(texels, box_filtered(above, w, h, lw, lh));
    above = texels;
    w = lw;
    h = lh;
  }
  RW(rw_texture_destroy)(texture);
}

// Without the automatic flag a level-0 write leaves level 1 undefined and level 2 empty, so red
// reads as 0. With the flag, a write to level 2 starts no generation, so level 1 stays undefined
// and level 2 keeps its 77.
TEST_P(GlTextures, OnlyLevelZeroWritesOfAutomaticRastersRegenerate) {
  struct Case {
    const char* what;
    int flags;
    int writtenLevel;
    int level1Width;  // 0: undefined
    std::uint8_t level2Red;
  };
  const Case kCases[] = {
      {"no automatic flag: level 0 alone", kMipTexture, 0, 0, 0},
      {"a write of level 2 stays as written", kAutoMipTexture,
       2, 0, 77},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RwRaster* r = RW(rw_raster_create)(8, 8, 0, c.flags);
    ASSERT_NE(r, nullptr);
    std::uint8_t* p = RW(rw_raster_lock)(r, c.writtenLevel, rw::kLockWrite | rw::kLockNoFetch);
    ASSERT_NE(p, nullptr);
    const int n = RW(rw_raster_get_width)(r) * RW(rw_raster_get_height)(r);
    // Red 77 marks the written level, so a later read can tell which level holds written data.
    for (int i = 0; i < n; ++i) p[4 * i] = 77, p[4 * i + 1] = 0, p[4 * i + 2] = 0, p[4 * i + 3] = 255;
    RW(rw_raster_unlock)(r);
    int w = 0, h = 0;
    // Only the reported width matters here; 0 means OpenGL holds no level 1.
    level(r, 1, &w, &h);
    EXPECT_EQ(w, c.level1Width);
    const std::vector<std::uint8_t> texels = level(r, 2, &w, &h);
    EXPECT_EQ(texels.empty() ? 0 : texels[0], c.level2Red);
    RW(rw_raster_destroy)(r);
  }
}

TEST_P(GlTextures, AMinifiedQuadWithAMipFilterSamplesTheAveragedLevels) {
  struct Case {
    const char* what;
    int flags;
    Rgba want;
  };
  const Case kCases[] = {
      {"mip levels: red and blue averaged", kAutoMipTexture,
       {128, 0, 128, 255}},
      {"no mip levels: the filter falls back to nearest texels of level 0", kTexture, {255, 0, 0, 255}},
  };
  // Each case draws the stripes written in level 0 and expects one uniform colour over the whole
  // covered area.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RwRaster* r = RW(rw_raster_create)(64, 32, 0, c.flags);
    ASSERT_NE(r, nullptr);
    write_level0(r, true);
    clear({0, 0, 0, 255});
    ASSERT_NE(RW(rw_camera_begin_update)(camera_), nullptr);
    // Each state must be accepted by the device (answer 1) before drawing, or the colour check
    // would mean nothing.
    ASSERT_EQ(RW(rw_render_state_set)(rw::kRsTextureRaster, reinterpret_cast<std::intptr_t>(r)), 1);
    ASSERT_EQ(RW(rw_render_state_set)(rw::kRsTextureFilter, 3), 1);
    ASSERT_EQ(RW(rw_render_state_set)(rw::kRsTextureAddress, 3), 1);
    ASSERT_EQ(RW(rw_render_state_set)(rw::kRsCullMode, 1), 1);
    // A y-down orthographic projection makes vertex coordinates window pixels. Both matrices are
    // pushed and popped so the fixture's own transforms survive.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, kWidth, kHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);
    // 64 x 32 texels onto 8 x 4 pixels: level 3.
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(10, 10);
    glTexCoord2f(1, 0), glVertex2f(18, 10);
    glTexCoord2f(1, 1), glVertex2f(18, 14);
    glTexCoord2f(0, 1), glVertex2f(10, 14);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    // Every pixel of the 8 by 4 covered area is checked, not just one sample.
    for (int y = 10; y < 14; ++y) {
      for (int x = 10; x < 18; ++x) ASSERT_EQ(pixel(x, y), c.want) << x << "," << y;
    }
    // Unbinding before the update ends leaves no raster bound when it is destroyed.
    RW(rw_render_state_set)(rw::kRsTextureRaster, 0);
    RW(rw_camera_end_update)(camera_);
    RW(rw_raster_destroy)(r);
  }
}

}  // namespace
}  // namespace rwtest
