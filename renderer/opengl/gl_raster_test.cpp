// Rasters of the OpenGL device with real textures and the real window:
// format choice, mip levels and level locks, uploads read back from OpenGL,
// clears of texture contexts, camera-raster locks and blits onto the window.
#include <GL/gl.h>

#include <vector>

#include "opengl/gl_fixture.h"
#include "engine/constants.h"

namespace rwtest {
namespace {

// The error value rw_error returns after a level lock out of range.
constexpr int kBadLevel = static_cast<int>(0x8000000Fu);

class GlRaster : public GlEngine {};
RW_OPENGL_TEST_SUITE(GlRaster);

TEST_P(GlRaster, PicturesBecomePowerOfTwoTexturesOpaqueOrNot) {
  struct Case {
    int width, height;
    std::uint8_t alpha;
    int wantWidth, wantHeight, format, depth;
  };
  // Sizes shrink to the power of two not above them, so 300 x 200 becomes 256 x 128 and 64 x 64
  // stays.
  const Case kCases[] = {
      {300, 200, 255, 256, 128, 0x0600, 24},
      {300, 200, 0, 256, 128, 0x0500, 32},
      {64, 64, 255, 64, 64, 0x0600, 24},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " alpha " << int{c.alpha});
    RwImage* image = make_image(c.width, c.height, {10, 20, 30, 255});
    // One pixel is enough to need an alpha channel.
    RW(rw_image_get_pixels)(image)[(c.height - 1) * RW(rw_image_get_stride)(image) + 3] = c.alpha;
    RwRaster* r = RW(rw_raster_create_from_image)(image, 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(RW(rw_raster_get_width)(r), c.wantWidth);
    EXPECT_EQ(RW(rw_raster_get_height)(r), c.wantHeight);
    EXPECT_EQ(RW(rw_raster_get_format)(r), c.format);
    EXPECT_EQ(RW(rw_raster_get_depth)(r), c.depth);
    const std::uint8_t* texels = RW(rw_raster_lock)(r, 0, 2);
    ASSERT_NE(texels, nullptr);
    // Bytes 0 and 2 of the top-left texel hold the picture's red and blue, 10 and 30.
    EXPECT_EQ(texels[0], 10);
    EXPECT_EQ(texels[2], 30);
    RW(rw_raster_unlock)(r);
    RW(rw_raster_destroy)(r);
    RW(rw_image_destroy)(image);
  }
  RwImage* image = make_image(8, 8, {0, 0, 0, 255});
  // Camera textures are refused before any size is chosen.
  EXPECT_EQ(RW(rw_raster_create_from_image)(image, 5), nullptr) << "camera textures are not made from pictures";
  EXPECT_EQ(RW(rw_error)(), static_cast<int>(0x8000000Du));
  RW(rw_image_destroy)(image);
}

TEST_P(GlRaster, MipLevelsAndLevelLocks) {
  RwRaster* r = RW(rw_raster_create)(64, 16, 0, 0x8004);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(RW(rw_raster_get_format)(r), 0x8500);
  // 64 x 16 halves to 1 x 1 over 7 levels; heights stop at 1 once they would reach 0.
  EXPECT_EQ(RW(rw_raster_get_num_levels)(r), 7);

  // Every level written with its own grey, then read back from OpenGL.
  for (int level = 0; level < 7; ++level) {
    std::uint8_t* p = RW(rw_raster_lock)(r, level, 1 | 4);
    ASSERT_NE(p, nullptr) << level;
    const int w = RW(rw_raster_get_width)(r), h = RW(rw_raster_get_height)(r);
    // While a level is locked, the raster reports the level's size; the unlock below restores 64 x
    // 16.
    EXPECT_EQ(w, std::max(64 >> level, 1));
    EXPECT_EQ(h, std::max(16 >> level, 1));
    EXPECT_EQ(RW(rw_raster_get_stride)(r), 4 * w);
    // Each level gets its own grey, level * 30.
    std::fill(p, p + 4 * w * h, static_cast<std::uint8_t>(level * 30));
    RW(rw_raster_unlock)(r);
    EXPECT_EQ(RW(rw_raster_get_width)(r), 64);
    EXPECT_EQ(RW(rw_raster_get_height)(r), 16);
  }
  const std::uint8_t* p = RW(rw_raster_lock)(r, 2, 2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(RW(rw_raster_get_width)(r), 16);
  EXPECT_EQ(RW(rw_raster_get_height)(r), 4);
  EXPECT_EQ(p[0], 60);
  // The last byte of the 16 x 4 level, at 16 * 4 * 4 - 1 = 255, holds level 2's grey of 60.
  EXPECT_EQ(p[16 * 4 * 4 - 1], 60);
  // A second lock is refused while the first holds the raster, so the reported width stays the
  // level's.
  EXPECT_EQ(RW(rw_raster_lock)(r, 0, 2), nullptr) << "a second lock is refused";
  RW(rw_raster_unlock)(r);
  EXPECT_EQ(RW(rw_raster_get_width)(r), 64);

  // Clears any earlier error, so the check below sees only this lock's.
  RW(rw_error)();
  // 64 >> 7 and 16 >> 7 are both 0, so level 7 is refused and the size stays as it was.
  EXPECT_EQ(RW(rw_raster_lock)(r, 7, 2), nullptr);
  EXPECT_EQ(RW(rw_error)(), kBadLevel);
  EXPECT_EQ(RW(rw_raster_get_width)(r), 64);
  EXPECT_EQ(RW(rw_raster_get_height)(r), 16);
  RW(rw_raster_destroy)(r);
}

TEST_P(GlRaster, NormalRasterUploadsAPowerOfTwoTexture) {
  RwRaster* r = RW(rw_raster_create)(100, 50, 0, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(RW(rw_raster_get_format)(r), 0x0500);
  std::uint8_t* p = RW(rw_raster_lock)(r, 0, 1);
  ASSERT_NE(p, nullptr);
  // The stride follows the raster's width of 100, not the texture's 128.
  EXPECT_EQ(RW(rw_raster_get_stride)(r), 400);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 100; ++x) {
      std::uint8_t* q = p + y * 400 + x * 4;
      q[0] = static_cast<std::uint8_t>(x);
      q[1] = static_cast<std::uint8_t>(y);
      q[2] = 7;
      q[3] = 255;
    }
  }
  RW(rw_raster_unlock)(r);
  ASSERT_NE(RW(rw_camera_begin_update)(camera_), nullptr);
  EXPECT_EQ(texture_param(r, GL_TEXTURE_WRAP_S), GL_REPEAT);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  // 100 x 50 rounds up to 128 x 64.
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 64);
  // Rows are 100 pixels apart in the texture's source: texel (x, y) is the raster's.
  std::vector<std::uint8_t> texels(128 * 64 * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  // Texel (99, 30) sits at (30 * 128 + 99) * 4 in the texture and holds x 99, y 30, so rows were
  // read 400 bytes apart.
  EXPECT_EQ(texels[(30 * 128 + 99) * 4 + 0], 99);
  EXPECT_EQ(texels[(30 * 128 + 99) * 4 + 1], 30);
  // The texture raster is unbound before the raster is destroyed.
  RW(rw_render_state_set)(rw::kRsTextureRaster, 0);
  RW(rw_camera_end_update)(camera_);
  RW(rw_raster_destroy)(r);
}

// Normal rasters live in the top-left corner of a wider power-of-two texture:
// whatever their width, a read lock and an image read give back exactly the
// pixels written, and a read-write lock that changes one pixel changes one.
TEST_P(GlRaster, NormalRastersReadBackWhatTheyHoldAtAnyWidth) {
  struct Size {
    int width, height;
  };
  // 100 and 33 are not powers of two, so their rows are closed up on read; 64 x 32 fills its
  // texture exactly.
  const Size kSizes[] = {{100, 50}, {33, 7}, {64, 32}};
  const auto expected = [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y), 255};
  };
  for (const Size& c : kSizes) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    RwRaster* r = RW(rw_raster_create)(c.width, c.height, 0, 0);
    ASSERT_NE(r, nullptr);
    std::uint8_t* p = RW(rw_raster_lock)(r, 0, 1 | 4);
    ASSERT_NE(p, nullptr);
    const int stride = RW(rw_raster_get_stride)(r);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const Rgba v = expected(x, y);
        std::copy(v.begin(), v.end(), p + y * stride + x * 4);
      }
    }
    RW(rw_raster_unlock)(r);

    // A read-write lock fetches the texture, so the loop below checks what was uploaded.
    p = RW(rw_raster_lock)(r, 0, 1 | 2);
    ASSERT_NE(p, nullptr);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) wrong += !std::equal(p + y * stride + x * 4, p + y * stride + x * 4 + 4, expected(x, y).begin());
    }
    EXPECT_EQ(wrong, 0) << "of " << c.width * c.height << " pixels read through a lock";
    const Rgba changed{1, 2, 3, 4};
    std::copy(changed.begin(), changed.end(), p + 3 * stride + 7 * 4);
    RW(rw_raster_unlock)(r);

    RwImage* image = RW(rw_image_create)(c.width, c.height, 32);
    RW(rw_image_allocate_pixels)(image);
    // This goes through image_get_raster, which locks the raster itself.
    ASSERT_NE(RW(rw_image_set_from_raster)(image, r), nullptr);
    const std::uint8_t* q = RW(rw_image_get_pixels)(image);
    const int imageStride = RW(rw_image_get_stride)(image);
    wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const Rgba want = x == 7 && y == 3 ? changed : expected(x, y);
        wrong += !std::equal(want.begin(), want.end(), q + y * imageStride + x * 4);
      }
    }
    EXPECT_EQ(wrong, 0) << "after a read-write lock that changed pixel (7, 3)";
    RW(rw_image_destroy)(image);
    RW(rw_raster_destroy)(r);
  }
}

