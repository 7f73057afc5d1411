// Test double for the texture tests: a device with mip levels and palette
// formats that keeps every level's pixels in memory, and a picture reader
// over small text files ("solid W H R G B A", "stripes W H", "noise W H
// SEED", "pal8 W H SHIFT") that logs which files it read.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "imaging/image.h"
#include "imaging/raster.h"
#include "imaging/texture.h"
#include "testing/engine_fixture.h"

namespace rwtest {

using Rgba = std::array<std::uint8_t, 4>;

// Storage for one mip level of a fake raster, packed with no row padding.
struct Level {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;   // RGBA, or one index per pixel for palette formats
  std::vector<std::uint8_t> palette;  // palette formats: the palette written with the level
  // Number of set_image calls that landed on this level.
  int writes = 0;
};

// Shared state of the fake device, one instance for the whole process; TextureEngine::SetUp resets
// it by assigning a default one, since the static outlives each test.
struct FakeDevice {
  std::int32_t format = rw::kRasterFormat8888;  // what ImageFindRasterFormat answers
  // Levels of each live raster by address, level 0 first; fake::destroy erases the entry, so a
  // count of 0 means the raster is gone.
  std::map<rw::Raster*, std::vector<Level>> rasters;
  // Level under lock for each raster, 0 when unlocked.
  std::map<rw::Raster*, std::int32_t> lockedLevel;
  int created = 0, destroyed = 0;
  std::vector<std::string> reads;  // file names the reader opened, without folder

  static FakeDevice& get() {
    static FakeDevice d;
    return d;
  }

