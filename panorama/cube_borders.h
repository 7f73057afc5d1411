// The one-pixel border around every cube face, copied from the neighbouring
// faces, so that a filter reading half a pixel past a face's edge blends with
// the adjacent face and never has to cross faces itself.
#pragma once

#include <optional>

#include "panorama/float_image.h"

namespace orbisk {

// Whether six faces can be bordered: all present, square and of the first
// face's size (with or without their border already around them).
bool cube_faces_match(const ImageSet& faces);

// Six (n + 2) x (n + 2) faces; nothing when memory runs out. The faces must match.
std::optional<ImageSet> add_cube_borders(const ImageSet& faces);

// The same in place, for faces loaded straight into the middle of
// (n + 2) x (n + 2) images: fills their border lines and clears the corners.
void fill_cube_borders(ImageSet& bordered);

}  // namespace orbisk
