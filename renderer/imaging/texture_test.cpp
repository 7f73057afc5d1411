// Textures and dictionaries on a device with mip levels and palette formats:
// names, reference counts, look-up, the read path with named and generated
// mip levels, palettised rasters, and dictionaries destroyed under textures
// that live on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/error.h"
#include "imaging/tex_dictionary.h"
#include "imaging/texture.h"
#include "imaging/texture_test_device.h"

namespace rwtest {
namespace {

// Error value rw_error is expected to report after a texture name or a file name has been cut; the
// unsigned constant is cast so it compares with the int the tests get back.
constexpr int kNameTooLong = static_cast<int>(0x8000001Eu);

// Each test runs on the started engine with the fake device freshly reset, so device counters and
// the read log start empty in every test.
class Textures : public TextureEngine {
 protected:
  // Makes a raster of w by h pixels with depth 0 and the given flags; tests compare
  // device().created and device().destroyed against rasters made here.
  RwRaster* raster(int w = 8, int h = 8, int flags = 4) { return rw_raster_create(w, h, 0, flags); }

  // Reads the picture as a texture with generated mip levels.
  RwTexture* read_generated(const char* name, const char* content) {
    // Both switches are set before the read so the raster it makes has mip levels that are
    // generated rather than read from level files; they stay set for the rest of the test.
    picture(name, content);
    rw_texture_set_mipmapping(1);
    rw_texture_set_auto_mipmapping(1);
    return rw_texture_read(name, nullptr);
  }
};

TEST_F(Textures, NamesKeepThirtyOneCharactersAndCutLongerOnesWithAnError) {
  struct Case {
    std::size_t length;
    int error;
  };
  // Each length goes through both setters: 0 and 31 are kept whole with no error, while 32 and 200
  // are stored as their first 31 characters and record kNameTooLong, so a 200-character name reads
  // back as 31 'n's.
  for (const Case& c : {Case{0, rw::kErrNone}, Case{31, rw::kErrNone}, Case{32, kNameTooLong}, Case{200, kNameTooLong}}) {
    SCOPED_TRACE(c.length);
    RwTexture* t = rw_texture_create(nullptr);
    const std::string text(c.length, 'n');
    // The setter returns the texture even when it cuts the name, so only rw_error tells the cases
    // apart.
    ASSERT_EQ(rw_texture_set_name(t, text.c_str()), t);
    // Checked after each setter on its own, so the name setter and the mask setter each have to
    // record the error.
    EXPECT_EQ(rw_error(), c.error);
    ASSERT_EQ(rw_texture_set_mask_name(t, text.c_str()), t);
    EXPECT_EQ(rw_error(), c.error);
    EXPECT_EQ(std::string(rw_texture_get_name(t)), text.substr(0, 31));
    EXPECT_EQ(std::string(rw_texture_get_mask_name(t)), text.substr(0, 31));
    rw_texture_destroy(t);
  }
}

TEST_F(Textures, NewTexturesStartWithDefaultsEvenOnReusedMemory) {
  RwTexture* first = rw_texture_create(nullptr);
  rw_texture_set_masked(first, 1);
  rw_texture_set_filter_mode(first, 6);
  rw_texture_set_addressing(first, 3);
  EXPECT_EQ(rw_texture_get_masked(first), 1);
  rw_texture_destroy(first);
  RwTexture* t = rw_texture_create(nullptr);
  ASSERT_EQ(t, first) << "the free list hands the same entry out again";
  // The entry freed above comes back with masked 0, filter mode 1 and addressing 1 rather than the
  // 1, 6 and 3 set on it, so creation sets these fields instead of keeping the freed memory.
  EXPECT_EQ(rw_texture_get_masked(t), 0);
  EXPECT_EQ(rw_texture_get_filter_mode(t), 1);
  EXPECT_EQ(rw_texture_get_addressing(t), 1);
  // A new texture starts with one reference, held by the caller.
  EXPECT_EQ(rw_texture_get_ref_count(t), 1);
  rw_texture_destroy(t);
}

TEST_F(Textures, AddressingReadsZeroWhenUAndVDiffer) {
  RwTexture* t = rw_texture_create(nullptr);
  rw_texture_set_addressing(t, 3);
  // With U and V set together the getter returns their shared value; once V alone becomes 1 while
  // U stays 3 it returns 0.
  EXPECT_EQ(rw_texture_get_addressing(t), 3);
  reinterpret_cast<rw::Texture*>(t)->addressV = 1;  // as a stream read may leave it
  EXPECT_EQ(rw_texture_get_addressing(t), 0);
  rw_texture_destroy(t);
}

TEST_F(Textures, TheLastReferenceDestroysTheRasterAndNotBefore) {
  RwRaster* r = raster();
  RwTexture* t = rw_texture_create(r);
  ASSERT_EQ(rw_texture_get_raster(t), r);
  // add_ref returns the texture and raises the count to 2; destroy then returns what is left, 1,
  // without touching the raster.
  EXPECT_EQ(rw_texture_add_ref(t), t);
  EXPECT_EQ(rw_texture_get_ref_count(t), 2);
  EXPECT_EQ(rw_texture_destroy(t), 1);
  EXPECT_EQ(rw_texture_get_ref_count(t), 1);
  EXPECT_EQ(device().destroyed, 0);
  RwRaster* other = raster();
  // Swapping in another raster leaves r alive, so the test destroys r itself at the end.
  EXPECT_EQ(rw_texture_set_raster(t, other), t);
  EXPECT_EQ(device().destroyed, 0) << "the previous raster is the caller's";
  rw_texture_destroy(t);
  // The last release destroys the texture's current raster, other, and fake::destroy erases its
  // levels, which the next line checks.
  EXPECT_EQ(device().destroyed, 1);
  EXPECT_EQ(device().rasters.count(reinterpret_cast<rw::Raster*>(other)), 0u);
  rw_raster_destroy(r);
}

TEST_F(Textures, BindingSetsRasterFilterAndAddressingAsOneStateWhenUEqualsV) {
  Script* s = rwtest_script();
  RwRaster* r = raster();
  RwTexture* t = rw_texture_create(r);
  rw_texture_set_filter_mode(t, 4);
  rw_texture_set_addressing(t, 3);
  // Zeroing the script's states first makes any state the bind leaves alone read as 0.
  std::memset(s->states, 0, sizeof s->states);
  ASSERT_TRUE(rw::texture_set_render_states(reinterpret_cast<rw::Texture*>(t)));
  EXPECT_EQ(s->states[rw::kRsTextureRaster], reinterpret_cast<std::intptr_t>(r));
  EXPECT_EQ(s->states[rw::kRsTextureFilter], 4);
  // With U equal to V the bind sets the single address state to 3 and leaves the separate U state
  // at 0.
  EXPECT_EQ(s->states[rw::kRsTextureAddress], 3);
  EXPECT_EQ(s->states[rw::kRsTextureAddressU], 0);
  reinterpret_cast<rw::Texture*>(t)->addressV = 1;
  // After V alone is changed the bind sets U and V separately, U to 3 and V to 1.
  ASSERT_TRUE(rw::texture_set_render_states(reinterpret_cast<rw::Texture*>(t)));
  EXPECT_EQ(s->states[rw::kRsTextureAddressU], 3);
  EXPECT_EQ(s->states[rw::kRsTextureAddressV], 1);
  // Binding no texture still succeeds and sets the raster state to 0.
  ASSERT_TRUE(rw::texture_set_render_states(nullptr));
  EXPECT_EQ(s->states[rw::kRsTextureRaster], 0);
  rw_texture_destroy(t);
}

// Dictionaries.

RwTexture* named(const char* name) {
  // Texture with no raster, the given name and one reference; once added to a dictionary,
  // destroying the dictionary releases that reference, so tests leave such textures to their
  // dictionary.
  RwTexture* t = rw_texture_create(nullptr);
  rw_texture_set_name(t, name);
  return t;
}

// Collects names in walk order; the callback returns its texture because a null return ends the
// walk early.
std::vector<std::string> names_in(RwTexDictionary* d) {
  std::vector<std::string> out;
  rw_tex_dictionary_for_all_textures(
      d,
      [](RwTexture* t, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(rw_texture_get_name(t));
        return t;
      },
      &out);
  return out;
}

TEST_F(Textures, DictionariesKeepNewestFirstAndFindNamesIgnoringCase) {
  RwTexDictionary* d = rw_tex_dictionary_create();
  RwTexture* lower = named("brick");
  RwTexture* upper = named("BRICK");
  RwTexture* wall = named("wall");
  rw_tex_dictionary_add_texture(d, lower);
  rw_tex_dictionary_add_texture(d, upper);
  rw_tex_dictionary_add_texture(d, wall);
  // Each add goes to the front, so adding brick, BRICK and wall walks back as wall, BRICK, brick.
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"wall", "BRICK", "brick"}));
  // Matching ignores case, so both brick entries match "Brick", and the first in walk order, the
  // newer BRICK, is returned.
  EXPECT_EQ(rw_tex_dictionary_find_named_texture(d, "Brick"), upper) << "first in list order";
  // Only a whole-name match counts: a longer name and a prefix both find nothing.
  EXPECT_EQ(rw_tex_dictionary_find_named_texture(d, "brick2"), nullptr);
  EXPECT_EQ(rw_tex_dictionary_find_named_texture(d, "bric"), nullptr);

  RwTexDictionary* other = rw_tex_dictionary_create();
  // A texture belongs to one dictionary at a time; adding it to other takes it out of d.
  rw_tex_dictionary_add_texture(other, upper);
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"wall", "brick"})) << "adding moves it";
  // Removal needs no dictionary argument and returns the texture, leaving other empty.
  EXPECT_EQ(rw_tex_dictionary_remove_texture(upper), upper);
  EXPECT_TRUE(names_in(other).empty());
  // upper is in no dictionary now, so it is released directly; lower and wall are released when d
  // is destroyed.
  rw_texture_destroy(upper);
  rw_tex_dictionary_destroy(other);
  rw_tex_dictionary_destroy(d);
}

