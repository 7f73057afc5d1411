// Fuzz target over the PNG reader on an in-memory Stream. Any input must fail
// cleanly or give an image that the writer and the reader carry unchanged.
#include <cstddef>
#include <cstdint>

#include "imaging/png.h"
#include "imaging/png_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return rwfuzz::read_one(data, size, rw::png_read_stream);
}
