// Textures from picture files: the dictionary look-up before any file, the
// default read callback with its single-level and mip-level paths, the
// default mip-level file namer (wood, woodm1, woodm2 ...) and the default
// mip-level generator, which box-filters each level from the one above.
#include <cstring>

#include "engine/error.h"
#include "imaging/palette.h"
#include "imaging/tex_dictionary.h"
#include "imaging/texture.h"
#include "imaging/texture_module.h"

namespace rw {
namespace {

constexpr std::int32_t kMaxLevels = 32;
constexpr std::int32_t kPaletteFormats = kRasterFormatPal8 | kRasterFormatPal4;

using FileName = char[kTextureFileNameSize];

void copy_file_name(FileName& buffer, const char* text) {
  if (!text) text = "";
  const std::size_t length = std::strlen(text);
  if (length >= sizeof buffer) error_set(0, kErrNameTooLong);
  const std::size_t n = length < sizeof buffer - 1 ? length : sizeof buffer - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

void append(FileName& buffer, const char* text) {
  const std::size_t have = std::strlen(buffer), add = std::strlen(text);
  if (have + add < sizeof buffer) std::memcpy(buffer + have, text, add + 1);
}

std::int32_t palette_depth(std::int32_t format) {
  if (format & kRasterFormatPal4) return 4;
  return format & kRasterFormatPal8 ? 8 : 0;
}

// Corrects an image once: one already corrected (read back from a corrected
// raster, or sharing a palette corrected through another level) is left alone.
bool gamma_correct(Image* image) {
  return (image->flags & kImageGammaCorrected) || image_gamma_correct(image);
}

Image* copy_to_32(const Image* image) {
  Image* out = image_create(image->width, image->height, 32);
  if (!out) return nullptr;
  if (!image_allocate_pixels(out) || !image_copy(out, image)) {
    image_destroy(out);
    return nullptr;
  }
  out->flags |= image->flags & kImageGammaCorrected;
  return out;
}

void destroy_levels(Image** levels, std::int32_t count, const Image* keep) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (levels[i] && levels[i] != keep) image_destroy(levels[i]);
    levels[i] = nullptr;
  }
}

// A picture for a texture level. With width or height 0 the back end chooses
// size, depth and format for the flags; otherwise the picture is made that size.
Image* load_picture(FileName& name, FileName& mask, std::int32_t flags, std::int32_t* width, std::int32_t* height,
                    std::int32_t* depth, std::int32_t* format) {
  if (const char* key = image_find_extension(name)) append(name, key);
  if (mask[0]) {
    if (const char* key = image_find_extension(mask)) append(mask, key);
  }
  Image* image = image_read_masked(name, mask[0] ? mask : nullptr);
  if (!image) return nullptr;
  if (*width == 0 || *height == 0) {
    if (!raster_find_format(image, flags, width, height, depth, format)) {
      image_destroy(image);
      error_set(0, kErrBadDepth);
      return nullptr;
    }
  }
  if (image->width == *width && image->height == *height) return image;
  const std::int32_t originalDepth = image->depth;
  Image* resized = image_create_resample(image, *width, *height);
  image_destroy(image);
  if (!resized) return nullptr;
  if ((originalDepth == 4 || originalDepth == 8) && !palettise_image(&resized, originalDepth)) {
    image_destroy(resized);
    return nullptr;
  }
  return resized;
}

// Writes level i of the raster from the image through a level lock.
bool write_level(Raster* raster, std::int32_t level, Image* image) {
  if (!raster_lock(raster, level, kLockWrite | kLockNoFetch)) return false;
  const bool ok = raster_set_from_image(raster, image) != nullptr;
  raster_unlock(raster);
  return ok;
}

// One palette for all levels of a palettised raster, corrected once through
// level 0; otherwise every level is corrected.
bool prepare_levels(Image** levels, std::int32_t count, std::int32_t format, const Image* keep,
                    std::uint8_t* palette) {
  if (const std::int32_t depth = palette_depth(format)) {
    if (!palettise_levels(palette, keep, levels, count, depth) || !gamma_correct(levels[0])) return false;
    for (std::int32_t i = 1; i < count; ++i) levels[i]->flags |= kImageGammaCorrected;
    return true;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    if (!gamma_correct(levels[i])) return false;
  }
  return true;
}

Texture* named_texture(Raster* raster, const char* name, const char* maskName) {
  Texture* t = texture_create(raster);
  if (!t) {
    raster_destroy(raster);
    return nullptr;
  }
  texture_set_name(t, name);
  texture_set_mask_name(t, maskName ? maskName : "");
  return t;
}

// Writes level 0, palettised first for a palette format. Corrected here
// unless the raster's automatic mip levels are built (and corrected) by the
// generator that the write's unlock runs.
Texture* single_level(Raster* raster, Image* image, std::int32_t format, const char* name, const char* maskName) {
  if (const std::int32_t depth = palette_depth(format)) {
    if (!(image->palette && image->depth == depth) && !palettise_image(&image, depth)) {
      image_destroy(image);
      raster_destroy(raster);
      return nullptr;
    }
  }
  const bool correct = !(format & kRasterFormatAutoMipmap);
  const bool written = (!correct || gamma_correct(image)) && raster_set_from_image(raster, image);
  image_destroy(image);
  if (!written) {
    raster_destroy(raster);
    return nullptr;
  }
  return named_texture(raster, name, maskName);
}

Texture* mip_levels(Raster* raster, Image* image, std::int32_t flags, std::int32_t format, const char* name,
                    const char* maskName) {
  const MipLevelNameCallback levelName = texture_settings()->levelName;
  const std::int32_t count = raster_num_levels(raster);
  Image* levels[kMaxLevels] = {image};
  std::uint8_t palette[256 * 4];
  bool ok = count >= 1 && count <= kMaxLevels;
  for (std::int32_t i = 1; ok && i < count; ++i) {
    FileName levelFile, levelMask;
    copy_file_name(levelFile, name);
    copy_file_name(levelMask, maskName);
    if (levelName) levelName(levelFile, levelMask, i, format);
    // The lock tells the level's size; nothing is fetched.
    if (!raster_lock(raster, i, kLockWrite | kLockNoFetch)) {
      ok = false;
      break;
    }
    std::int32_t w = raster->width, h = raster->height, d = raster->depth, f = raster_format(raster);
    raster_unlock(raster);
    levels[i] = load_picture(levelFile, levelMask, flags, &w, &h, &d, &f);
    ok = levels[i] != nullptr;
  }
  ok = ok && prepare_levels(levels, count, format, nullptr, palette);
  for (std::int32_t i = 0; ok && i < count; ++i) ok = write_level(raster, i, levels[i]);
  destroy_levels(levels, kMaxLevels, nullptr);
  if (!ok) {
    raster_destroy(raster);
    return nullptr;
  }
  return named_texture(raster, name, maskName);
}

}  // namespace

