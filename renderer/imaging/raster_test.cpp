// Rasters on the scripted device: what reaches the back end's slots, the
// context stack, sub-rasters, and the size rules for rasters read from files.
#include "imaging/raster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "testing/engine_fixture.h"

namespace {

// The engine is started for each test; script() reads what the scripted device last received for
// each slot and sets what it answers.
class Rasters : public rwtest::StartedEngine {
 protected:
  rwtest::Script& script() { return *rwtest_script(); }
};

TEST_F(Rasters, CreateDropsThePixelFormatAndAsksTheBackEnd) {
  rw::Raster* r = rw_raster_create(256, 256, 0, 0x0504);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(script().slotN[rw::kStdRasterCreate], 0x0004) << "the 0x0500 is dropped in this library";
  EXPECT_EQ(rw_raster_get_type(r), 4);
  EXPECT_EQ(rw_raster_get_parent(r), r);
  EXPECT_EQ(rw_raster_create(0, 10, 0, 4), nullptr);

  // The call count taken before and after shows that the back end is not asked at all.
  const int asked = script().slotCalls[rw::kStdRasterGetMipLevels];
  EXPECT_EQ(rw_raster_get_num_levels(r), 1);
  EXPECT_EQ(script().slotCalls[rw::kStdRasterGetMipLevels], asked) << "no mip flag, no question";

  // Answer 0 makes the create slot refuse; it is set back to 1 so the later calls in this test
  // succeed.
  script().slotAnswer[rw::kStdRasterCreate] = 0;
  EXPECT_EQ(rw_raster_create(8, 8, 0, 4), nullptr) << "a refusal leaves no raster";
  script().slotAnswer[rw::kStdRasterCreate] = 1;

  EXPECT_NE(rw_raster_lock(r, 2, 1), nullptr);
  // Level 2 and mode 1 pack into 1 + 2 * 256.
  EXPECT_EQ(script().slotN[rw::kStdRasterLock], 1 + 2 * 256);
  rw_raster_destroy(r);
}

TEST_F(Rasters, ContextStack) {
  rw::Raster* placeholder = rw_raster_get_current_context();
  ASSERT_NE(placeholder, nullptr) << "never null, even with nothing pushed";
  // The placeholder carries only the no-storage flag set when the module opens.
  EXPECT_EQ(placeholder->flags, 0x80);
  rw::Raster* a = rw_raster_create(4, 4, 0, 4);
  rw::Raster* b = rw_raster_create(4, 4, 0, 4);
  EXPECT_EQ(rw_raster_push_context(a), a);
  EXPECT_EQ(rw_raster_push_context(b), b);
  EXPECT_EQ(rw_raster_get_current_context(), b);
  EXPECT_EQ(rw_raster_pop_context(), b);
  EXPECT_EQ(script().slotB[rw::kStdSetRasterContext], a) << "the new top goes back to the device";
  EXPECT_EQ(rw_raster_pop_context(), a);
  EXPECT_EQ(rw_raster_get_current_context(), placeholder);
  EXPECT_EQ(rw_raster_push_context(nullptr), nullptr);

  // Nothing is pushed at this point, so the clear fails with kErrNoContext, which is 21.
  EXPECT_EQ(rw::raster_clear(0), nullptr) << "no context";
  EXPECT_EQ(rw::error_take().code, 21);
  EXPECT_EQ(rw_raster_clear(a, 0x11223344), 1);
  EXPECT_EQ(script().slotN[rw::kStdRasterClear], 0x11223344);
  EXPECT_EQ(rw_raster_get_current_context(), placeholder) << "pushed and popped";

  // A refused context pops nothing of the caller's.
  ASSERT_EQ(rw_raster_push_context(b), b);
  // The device now refuses every context switch, so the push inside rw_raster_clear fails before
  // anything is cleared or popped.
  script().slotAnswer[rw::kStdSetRasterContext] = 0;
  EXPECT_EQ(rw_raster_clear(a, 0), 0);
  script().slotAnswer[rw::kStdSetRasterContext] = 1;
  EXPECT_EQ(rw_raster_get_current_context(), b);
  rw_raster_pop_context();
  rw_raster_destroy(a);
  rw_raster_destroy(b);
}

TEST_F(Rasters, SubRastersPointAtTheTopLevelRaster) {
  rw::Raster* top = rw_raster_create(64, 64, 0, 2);
  rw::Raster* mid = rw_raster_create(32, 32, 0, 0x80 | 2);
  rw::Raster* leaf = rw_raster_create(8, 8, 0, 0x80 | 2);
  rw::Raster* owning = rw_raster_create(8, 8, 0, 2);
  // The flags field is set directly because raster_sub_raster checks this field, not the creation
  // flags.
  mid->flags = 0x80;
  leaf->flags = 0x80;
  ASSERT_EQ(rw_raster_sub_raster(mid, top, 10, 20, 32, 32), mid);
  ASSERT_EQ(rw_raster_sub_raster(leaf, mid, 1, 2, 8, 8), leaf);
  EXPECT_EQ(rw_raster_get_parent(leaf), top);
  std::int16_t x = 0, y = 0;
  rw_raster_get_offset(leaf, &x, &y);
  // 10 from mid's offset plus 1, and 20 plus 2 for y.
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 22);
  EXPECT_EQ(rw_raster_sub_raster(owning, top, 0, 0, 8, 8), nullptr) << "needs the no-storage flag";
  // Sub-rasters go before the raster they point into.
  for (rw::Raster* r : {leaf, mid, owning, top}) rw_raster_destroy(r);
}

