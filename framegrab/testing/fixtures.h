// Shared pieces of the frame grabber's tests: solid test pictures, paths as
// the platform passes them, a controllable clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framegrab/config.h"
#include "platform/text.h"

namespace framix::testing {

// A frame of one colour, B, G, R(, 255) per pixel.
inline std::vector<std::uint8_t> solid(unsigned width, unsigned height, unsigned bits, std::uint8_t b, std::uint8_t g,
                                       std::uint8_t r) {
  const unsigned bpp = bits / 8;
  std::vector<std::uint8_t> px(std::size_t{width} * height * bpp);
  for (std::size_t i = 0; i < px.size(); i += bpp) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    if (bpp == 4) px[i + 3] = 255;
  }
  return px;
}

inline std::u16string platform_path(const std::string& s) { return platform::utf8_to_utf16(s); }

struct FakeClock {
  std::atomic<std::uint32_t> now{100000};
  std::uint32_t operator()() const { return now.load(); }
};

}  // namespace framix::testing