Texture* texture_read(const char* name, const char* maskName) {
  TextureModule* m = texture_module();
  if (!m) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  Texture* t = m->current ? tex_dictionary_find(m->current, name) : tex_dictionary_find_anywhere(name);
  if (t) {
    ++t->refCount;
    return t;
  }
  t = m->settings.read ? m->settings.read(name, maskName) : nullptr;
  if (!t) {
    error_set(kModuleTexture, kErrTextureNotFound);
    return nullptr;
  }
  if (m->current) tex_dictionary_add(m->current, t);
  return t;
}

Texture* texture_default_read(const char* name, const char* maskName) {
  const TextureSettings* s = texture_settings();
  if (!s || !name) return nullptr;
  FileName file, mask;
  copy_file_name(file, name);
  copy_file_name(mask, maskName);
  std::int32_t flags = kRasterTexture;
  if (s->mipmapping) flags |= kRasterFormatMipmap | (s->autoMipmapping ? kRasterFormatAutoMipmap : 0);
  if (s->levelName) s->levelName(file, mask, 0, flags);
  std::int32_t w = 0, h = 0, d = 0, format = 0;
  Image* image = load_picture(file, mask, flags, &w, &h, &d, &format);
  if (!image) return nullptr;
  Raster* raster = raster_create(w, h, d, kRasterTexture | format);
  if (!raster) {
    image_destroy(image);
    return nullptr;
  }
  if (s->mipmapping && !(format & kRasterFormatAutoMipmap)) {
    return mip_levels(raster, image, flags, format, name, maskName);
  }
  return single_level(raster, image, format, name, maskName);
}

int texture_default_level_name(char* name, char* maskName, std::int32_t level, std::int32_t) {
  if (level < 1 || level > 15) return 1;
  const char suffix[3] = {'m', "0123456789abcdef"[level], '\0'};
  // The buffers are the read path's 256 bytes; a name without room stays as it is.
  if (std::strlen(name) + 2 < kTextureFileNameSize) std::strcat(name, suffix);
  if (maskName && maskName[0] && std::strlen(maskName) + 2 < kTextureFileNameSize) std::strcat(maskName, suffix);
  return 1;
}

Raster* texture_default_generate_mipmaps(Raster* raster, Image* image) {
  Image* levels[kMaxLevels] = {};
  if (image && image->depth == 32) {
    levels[0] = image;
  } else if (image) {
    levels[0] = copy_to_32(image);
  } else if ((levels[0] = image_create(raster->width, raster->height, 32)) != nullptr) {
    if (!image_allocate_pixels(levels[0]) || !image_set_from_raster(levels[0], raster)) {
      image_destroy(levels[0]);
      levels[0] = nullptr;
    }
  }
  if (!levels[0]) return nullptr;
  // The writes below must not start another generation.
  const std::uint8_t autoBit = kRasterFormatAutoMipmap >> 8;
  const std::uint8_t saved = raster->format & autoBit;
  raster->format &= static_cast<std::uint8_t>(~autoBit);
  const std::int32_t count = raster_num_levels(raster);
  const std::int32_t format = raster_format(raster);
  std::uint8_t palette[256 * 4];
  bool ok = count >= 1 && count <= kMaxLevels;
  for (std::int32_t i = 1; ok && i < count; ++i) {
    if (!raster_lock(raster, i, kLockRead)) {
      ok = false;
      break;
    }
    levels[i] = image_create_resample(levels[i - 1], raster->width, raster->height);
    raster_unlock(raster);
    ok = levels[i] != nullptr;
  }
  ok = ok && prepare_levels(levels, count, format, image, palette);
  for (std::int32_t i = 0; ok && i < count; ++i) ok = write_level(raster, i, levels[i]);
  destroy_levels(levels, kMaxLevels, image);
  raster->format |= saved;
  return ok ? raster : nullptr;
}

}  // namespace rw