  // The colour of pixel (x, y) of a level, through its palette where it has one.
  Rgba colour(rw::Raster* r, int level, int x, int y) {
    // The index is y * width + x because levels have no row padding: (1, 2) on a 4-wide level is
    // byte 36 in 32-bit form, or index 9 into the pixels for a palette.
    const Level& l = rasters.at(r)[level];
    Rgba c{};
    if (l.palette.empty()) {
      std::memcpy(c.data(), &l.pixels[(y * l.width + x) * 4], 4);
    } else {
      std::memcpy(c.data(), &l.palette[l.pixels[y * l.width + x] * 4], 4);
    }
    return c;
  }
};

// Counts halvings until both sides reach 0: 8 by 8 gives 8, 4, 2, 1, four levels; 64 by 32 gives
// seven, the longer side deciding; 0 by 0 gives 0.
inline std::int32_t levels_of(std::int32_t w, std::int32_t h) {
  std::int32_t n = 0;
  for (; w > 0 || h > 0; w >>= 1, h >>= 1) ++n;
  return n;
}

// 4-bit is tested first, so a format with both bits set counts as 4-bit; 0 means 32-bit with no
// palette.
inline int palette_bits(const rw::Raster* r) {
  const std::int32_t f = rw::raster_format(r);
  return f & rw::kRasterFormatPal4 ? 4 : f & rw::kRasterFormatPal8 ? 8 : 0;
}

namespace fake {

// Largest power of two not above v: 12 gives 8, 6 gives 4, and any v below 2 gives 1.
inline std::int32_t pow2_at_most(std::int32_t v) {
  std::int32_t p = 1;
  while (p * 2 <= v) p <<= 1;
  return p;
}

// Answers which raster an image should become: the device's format plus only the mip flags the
// caller passed, each side rounded down to a power of two, and a depth of 4, 8 or 32 from the
// palette bits.
inline int find_format(void* a, void* b, std::int32_t flags) {
  auto* answer = static_cast<rw::Raster*>(a);
  const auto* image = static_cast<const rw::Image*>(b);
  const std::int32_t f = FakeDevice::get().format | (flags & (rw::kRasterFormatMipmap | rw::kRasterFormatAutoMipmap));
  answer->width = pow2_at_most(image->width);
  answer->height = pow2_at_most(image->height);
  // The format byte holds flag bits 8 to 15, the same shift fake::create uses.
  answer->format = static_cast<std::uint8_t>(f >> 8);
  answer->depth = f & rw::kRasterFormatPal4 ? 4 : f & rw::kRasterFormatPal8 ? 8 : 32;
  return 1;
}

// Builds storage for a raster: type from the low three flag bits, format from bits 8 to 15, then
// one level, or a full chain when the mip flag is set.
inline int create(void*, void* b, std::int32_t flags) {
  auto* r = static_cast<rw::Raster*>(b);
  r->type = static_cast<std::uint8_t>(flags & 7);
  r->format = static_cast<std::uint8_t>(flags >> 8);
  const std::int32_t levels = (flags & rw::kRasterFormatMipmap) ? levels_of(r->width, r->height) : 1;
  // operator[] makes the entry, and assign replaces any levels left under a reused address.
  auto& storage = FakeDevice::get().rasters[r];
  storage.assign(static_cast<std::size_t>(levels), Level{});
  for (std::int32_t i = 0; i < levels; ++i) {
    Level& l = storage[static_cast<std::size_t>(i)];
    // Each level halves the size and stops at 1, so an 8 by 2 raster gets levels 8x2, 4x1, 2x1 and
    // 1x1.
    l.width = std::max(r->width >> i, 1);
    l.height = std::max(r->height >> i, 1);
    // The format set above must come first, since palette_bits reads it to choose one byte per
    // pixel for palette formats and four otherwise.
    l.pixels.assign(static_cast<std::size_t>(l.width * l.height * (palette_bits(r) ? 1 : 4)), 0);
  }
  ++FakeDevice::get().created;
  return 1;
}

inline int destroy(void*, void* b, std::int32_t) {
  FakeDevice::get().rasters.erase(static_cast<rw::Raster*>(b));
  ++FakeDevice::get().destroyed;
  return 1;
}

// Reports the full chain length for the raster's size, whether or not it was made with mip levels.
inline int mip_levels(void* a, void* b, std::int32_t) {
  const auto* r = static_cast<const rw::Raster*>(b);
  *static_cast<std::int32_t*>(a) = levels_of(r->width, r->height);
  return 1;
}

// operator[] makes a 0 entry on first use.
inline std::int32_t& locked_level(rw::Raster* r) { return FakeDevice::get().lockedLevel[r]; }

// Takes the level from bits 8 to 15 of n and fails for a level the raster lacks or while a read or
// write lock is held; it saves the full size and swaps in the level's size, stride and pixels, so
// the engine sees that level as the whole raster until unlock.
inline int lock(void* a, void* b, std::int32_t n) {
  auto* r = static_cast<rw::Raster*>(b);
  const std::int32_t level = (n >> 8) & 0xFF;
  auto& storage = FakeDevice::get().rasters.at(r);
  if (level >= static_cast<std::int32_t>(storage.size()) || (r->privateFlags & 6)) return 0;
  Level& l = storage[static_cast<std::size_t>(level)];
  r->savedWidth = r->width;
  r->savedHeight = r->height;
  r->width = l.width;
  r->height = l.height;
  r->stride = l.width * (palette_bits(r) ? 1 : 4);
  r->pixels = l.pixels.data();
  locked_level(r) = level;
  r->privateFlags |= static_cast<std::uint8_t>((n & rw::kLockWrite ? 4 : 0) | (n & rw::kLockRead ? 2 : 0));
  *static_cast<std::uint8_t**>(a) = r->pixels;
  return 1;
}

// Restores the size and clears the lock bits before generating, because
// texture_raster_generate_mipmaps has to lock the other levels and lock refuses while bits 2 or 4
// are set; only a write to level 0 of an auto mip raster starts it.
inline int unlock(void*, void* b, std::int32_t) {
  auto* r = static_cast<rw::Raster*>(b);
  // Taken before the flags and the locked level are cleared below.
  const bool levelZeroWritten = (r->privateFlags & 4) && locked_level(r) == 0;
  r->width = r->savedWidth;
  r->height = r->savedHeight;
  r->pixels = nullptr;
  r->privateFlags &= static_cast<std::uint8_t>(~6);
  locked_level(r) = 0;
  if (levelZeroWritten && (rw::raster_format(r) & rw::kRasterFormatAutoMipmap)) {
    rw::texture_raster_generate_mipmaps(r, nullptr);
  }
  return 1;
}

// Copies an image into the level under write lock, or locks level 0 itself and unlocks afterwards,
// which may start generation; the image depth must equal the raster's palette bits with a palette
// present, or 32.
inline int set_image(void* a, void* b, std::int32_t) {
  auto* r = static_cast<rw::Raster*>(a);
  const auto* image = static_cast<const rw::Image*>(b);
  const bool locked = r->privateFlags & 4;
  std::uint8_t* out = nullptr;
  if (!locked && !lock(&out, r, rw::kLockWrite | rw::kLockNoFetch)) return 0;
  Level& l = FakeDevice::get().rasters.at(r)[static_cast<std::size_t>(locked_level(r))];
  const int bits = palette_bits(r);
  if (bits && (image->depth != bits || !image->palette)) return 0;
  if (!bits && image->depth != 32) return 0;
  // Copies only the overlap: a larger picture is cut to the level, as woodm1's 8 by 8 into a 4 by
  // 4 level, and a smaller one leaves the rest of the level as it was.
  for (std::int32_t y = 0; y < std::min(image->height, l.height); ++y) {
    const std::uint8_t* row = image->pixels + y * image->stride;
    const std::int32_t bytes = std::min(image->width, l.width) * (bits ? 1 : 4);
    std::memcpy(&l.pixels[static_cast<std::size_t>(y * l.width * (bits ? 1 : 4))], row, static_cast<std::size_t>(bytes));
  }
  // Palette of 4 << bits bytes: 16 entries for 4 bits, 256 for 8.
  if (bits) l.palette.assign(image->palette, image->palette + (4 << bits));
  ++l.writes;
  if (!locked) unlock(nullptr, r, 0);
  return 1;
}

// Fills a 32-bit image from level 0 at the raster's current size, through the palette where there
// is one; the image must be at least that large.
inline int get_image(void* a, void* b, std::int32_t) {
  auto* image = static_cast<rw::Image*>(a);
  auto* r = static_cast<rw::Raster*>(b);
  FakeDevice& d = FakeDevice::get();
  for (std::int32_t y = 0; y < r->height; ++y) {
    for (std::int32_t x = 0; x < r->width; ++x) {
      const Rgba c = d.colour(r, 0, x, y);
      std::memcpy(image->pixels + y * image->stride + 4 * x, c.data(), 4);
    }
  }
  return 1;
}

inline int set_raster(void* a, void* b, std::int32_t) {
  *static_cast<rw::Raster**>(a) = static_cast<rw::Raster*>(b);
  return 1;
}

// "solid W H R G B A", "stripes W H" (red and blue columns), "noise W H SEED",
// "pal8 W H SHIFT" (8-bit, four colours, entry i = (i * 60 + SHIFT, 10, 20, 255)).
inline rw::Image* read_picture(const char* path) {
  // Logged before parsing, file name only, so tests compare plain names.
  FakeDevice::get().reads.push_back(std::filesystem::path(path).filename().string());
  std::ifstream in(path);
  std::string kind;
  int w = 0, h = 0;
  in >> kind >> w >> h;
  const bool pal = kind == "pal8";
  rw::Image* image = rw::image_create(w, h, pal ? 8 : 32);
  if (!image || !rw::image_allocate_pixels(image)) return nullptr;
  int a = 0, b = 0, c = 0, alpha = 255;
  in >> a >> b >> c >> alpha;
  std::uint32_t seed = static_cast<std::uint32_t>(a);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = image->pixels + y * image->stride + (pal ? x : 4 * x);
      if (pal) {
        *p = static_cast<std::uint8_t>((x + y) % 4);
        continue;
      }
      Rgba colour{};
      if (kind == "solid") colour = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(alpha)};
      if (kind == "stripes") colour = x % 2 ? Rgba{0, 0, 255, 255} : Rgba{255, 0, 0, 255};
      if (kind == "noise") {
        for (auto& ch : colour) {
          // Linear congruential step per channel, keeping the top byte, so the same seed always
          // gives the same picture.
          seed = seed * 1664525u + 1013904223u;
          ch = static_cast<std::uint8_t>(seed >> 24);
        }
        colour[3] = 255;
      }
      std::memcpy(p, colour.data(), 4);
    }
  }
  if (pal) {
    for (int i = 0; i < 256; ++i) {
      // Entry i has red i * 60 + shift, wrapping at 256; the pixels use only entries 0 to 3.
      const std::uint8_t e[4] = {static_cast<std::uint8_t>(i * 60 + a), 10, 20, 255};
      std::memcpy(image->palette + 4 * i, e, 4);
    }
  }
  return image;
}

}  // namespace fake

