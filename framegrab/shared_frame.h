// Publishing every frame in the named shared-memory block for a reader in
// another process. Owns the block's mapping for one recording.
#pragma once

#include <cstdint>
#include <string>

#include "framegrab/frame.h"
#include "platform/shm.h"

namespace framix {

// "Local\OVTextureMemory%d" with the block number.
std::string shared_block_name(unsigned number);

class SharedFramePublisher {
 public:
  explicit SharedFramePublisher(unsigned number) : number_(number) {}
  ~SharedFramePublisher() { close(); }
  SharedFramePublisher(const SharedFramePublisher&) = delete;
  SharedFramePublisher& operator=(const SharedFramePublisher&) = delete;

  // Whether a frame of this shape fits the block's pixel area.
  static bool fits(std::uint32_t width, std::uint32_t height, std::uint32_t bits);
  // Writes the header and the pixels; maps the block on first use (and again
  // after a failure). False when the frame was not published.
  bool publish(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
               std::uint32_t flags);
  // Zeroes the block and lets go of it.
  void close();
  bool mapped() const { return view_ != nullptr; }

 private:
  bool map();
  unsigned number_;
  platform::SharedMemory memory_;
  std::uint8_t* view_ = nullptr;
};

}  // namespace framix
