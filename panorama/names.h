// File names of a run: the six cube face names formed from a base name, and
// the output names formed from the destination name. Names are kept whole at
// any length; the system alone decides what is too long.
#pragma once

#include <string>
#include <vector>

namespace orbisk {

// "<base>_face_right.bmp" ... "<base>_face_back.bmp", in cube face order.
std::vector<std::string> cube_face_names(const std::string& base);

// `dst` without a three-letter extension: cut at the fourth character from
// the end when that is "." and the name is longer than four characters
// (characters counted as UTF-16 units, as the command line has them).
std::string output_stem(const std::string& dst);

// "<stem>.jpg" for a single output, "<stem>_<index>.jpg" for several.
std::string output_name(const std::string& dst, int index, int count);

// Whether the system refuses `path` because the name, or one of its parts, is too long.
bool name_too_long(const std::string& path);

}  // namespace orbisk
