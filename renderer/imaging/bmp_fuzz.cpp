// Fuzz target over the BMP reader on an in-memory Stream. Any input must fail
// cleanly or give an image that survives a PNG round trip unchanged.
#include <cstddef>
#include <cstdint>

#include "engine/error.h"
#include "geometry/stream.h"
#include "imaging/bmp.h"
#include "imaging/png_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = rwfuzz::start_engine();
  if (!started || size > 0xFFFFFF) return 0;
  RwMemoryBlock block{const_cast<std::uint8_t*>(data), static_cast<std::uint32_t>(size)};
  rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
  rw::Image* image = rw::bmp_read_stream(s);
  rw::stream_close(s, nullptr);
  if (image) {
    rwfuzz::check_png_round_trip(image);
    rw::image_destroy(image);
  }
  rw::error_take();
  return 0;
}
