// Fuzz target over the BMP reader on an in-memory Stream. Any input must fail
// cleanly or give an image that survives a PNG round trip unchanged.
#include <cstddef>
#include <cstdint>

#include "imaging/bmp.h"
#include "imaging/png_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return rwfuzz::read_one(data, size, rw::bmp_read_stream);
}