TEST_F(Textures, WalkingSurvivesTheCallbackTakingTexturesOutAndStopsOnNull) {
  RwTexDictionary* d = rw_tex_dictionary_create();
  for (const char* n : {"a", "b", "c"}) rw_tex_dictionary_add_texture(d, named(n));
  int visited = 0;
  // The callback releases each texture's only reference, which takes it out of the list while the
  // walk is on it; the walk still reaches all three and leaves the dictionary empty.
  rw_tex_dictionary_for_all_textures(
      d,
      [](RwTexture* t, void* data) {
        ++*static_cast<int*>(data);
        rw_texture_destroy(t);
        return t;
      },
      &visited);
  EXPECT_EQ(visited, 3);
  EXPECT_TRUE(names_in(d).empty());
  for (const char* n : {"a", "b", "c"}) rw_tex_dictionary_add_texture(d, named(n));
  visited = 0;
  // A null return stops the walk after the first texture, so the other two are still in d when it
  // is destroyed.
  rw_tex_dictionary_for_all_textures(
      d,
      [](RwTexture*, void* data) -> RwTexture* {
        ++*static_cast<int*>(data);
        return nullptr;
      },
      &visited);
  EXPECT_EQ(visited, 1);
  rw_tex_dictionary_destroy(d);
}

