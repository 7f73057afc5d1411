// The palettiser: turns pictures into 4- or 8-bit palettised ones, one image
// with a palette of its own or all mip levels of a texture onto one shared
// palette, by splitting boxes of a sparse colour tree (5 bits per channel,
// alpha included) where the colour variance is largest.
#pragma once

#include <cstdint>

#include "imaging/image.h"

namespace rw {

// Replaces *image (32-bit, or 4/8-bit with a palette) by a new image of the
// given depth (4 or 8) with a palette of its own; the old image is destroyed.
// False when memory runs out or the image cannot be read (the old image is
// then kept).
bool palettise_image(Image** image, std::int32_t depth);

// Puts all level images onto one palette of (1 << depth) entries, written to
// palette. When every level already carries the first level's palette, that
// palette is copied; otherwise the levels are quantised together and each is
// replaced by a mapped image of the given depth (old images destroyed, except
// keep). Either way every level's palette pointer ends at palette, so that one
// correction of it reaches all levels. False when memory runs out.
bool palettise_levels(std::uint8_t* palette, const Image* keep, Image** levels, std::int32_t count,
                      std::int32_t depth);

}  // namespace rw
