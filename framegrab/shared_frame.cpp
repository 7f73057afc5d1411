// The block is opened when it exists (a reader may have it mapped already) and
// created otherwise; sizes are checked in 64 bits so that no shape can make the
// copy run past the block.
#include "framegrab/shared_frame.h"

#include <cstdio>
#include <cstring>

namespace framix {

std::string shared_block_name(unsigned number) {
  char name[64];
  std::snprintf(name, sizeof name, "Local\\OVTextureMemory%u", number);
  return name;
}

bool SharedFramePublisher::fits(std::uint32_t width, std::uint32_t height, std::uint32_t bits) {
  const std::uint64_t bytes = std::uint64_t{width} * height * bits / 8;
  return bytes <= kSharedPixelLimit;
}

bool SharedFramePublisher::map() {
  const std::string name = shared_block_name(number_);
  if (!(memory_.open(name) && memory_.map() && memory_.size() >= kSharedBlockSize)) {
    if (!memory_.create(name, kSharedBlockSize)) {
      memory_.close();
      return false;
    }
  }
  view_ = static_cast<std::uint8_t*>(memory_.data());
  std::memset(view_, 0, kSharedBlockSize);
  const std::uint32_t total = kSharedBlockSize;
  std::memcpy(view_, &total, 4);
  return true;
}

bool SharedFramePublisher::publish(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t bits, std::uint32_t flags) {
  if (!pixels || width == 0 || height == 0 || bits == 0 || !fits(width, height, bits)) return false;
  if (!view_ && !map()) return false;
  SharedFrameBlock head{};
  head.total_size = kSharedBlockSize;
  head.width = width & 0xFFFF;
  head.height = height & 0xFFFF;
  head.row_size = width * bits / 8;
  head.bits_per_pixel = bits;
  head.flags = flags;
  head.data_offset = sizeof(SharedFrameBlock);
  std::memcpy(view_, &head, sizeof head);
  std::memcpy(view_ + sizeof head, pixels, std::size_t{head.row_size} * height);
  return true;
}

void SharedFramePublisher::close() {
  if (view_) std::memset(view_, 0, kSharedBlockSize);
  view_ = nullptr;
  memory_.close();
}

}  // namespace framix