// The engine started on the scripted device with the fake device's raster
// slots, a picture folder on the image path and the ".tst" reader.
class TextureEngine : public StartedEngine {
 protected:
  // Resets the fake device, then points the engine's raster and image slots at the fake functions,
  // so every raster the tests make keeps its levels in FakeDevice.
  void SetUp() override {
    StartedEngine::SetUp();
    FakeDevice& d = FakeDevice::get();
    d = FakeDevice{};
    auto* s = rw::g_engine->standards;
    s[rw::kStdImageFindRasterFormat] = fake::find_format;
    s[rw::kStdRasterCreate] = fake::create;
    s[rw::kStdRasterDestroy] = fake::destroy;
    s[rw::kStdRasterGetMipLevels] = fake::mip_levels;
    s[rw::kStdRasterLock] = fake::lock;
    s[rw::kStdRasterUnlock] = fake::unlock;
    s[rw::kStdRasterSetImage] = fake::set_image;
    s[rw::kStdImageGetRaster] = fake::get_image;
    s[rw::kStdTextureSetRaster] = fake::set_raster;
    // The process id in the folder name keeps test processes running side by side from sharing
    // pictures.
    folder_ = std::filesystem::temp_directory_path() / ("rwtex" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    ASSERT_TRUE(rw::image_register_format("tst", fake::read_picture, nullptr));
    ASSERT_NE(rw::image_set_path((folder_.string() + "/").c_str()), nullptr);
  }
  void TearDown() override {
    // The engine stops before the folder is removed.
    StartedEngine::TearDown();
    std::filesystem::remove_all(folder_);
  }

  // Writes name.tst into the folder, replacing any earlier picture of that name, which the tests
  // looping over cases rely on.
  void picture(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / (name + ".tst")) << content;
  }

  FakeDevice& device() { return FakeDevice::get(); }

  std::filesystem::path folder_;
};

}  // namespace rwtest