TEST_F(Textures, DestroyingADictionaryLeavesSurvivingTexturesUnlinked) {
  RwTexDictionary* first = rw_tex_dictionary_create();
  RwTexture* kept = named("kept");
  rw_tex_dictionary_add_texture(first, kept);
  rw_texture_add_ref(kept);  // held by someone else, say a Material
  rw_tex_dictionary_set_current(first);
  // Destroying the current dictionary clears the current pointer and drops one reference from each
  // texture it holds, taking kept from 2 to 1.
  rw_tex_dictionary_destroy(first);
  EXPECT_EQ(rw_tex_dictionary_get_current(), nullptr);
  EXPECT_EQ(rw_texture_get_ref_count(kept), 1);

  // The next dictionary takes the freed one's memory.
  RwTexDictionary* second = rw_tex_dictionary_create();
  ASSERT_EQ(second, first);
  RwTexture* other = named("other");
  rw_tex_dictionary_add_texture(second, other);
  // kept has one reference left, so this release destroys it; second sits at first's old address,
  // and the checks below show that this leaves second's list holding just other.
  rw_texture_destroy(kept);
  EXPECT_EQ(rw_tex_dictionary_find_named_texture(second, "other"), other)
      << "the surviving texture unlinked itself from the new dictionary";
  EXPECT_EQ(names_in(second), std::vector<std::string>{"other"});
  rw_tex_dictionary_destroy(second);
}