TEST_P(GlRaster, ClearingAnOpaqueTextureWritesNoAlpha) {
  RwImage* image = make_image(4, 4, {0, 0, 0, 255});
  RwRaster* r = RW(rw_raster_create_from_image)(image, 4);
  ASSERT_EQ(RW(rw_raster_get_format)(r), 0x0600);
  // The pixel value of (17, 34, 51, 68): R, G, B, A from the high byte down.
  ASSERT_EQ(RW(rw_raster_clear)(r, 0x11223344), 1);
  const std::uint8_t* p = RW(rw_raster_lock)(r, 0, 2);
  ASSERT_NE(p, nullptr);
  // 4 pixels of 3 bytes each make 12 bytes, so the clear's alpha of 68 has nowhere to go.
  EXPECT_EQ(RW(rw_raster_get_stride)(r), 12);
  const std::vector<std::uint8_t> row(p, p + 12);
  EXPECT_EQ(row, (std::vector<std::uint8_t>{17, 34, 51, 17, 34, 51, 17, 34, 51, 17, 34, 51}));
  RW(rw_raster_unlock)(r);
  RW(rw_raster_destroy)(r);
  RW(rw_image_destroy)(image);
}

TEST_P(GlRaster, CameraRasterLocksReadTheWindowTopDownAndWriteItBack) {
  clear({255, 0, 0, 255});
  RwRaster* band = RW(rw_raster_create)(1, 1, 0, 0x82);
  // The band is the top 8 rows of the window; clearing it writes green over the red.
  ASSERT_NE(RW(rw_raster_sub_raster)(band, raster_, 0, 0, kWidth, 8), nullptr);
  ASSERT_EQ(RW(rw_raster_clear)(band, static_cast<int>(0x00FF00FFu)), 1);

  std::uint8_t* p = RW(rw_raster_lock)(raster_, 0, 2);
  ASSERT_NE(p, nullptr);
  const int stride = RW(rw_raster_get_stride)(raster_);
  EXPECT_EQ(stride, kWidth * 4);
  // Byte 1 of row 0 is the green of the band, and byte 0 of row 8 is the red below it.
  EXPECT_EQ(p[1], 255) << "row 0 is the window's top";
  EXPECT_EQ(p[8 * stride], 255);
  RW(rw_raster_unlock)(raster_);
  // The unlock redraws the window from the read-back, and the window stays as it was.
  EXPECT_EQ(pixel(3, 3), (Rgba{0, 255, 0, 255})) << "a read lock redraws the window unchanged";
  EXPECT_EQ(pixel(3, 40), (Rgba{255, 0, 0, 255}));

  // A sub-raster lock points into the same read-back at its offsets.
  RwRaster* inner = RW(rw_raster_create)(1, 1, 0, 0x82);
  ASSERT_NE(RW(rw_raster_sub_raster)(inner, raster_, 10, 30, 4, 4), nullptr);
  // The lock points into the top raster's read-back, so rows are the top's stride apart.
  std::uint8_t* q = RW(rw_raster_lock)(inner, 0, 1);
  ASSERT_NE(q, nullptr);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* px = q + y * stride + x * 4;
      px[0] = 0, px[1] = 0, px[2] = 255, px[3] = 255;
    }
  }
  RW(rw_raster_unlock)(inner);
  EXPECT_EQ(pixel(10, 30), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(pixel(13, 33), (Rgba{0, 0, 255, 255}));
  // Column 14 lies just right of the 4-wide sub-raster and stays red.
  EXPECT_EQ(pixel(14, 33)[0], 255);
  RW(rw_raster_destroy)(inner);
  RW(rw_raster_destroy)(band);
}

