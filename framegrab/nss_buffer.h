// The buffers that carry the encoded header and data units to the sinks.
// Every buffer is entered in one process-wide list: releasing the last
// reference frees its bytes, a collection deletes the released buffers, and
// the end of writing deletes all of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace framix {

class CNSSBuffer {
 public:
  // A listed buffer of max_length bytes whose length is max_length.
  static CNSSBuffer* create(std::size_t max_length);

  std::uint32_t add_ref();
  // At zero the bytes are freed; the object stays listed until collected.
  std::uint32_t release();
  std::uint32_t ref_count() const { return refs_.load(); }

  std::size_t length() const { return length_; }
  bool set_length(std::size_t length);  // false beyond the maximum
  std::size_t max_length() const { return max_length_; }
  std::uint8_t* buffer() { return bytes_.get(); }
  const std::uint8_t* buffer() const { return bytes_.get(); }

  // Deletes listed buffers whose count is 0; returns how many.
  static std::size_t collect();
  // Deletes every listed buffer (end of writing).
  static void delete_all();
  static std::size_t listed();

 private:
  explicit CNSSBuffer(std::size_t max_length);
  std::atomic<std::uint32_t> refs_{1};
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t max_length_ = 0;
  std::size_t length_ = 0;
};

}  // namespace framix