TEST_F(Textures, TheDictionaryMadeAtStartIsCurrentAndTakesItsTexturesAlongAtStop) {
  // Starting the engine made a dictionary and set it current, so reads share textures without any
  // set-up in the test.
  RwTexDictionary* d = rw_tex_dictionary_get_current();
  ASSERT_NE(d, nullptr);
  // The texture's only reference goes to the dictionary, and its raster is the first one the fake
  // device creates.
  rw_tex_dictionary_add_texture(d, rw_texture_create(raster()));
  // Stopping the engine destroys the current dictionary, which releases the texture and so
  // destroys its raster.
  rw_term();
  EXPECT_EQ(device().destroyed, 1) << "its texture released, and with it the raster";
  EXPECT_EQ(rw_tex_dictionary_get_current(), nullptr);
  EXPECT_EQ(rw_texture_set_mipmapping(1), 0) << "switches need a started engine";
}

// The read path.

TEST_F(Textures, ReadsAreSharedThroughTheCurrentDictionary) {
  picture("brick", "solid 8 8 1 2 3 255");
  // The reader is picked by the "tst" extension registered in SetUp and opens brick.tst in the
  // picture folder.
  RwTexture* t = rw_texture_read("brick", nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(rw_texture_get_name(t), "brick");
  EXPECT_STREQ(rw_texture_get_mask_name(t), "");
  // The second read, in another case, is found in the current dictionary: it returns the same
  // texture with one more reference and reads no file.
  EXPECT_EQ(rw_texture_read("Brick", nullptr), t) << "case is ignored";
  EXPECT_EQ(rw_texture_get_ref_count(t), 2);
  // Dropping the extra reference leaves the texture in the dictionary with the one reference the
  // dictionary holds.
  rw_texture_destroy(t);
  EXPECT_EQ(rw_tex_dictionary_find_named_texture(rw_tex_dictionary_get_current(), "BRICK"), t);
  EXPECT_EQ(rw_texture_get_ref_count(t), 1);
  EXPECT_EQ(device().reads, std::vector<std::string>{"brick.tst"});
  auto* raster = reinterpret_cast<rw::Raster*>(rw_texture_get_raster(t));
  EXPECT_EQ(rw::raster_format(raster), rw::kRasterFormat8888) << "no mip levels unless asked";
  // The solid picture's colour comes through at the far corner (7, 7) of level 0.
  EXPECT_EQ(device().colour(raster, 0, 7, 7), (Rgba{1, 2, 3, 255}));
}

TEST_F(Textures, WithoutACurrentDictionaryEveryReadReadsTheFile) {
  picture("brick", "solid 8 8 1 2 3 255");
  // With no current dictionary there is nothing to look the name up in or add the result to, so
  // each read makes a new texture from the file.
  rw_tex_dictionary_set_current(nullptr);
  RwTexture* a = rw_texture_read("brick", nullptr);
  RwTexture* b = rw_texture_read("brick", nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(reinterpret_cast<rw::Texture*>(a)->dictionary, nullptr);
  EXPECT_EQ(device().reads, (std::vector<std::string>{"brick.tst", "brick.tst"}));
  rw_texture_destroy(a);
  rw_texture_destroy(b);
}

TEST_F(Textures, ACallbackThatFindsNothingRecordsErrorTwentyTwo) {
  auto nothing = [](const char*, const char*) -> RwTexture* { return nullptr; };
  ASSERT_EQ(rw_texture_set_read_callback(nothing), 1);
  EXPECT_EQ(rw_texture_get_read_callback(), nothing);
  EXPECT_EQ(rw_texture_read("ghost", "mask"), nullptr);
  const rw::ErrorRecord e = rw::error_take();
  EXPECT_EQ(e.pluginId, rw::kModuleTexture);
  EXPECT_EQ(e.code, 22);
}

TEST_F(Textures, PicturesAreMadeThePowerOfTwoSizeTheDeviceAsksFor) {
  picture("wide", "stripes 12 6");
  RwTexture* t = rw_texture_read("wide", nullptr);
  ASSERT_NE(t, nullptr);
  auto* r = reinterpret_cast<rw::Raster*>(rw_texture_get_raster(t));
  // fake::find_format rounds each side down to a power of two, so the 12 by 6 picture becomes an 8
  // by 4 raster.
  EXPECT_EQ(r->width, 8);
  EXPECT_EQ(r->height, 4);
  rw_texture_destroy(t);
}

TEST_F(Textures, NamedMipLevelsAreReadFromTheirOwnFilesAtTheirOwnSizes) {
  const Rgba colours[] = {{10, 0, 0, 255}, {0, 20, 0, 255}, {0, 0, 30, 255}, {40, 40, 40, 255}};
  picture("wood", "solid 8 8 10 0 0 255");
  picture("woodm1", "solid 8 8 0 20 0 255");  // larger than its level: made to fit
  picture("woodm2", "solid 2 2 0 0 30 255");
  picture("woodm3", "solid 1 1 40 40 40 255");
  // With only the mip-level switch on, levels are read from files named by the default namer: base
  // name plus "m" and the level number.
  rw_texture_set_mipmapping(1);
  RwTexture* t = rw_texture_read("wood", nullptr);
  ASSERT_NE(t, nullptr);
  // The 8 by 8 raster has levels 8, 4, 2 and 1 pixels wide, one file each, read in level order.
  EXPECT_EQ(device().reads, (std::vector<std::string>{"wood.tst", "woodm1.tst", "woodm2.tst", "woodm3.tst"}));
  auto* r = reinterpret_cast<rw::Raster*>(rw_texture_get_raster(t));
  EXPECT_EQ(rw::raster_format(r), rw::kRasterFormat8888 | rw::kRasterFormatMipmap);
  const auto& levels = device().rasters.at(r);
  ASSERT_EQ(levels.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // One write per level shows each level was filled from its file once and not overwritten
    // afterwards.
    EXPECT_EQ(levels[static_cast<std::size_t>(i)].writes, 1);
    // Last pixel of each level: (8 >> i) - 1 is 7, 3, 1 and 0, so woodm1's 8 by 8 picture, cut to
    // 4 by 4 by fake::set_image, still shows its colour at (3, 3).
    const int last = (8 >> i) - 1;
    EXPECT_EQ(device().colour(r, i, last, last), colours[i]);
  }
  rw_texture_destroy(t);
}

TEST_F(Textures, MasksGetTheirOwnLevelFilesAndAMissingLevelFailsTheRead) {
  for (const char* n : {"wood", "woodm1", "woodm2", "woodm3", "mask", "maskm1", "maskm2"}) {
    picture(n, "solid 8 8 200 200 200 255");
  }
  rw_texture_set_mipmapping(1);
  // Mask files follow the same naming and each level's picture is read just before its mask;
  // woodm3 is read, then the missing maskm3 fails the read at level 3.
  EXPECT_EQ(rw_texture_read("wood", "mask"), nullptr) << "maskm3 is missing";
  EXPECT_EQ(device().reads, (std::vector<std::string>{"wood.tst", "mask.tst", "woodm1.tst", "maskm1.tst",
                                                      "woodm2.tst", "maskm2.tst", "woodm3.tst"}));
  // The single raster made for the read is destroyed with it, and nothing is added to the current
  // dictionary.
  EXPECT_EQ(device().created, 1);
  EXPECT_EQ(device().destroyed, 1) << "the raster goes with the failed read";
  EXPECT_TRUE(names_in(rw_tex_dictionary_get_current()).empty());
}

TEST_F(Textures, TheLevelNamerCanBeReplacedAndTheDefaultOneStopsAtLevelFifteen) {
  struct Case {
    int level;
    const char* name;
    const char* mask;
  };
  // The default namer appends "m" and the level as one hexadecimal digit to both names, so 1 gives
  // m1, 10 gives ma and 15 gives mf; levels 0 and 16 leave both names unchanged.
  for (const Case& c : {Case{0, "wood", "m"}, Case{1, "woodm1", "mm1"}, Case{10, "woodma", "mma"},
                        Case{15, "woodmf", "mmf"}, Case{16, "wood", "m"}}) {
    // Fresh buffers for each case, since the namer edits the names in place.
    char name[256] = "wood", mask[256] = "m";
    EXPECT_EQ(rw::texture_default_level_name(name, mask, c.level, 0), 1);
    EXPECT_STREQ(name, c.name) << c.level;
    EXPECT_STREQ(mask, c.mask) << c.level;
  }
  char name[256] = "wood", empty[256] = "";
  rw::texture_default_level_name(name, empty, 2, 0);
  EXPECT_STREQ(empty, "") << "an empty mask name stays empty";

  // A replacement namer that renames only the picture, leaving the mask name untouched.
  auto upper = [](char* n, char*, int level, int) {
    if (level) std::strcat(n, level == 1 ? "_half" : "_quarter");
    return 1;
  };
  ASSERT_EQ(rw_texture_set_mipmap_generation_callback(upper), 1);
  EXPECT_EQ(rw_texture_get_mipmap_generation_callback(), upper);
  // A 4 by 4 picture has levels of 4, 2 and 1 pixels, so three files are needed.
  for (const char* n : {"tile", "tile_half", "tile_quarter"}) picture(n, "solid 4 4 1 1 1 255");
  rw_texture_set_mipmapping(1);
  RwTexture* t = rw_texture_read("tile", nullptr);
  ASSERT_NE(t, nullptr);
  // Reading tile_quarter rather than tile_half_quarter shows the namer gets the base name afresh
  // for every level.
  EXPECT_EQ(device().reads, (std::vector<std::string>{"tile.tst", "tile_half.tst", "tile_quarter.tst"}));
  rw_texture_destroy(t);
}

// Each level of an automatic mip-level raster must be the box filter of the level above it.
void expect_box_filtered_chain(FakeDevice& d, rw::Raster* r) {
  const auto& levels = d.rasters.at(r);
  for (std::size_t i = 1; i < levels.size(); ++i) {
    SCOPED_TRACE(i);
    const Level& above = levels[i - 1];
    // The level above is rebuilt as a 32-bit image from the device's colours and resampled to the
    // next level's size; that level must match it exactly, and an ASSERT returns from this helper
    // at the first mismatch.
    rw::Image* source = rw::image_create(above.width, above.height, 32);
    rw::image_allocate_pixels(source);
    for (int y = 0; y < above.height; ++y) {
      for (int x = 0; x < above.width; ++x) {
        const Rgba c = d.colour(r, static_cast<int>(i - 1), x, y);
        std::memcpy(source->pixels + y * source->stride + 4 * x, c.data(), 4);
      }
    }
    rw::Image* want = rw::image_create_resample(source, levels[i].width, levels[i].height);
    for (int y = 0; y < levels[i].height; ++y) {
      for (int x = 0; x < levels[i].width; ++x) {
        Rgba w{};
        std::memcpy(w.data(), want->pixels + y * want->stride + 4 * x, 4);
        ASSERT_EQ(d.colour(r, static_cast<int>(i), x, y), w) << x << "," << y;
      }
    }
    rw::image_destroy(want);
    rw::image_destroy(source);
  }
}

TEST_F(Textures, GeneratedLevelsHalveDownToOnePixelEachFromTheLevelAbove) {
  RwTexture* t = read_generated("noise", "noise 64 32 7");
  ASSERT_NE(t, nullptr);
  auto* r = reinterpret_cast<rw::Raster*>(rw_texture_get_raster(t));
  EXPECT_EQ(rw::raster_format(r), rw::kRasterFormat8888 | rw::kRasterFormatMipmap | rw::kRasterFormatAutoMipmap)
      << "the flag is back after the generation";
  const auto& levels = device().rasters.at(r);
  // levels_of gives 7 levels for 64 by 32, and each side stops at one pixel, so the last two are 2
  // by 1 and 1 by 1.
  const std::pair<int, int> sizes[] = {{64, 32}, {32, 16}, {16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}};
  ASSERT_EQ(levels.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(std::make_pair(levels[i].width, levels[i].height), sizes[i]);
    // Every level, generated ones included, has been written at least once.
    EXPECT_GE(levels[i].writes, 1);
  }
  EXPECT_EQ(device().reads, std::vector<std::string>{"noise.tst"}) << "no level files";
  expect_box_filtered_chain(device(), r);
  rw_texture_destroy(t);
}

TEST_F(Textures, TheGeneratorTakesTheCallersImageAndLeavesItToTheCaller) {
  RwRaster* r = raster(4, 4, 0x8004);
  rw::Image* image = rw::image_create(4, 4, 8);
  rw::image_allocate_pixels(image);
  // Indices alternate 0 and 1 along each row, and the two palette entries below are opaque black
  // and opaque white, so level 0 has black and white columns.
  for (int i = 0; i < 16; ++i) image->pixels[(i / 4) * image->stride + i % 4] = static_cast<std::uint8_t>(i % 2);
  const std::uint8_t entries[8] = {0, 0, 0, 255, 255, 255, 255, 255};
  std::memcpy(image->palette, entries, 8);
  ASSERT_EQ(rw_texture_raster_generate_mipmaps(r, image), 1);
  auto* raw = reinterpret_cast<rw::Raster*>(r);
  EXPECT_EQ(device().colour(raw, 0, 1, 0), (Rgba{255, 255, 255, 255})) << "level 0 from the palettised image";
  // Each level 1 pixel covers two black and two white pixels, averaging 127.5, read as 128; level
  // 2 averages four 128s and stays 128.
  EXPECT_EQ(device().colour(raw, 1, 0, 0), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(device().colour(raw, 2, 0, 0), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(image->depth, 8) << "the caller's image is not replaced";
  // The image is still the caller's to destroy after the call.
  rw::image_destroy(image);
  rw_raster_destroy(r);
}

// Palettised rasters.

TEST_F(Textures, PalettisedRastersTakeThePicturesPaletteOrABuiltOne) {
  struct Case {
    const char* content;
    std::int32_t format;
    bool keepsPicturePalette;
  };
  // Only the pal8 picture into a pal8 raster keeps its own palette; stripes have none, and
  // fake::set_image wants the image depth to match the raster, so a pal8 picture cannot go into a
  // 4-bit raster as it is.
  const Case kCases[] = {
      {"pal8 8 8 5", rw::kRasterFormatPal8, true},
      {"stripes 8 8", rw::kRasterFormatPal8, false},
      {"stripes 8 8", rw::kRasterFormatPal4, false},
      {"pal8 8 8 5", rw::kRasterFormatPal4, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.content << " format " << c.format);
    device().format = c.format;
    picture("p", c.content);
    // No current dictionary, so each case reads the rewritten p.tst instead of finding the
    // previous case's texture.
    rw_tex_dictionary_set_current(nullptr);
    RwTexture* t = rw_texture_read("p", nullptr);
    ASSERT_NE(t, nullptr);
    auto* r = reinterpret_cast<rw::Raster*>(rw_texture_get_raster(t));
    const Level& l = device().rasters.at(r)[0];
    // fake::set_image stores 4 << bits bytes of palette: 1024 for 8 bits, 64 for 4 bits.
    ASSERT_EQ(l.palette.size(), c.format == rw::kRasterFormatPal8 ? 1024u : 64u);
    if (c.keepsPicturePalette) {
      // Entry 3 of the picture's palette starts at byte 12 with 3 * 60 + 5 = 185.
      EXPECT_EQ(l.palette[4 * 3], 3 * 60 + 5);
    }
    rw::Image* original = fake::read_picture((folder_ / "p.tst").c_str());
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        Rgba want{};
        const std::uint8_t* p = original->depth == 32 ? original->pixels + y * original->stride + 4 * x
                                                      : original->palette + 4 * original->pixels[y * original->stride + x];
        std::memcpy(want.data(), p, 4);
        // Stripes use two colours and the pal8 picture four, so even 16 entries hold them all and
        // every pixel must come through unchanged.
        ASSERT_EQ(device().colour(r, 0, x, y), want) << x << "," << y << ": few colours come through exactly";
      }
    }
    rw::image_destroy(original);
    rw_texture_destroy(t);
  }
}

TEST_F(Textures, MipLevelsShareOnePaletteKeptWhenAlreadyCommonElseBuilt) {
  device().format = rw::kRasterFormatPal8;
  rw_texture_set_mipmapping(1);
  struct Case {
    const char* level2;
    bool keeps;
  };
  // A level 2 picture with the same shift shares the others' palette, which is kept; a different
  // shift or a 32-bit level makes the levels disagree, so one palette is built for all.
  for (const Case& c : {Case{"pal8 2 2 5", true}, Case{"pal8 2 2 6", false}, Case{"solid 2 2 9 9 9 255", false}}) {
    SCOPED_TRACE(c.level2);
    picture("pal", "pal8 8 8 5");
    picture("palm1", "pal8 4 4 5");
    picture("palm2", c.level2);
    picture("palm3", "pal8 1 1 5");
    rw_tex_dictionary_set_current(nullptr);
    RwTexture* t = rw_texture_read("pal", nullptr);
    ASSERT_NE(t, nullptr);
    auto* r = reinterpret_cast<rw::Raster*>(rw_texture_get_raster(t));
    const auto& levels = device().rasters.at(r);
    ASSERT_EQ(levels.size(), 4u);
    for (const Level& l : levels) EXPECT_EQ(l.palette, levels[0].palette);
    // Every entry of a picture palette has alpha 255, so alpha on entry 255 tells the picture's
    // palette from a built one.
    EXPECT_EQ(levels[0].palette[4 * 255 + 3] == 255, c.keeps) << "a built palette leaves unused entries zero";
    // Pixel (1, 0) holds index 1, coloured 1 * 60 + 5 = 65, 10, 20, whichever palette is in use.
    EXPECT_EQ(device().colour(r, 0, 1, 0), (Rgba{65, 10, 20, 255}));
    rw_texture_destroy(t);
  }
}

TEST_F(Textures, GeneratedLevelsOfAPalettisedRasterShareOnePalette) {
  device().format = rw::kRasterFormatPal4;
  // 16 by 16 stripes give levels of 16, 8, 4, 2 and 1 pixels, all under one 4-bit palette.
  RwTexture* t = read_generated("s", "stripes 16 16");
  ASSERT_NE(t, nullptr);
  auto* r = reinterpret_cast<rw::Raster*>(rw_texture_get_raster(t));
  const auto& levels = device().rasters.at(r);
  ASSERT_EQ(levels.size(), 5u);
  for (const Level& l : levels) EXPECT_EQ(l.palette, levels[0].palette);
  EXPECT_EQ(device().colour(r, 0, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(device().colour(r, 0, 1, 0), (Rgba{0, 0, 255, 255}));
  // Each level 1 pixel averages a red and a blue column, 127.5 read as 128 in both channels;
  // smaller levels average these same pixels and keep the colour.
  EXPECT_EQ(device().colour(r, 1, 0, 0), (Rgba{128, 0, 128, 255})) << "red and blue averaged";
  EXPECT_EQ(device().colour(r, 4, 0, 0), (Rgba{128, 0, 128, 255}));
  rw_texture_destroy(t);
}

TEST_F(Textures, FileNamesOfTwoHundredFiftySixCharactersAreCut) {
  const std::string longName(300, 'x');
  // The 300-character name is longer than the file name buffer, so the read fails and the cut is
  // recorded.
  EXPECT_EQ(rw_texture_read(longName.c_str(), nullptr), nullptr);
  EXPECT_EQ(rw_error(), kNameTooLong) << "recorded before the missing file";
}

}  // namespace
}  // namespace rwtest
