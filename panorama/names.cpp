// Name forming on UTF-8 text without ever truncating it.
#include "panorama/names.h"

#include <filesystem>
#include <system_error>

namespace orbisk {

// The six names come out in the fixed order right, left, bottom, top, front, back, and callers
// index faces by this position.
std::vector<std::string> cube_face_names(const std::string& base) {
  std::vector<std::string> names;
  for (const char* face : {"right", "left", "bottom", "top", "front", "back"})
    names.push_back(base + "_face_" + face + ".bmp");
  return names;
}

std::string output_stem(const std::string& dst) {
  // UTF-16 unit index at which each character starts, with its byte offset.
  struct Start {
    std::size_t byte, unit;
  };
  std::vector<Start> starts;
  std::size_t units = 0;
  for (std::size_t i = 0; i < dst.size();) {
    const auto lead = static_cast<unsigned char>(dst[i]);
    // A lead byte of F0–F7 starts four bytes, E0 and above three (so F8–FF also take three), C0
    // and above two; ASCII and stray continuation bytes take one.
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + len > dst.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(dst[i + k]) & 0xC0) != 0x80) len = 1;  // malformed: one unit per byte
    starts.push_back({i, units});
    // A four-byte sequence lies beyond the basic plane and counts as a surrogate pair, which is
    // two units.
    units += len == 4 ? 2 : 1;
    i += len;
  }
  // Worked: "bild.jpé" has 8 units and the character at unit 4 is '.', so the stem is "bild";
  // "a.bc" has exactly 4 units and is kept whole.
  if (units > 4)
    for (const Start& s : starts)
      if (s.unit == units - 4 && dst[s.byte] == '.') return dst.substr(0, s.byte);
  return dst;
}

std::string output_name(const std::string& dst, int index, int count) {
  const std::string stem = output_stem(dst);
  return count == 1 ? stem + ".jpg" : stem + "_" + std::to_string(index) + ".jpg";
}

bool name_too_long(const std::string& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  // Any other error, such as a missing file, gives false.
  return ec == std::errc::filename_too_long;
}

}  // namespace orbisk
