// The block is opened when it exists (a reader may have it mapped already) and
// created otherwise; sizes are checked in 64 bits so that no shape can make the
// copy run past the block. A block this process made keeps its name until the
// library unloads: a reader may hold its mapping across stop and start.
#include "framegrab/shared_frame.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace framix {
namespace {

// The blocks this process made, by name, unmapped between recordings.
std::map<std::string, platform::SharedMemory>& kept_blocks() {
  static std::map<std::string, platform::SharedMemory> blocks;
  return blocks;
}

}  // namespace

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
  if (!memory_.is_open()) return;
  memory_.unmap();
  // Closing the one that made the block would remove its name; only a block
  // that was opened, not made, is closed here.
  auto& kept = kept_blocks();
  const std::string name = shared_block_name(number_);
  if (kept.find(name) == kept.end()) {
    kept.emplace(name, std::move(memory_));
  } else {
    memory_.close();
  }
}

}  // namespace framix