// A camera raster locked again before its unlock (directly, or by a copy of
// the raster onto itself) gives its read-back up with the last unlock: later
// read-backs see the window as it is, and no unlock paints an old frame.
TEST_P(GlRaster, EveryCameraLockIsCountedSoReadBacksFollowTheWindow) {
  struct Case {
    const char* name;
    void (*lockTwice)(RwRaster* r);
  };
  const Case kCases[] = {
      {"two locks, two unlocks",
       [](RwRaster* r) {
         std::uint8_t* first = RW(rw_raster_lock)(r, 0, 2);
         ASSERT_NE(first, nullptr);
         // Both locks point into one read-back.
         EXPECT_EQ(RW(rw_raster_lock)(r, 0, 1 | 2), first) << "the second lock shares the read-back";
         RW(rw_raster_unlock)(r);
         RW(rw_raster_unlock)(r);
       }},
      {"rendered onto itself",
       [](RwRaster* r) {
         ASSERT_NE(RW(rw_raster_push_context)(r), nullptr);
         // A camera-onto-camera render copies rows, locking the raster twice.
         EXPECT_NE(RW(rw_raster_render)(r, 0, 0), nullptr);
         ASSERT_NE(RW(rw_raster_pop_context)(), nullptr);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    clear({255, 0, 0, 255});
    c.lockTwice(raster_);
    // Each clear must show in the next read-back; a read-back left over from the double lock would
    // show the older colour.
    for (const Rgba colour : {Rgba{0, 255, 0, 255}, Rgba{0, 0, 255, 255}}) {
      clear(colour);
      EXPECT_EQ(RenderFixture::pixel(3, 3), colour) << "read back through the engine";
      EXPECT_EQ(pixel(3, 3), colour) << "the window after that read-back's unlock";
    }
  }
}

TEST_P(GlRaster, RastersAreDrawnOntoTheCamera) {
  clear({0, 0, 64, 255});
  RwImage* image = make_image(16, 8, {250, 200, 0, 255});
  RwRaster* opaque = RW(rw_raster_create_from_image)(image, 4);
  // Half transparent, half opaque white: the transparent half blends away.
  RwRaster* halves = RW(rw_raster_create)(16, 8, 0, 4);
  std::uint8_t* p = RW(rw_raster_lock)(halves, 0, 1);
  for (int i = 0; i < 16 * 8; ++i) {
    const bool left = i % 16 < 8;
    p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = 255;
    p[4 * i + 3] = left ? 0 : 255;
  }
  RW(rw_raster_unlock)(halves);

  // The opaque right half of `halves` on its own, through a sub-raster.
  RwRaster* right = RW(rw_raster_create)(1, 1, 0, 0x84);
  ASSERT_NE(RW(rw_raster_sub_raster)(right, halves, 8, 0, 8, 8), nullptr);

  ASSERT_NE(RW(rw_camera_begin_update)(camera_), nullptr);
  ASSERT_NE(RW(rw_raster_push_context)(raster_), nullptr);
  // The 16 x 8 picture covers columns 20 to 35 and rows 10 to 17, which the checks below probe at
  // both edges.
  EXPECT_NE(RW(rw_raster_render)(opaque, 20, 10), nullptr);
  // The left half (columns 60 to 67) has alpha 0 and blends away; the right half from 68 on is
  // white.
  EXPECT_NE(RW(rw_raster_render)(halves, 60, 10), nullptr);
  // Scaled to 32 wide from column 20, the picture ends at column 51.
  EXPECT_NE(RW(rw_raster_render_scaled)(opaque, 20, 40, 32, 8), nullptr);
  // The 8 x 8 right half covers columns 90 to 97 and rows 60 to 67; it is opaque, so the unblended
  // draw matches.
  EXPECT_NE(RW(rw_raster_render_fast)(right, 90, 60), nullptr);
  ASSERT_NE(RW(rw_raster_pop_context)(), nullptr);
  RW(rw_camera_end_update)(camera_);

  const Rgba kBackground{0, 0, 64, 255}, kOpaque{250, 200, 0, 255}, kWhite{255, 255, 255, 255};
  EXPECT_EQ(pixel(20, 10), kOpaque);
  EXPECT_EQ(pixel(35, 17), kOpaque);
  EXPECT_EQ(pixel(36, 17), kBackground);
  EXPECT_EQ(pixel(20, 18), kBackground);
  EXPECT_EQ(pixel(62, 12), kBackground);
  EXPECT_EQ(pixel(70, 12), kWhite);
  EXPECT_EQ(pixel(51, 44), kOpaque);
  EXPECT_EQ(pixel(52, 44), kBackground);
  EXPECT_EQ(pixel(90, 60), kWhite);
  EXPECT_EQ(pixel(97, 67), kWhite);
  EXPECT_EQ(pixel(98, 67), kBackground);
  // The blit's pushed attributes restore depth testing and depth writes.
  EXPECT_EQ(get_int(GL_DEPTH_TEST), GL_TRUE) << "the blit's state is undone";
  EXPECT_EQ(get_int(GL_DEPTH_WRITEMASK), GL_TRUE);
  RW(rw_raster_destroy)(right);
  RW(rw_raster_destroy)(opaque);
  RW(rw_raster_destroy)(halves);
  RW(rw_image_destroy)(image);
}

TEST_P(GlRaster, ImagesAreReadBackFromTheWindow) {
  clear({12, 34, 56, 255});
  RwImage* image = RW(rw_image_create)(kWidth, kHeight, 32);
  RW(rw_image_allocate_pixels)(image);
  ASSERT_NE(RW(rw_image_set_from_raster)(image, raster_), nullptr);
  const std::uint8_t* p = RW(rw_image_get_pixels)(image);
  // The image's first pixel is the window's cleared colour, read through a camera lock.
  EXPECT_EQ(p[0], 12);
  EXPECT_EQ(p[1], 34);
  EXPECT_EQ(p[2], 56);
  RW(rw_image_destroy)(image);
}

}  // namespace
}  // namespace rwtest
