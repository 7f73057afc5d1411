// One frame handed in by the host, and the shared-memory block in which every
// frame is published for a reader in another process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace framix {

// Frame flags as the host passes them.
constexpr std::uint32_t kFlagMirror = 0x1;   // rows bottom to top
constexpr std::uint32_t kFlagRgb = 0x2;      // R, G, B byte order (B, G, R otherwise)

struct FrameRecord {
  std::vector<std::uint8_t> pixels;  // width x height x bits / 8, rows unpadded
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t bits = 0;
  std::uint32_t flags = 0;
};

// "Local\OVTextureMemory%d": a header of seven little-endian 32-bit fields,
// then the pixels of the last frame exactly as passed.
#pragma pack(push, 1)
struct SharedFrameBlock {
  std::uint32_t total_size;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t row_size;
  std::uint32_t bits_per_pixel;
  std::uint32_t flags;
  std::uint32_t data_offset;
};
#pragma pack(pop)
static_assert(sizeof(SharedFrameBlock) == 28);
static_assert(offsetof(SharedFrameBlock, flags) == 20);
static_assert(offsetof(SharedFrameBlock, data_offset) == 24);

constexpr std::size_t kSharedBlockSize = 16777244;  // 16 MiB + the header
constexpr std::size_t kSharedPixelLimit = 16777180;  // larger frames are not published

}  // namespace framix