// Ignores the name and always returns a 300x100 image at depth 32, whatever the file holds.
rw::Image* read_300x100(const char*) {
  rw::Image* image = rw::image_create(300, 100, 32);
  return rw::image_allocate_pixels(image);
}

TEST_F(Rasters, FileSizesFollowTheTextureCaps) {
  rw::image_register_format("fake", read_300x100, nullptr);
  // The process id keeps the file name apart from other test processes that share the temporary
  // directory.
  const std::string name = std::filesystem::temp_directory_path() / ("rw" + std::to_string(getpid()) + ".fake");
  // The file only needs to exist and be empty, because the registered reader never looks at it.
  std::fclose(std::fopen(name.c_str(), "wb"));
  struct Case {
    std::int32_t caps, width, height;
  };
  // Plain rounding turns 300x100 into 256x64; the square case then takes the height for both
  // sides; the last case keeps the image size.
  for (const Case& c : {Case{1, 256, 64}, Case{3, 64, 64}, Case{5, 300, 100}}) {
    rw::g_lib.textureCaps = c.caps;
    rw::Raster* r = rw_raster_read(name.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rw_raster_get_width(r), c.width) << "caps " << c.caps;
    EXPECT_EQ(rw_raster_get_height(r), c.height) << "caps " << c.caps;
    // The back end's set-image slot must see the resampled size, not 300x100.
    EXPECT_EQ(script().setImageWidth, c.width) << "the image was resampled first";
    EXPECT_EQ(script().setImageHeight, c.height);
    rw_raster_destroy(r);
  }
  std::remove(name.c_str());
}

TEST_F(Rasters, FailedFileReadsSayWhy) {
  rw::image_register_format("fake", read_300x100, nullptr);
  const std::string present = std::filesystem::temp_directory_path() / ("rw" + std::to_string(getpid()) + ".fake");
  const std::string missing = present + ".gone.fake";
  const std::string unknown = present + ".xyz";
  std::fclose(std::fopen(present.c_str(), "wb"));
  std::fclose(std::fopen(unknown.c_str(), "wb"));
  struct Case {
    const char* what;
    rw::Raster* (*read)(const char* name);
    const std::string& name;
    bool formatRefused;
    std::int32_t code;
  };
  auto plain = [](const char* name) { return rw_raster_read(name); };
  auto explicitFlags = [](const char* name) { return rw_raster_read_explicit(name, 4); };
  auto masked = [](const char* name) { return rw_raster_read_masked_raster(name, nullptr); };
  const Case cases[] = {
      {"missing file", plain, missing, false, static_cast<std::int32_t>(0x80000002u)},
      {"missing file, explicit", explicitFlags, missing, false, static_cast<std::int32_t>(0x80000002u)},
      {"missing file, masked", masked, missing, false, static_cast<std::int32_t>(0x80000002u)},
      {"unknown extension", plain, unknown, false, static_cast<std::int32_t>(0x80000009u)},
      {"format refused", plain, present, true, static_cast<std::int32_t>(0x80000009u)},
      {"format refused, explicit", explicitFlags, present, true, static_cast<std::int32_t>(0x80000009u)},
  };
  for (const Case& c : cases) {
    // Only the format-refused cases make the back end say no to the format request.
    script().slotAnswer[rw::kStdImageFindRasterFormat] = c.formatRefused ? 0 : 1;
    // Drops any earlier error so the check below sees only this read's code.
    rw::error_take();
    EXPECT_EQ(c.read(c.name.c_str()), nullptr) << c.what;
    EXPECT_EQ(rw::error_take().code, c.code) << c.what;
  }
  // Restored so later tests find a back end that accepts formats.
  script().slotAnswer[rw::kStdImageFindRasterFormat] = 1;
  std::remove(present.c_str());
  std::remove(unknown.c_str());
}

}  // namespace
