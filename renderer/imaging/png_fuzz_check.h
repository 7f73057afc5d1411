// Shared by the picture fuzz targets: the engine they run in, and the check
// that an image read from any input is written and read back unchanged.
#pragma once

#include <cstdlib>
#include <cstring>

#include "engine/error.h"
#include "engine/memory.h"
#include "engine/rw.h"
#include "geometry/stream.h"
#include "imaging/image.h"
#include "imaging/png.h"

namespace rwfuzz {

inline bool start_engine() {
  static int window = 0;
  return rw_engine_init(nullptr, nullptr, 1) && rw_engine_open(&window) && rw_engine_start(0, nullptr);
}

inline bool same_image(const rw::Image* a, const rw::Image* b) {
  if (a->width != b->width || a->height != b->height || a->depth != b->depth) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(a->width) * (a->depth == 32 ? 4 : 1);
  for (std::int32_t y = 0; y < a->height; ++y) {
    const std::uint8_t* ra = a->pixels + static_cast<std::ptrdiff_t>(y) * a->stride;
    const std::uint8_t* rb = b->pixels + static_cast<std::ptrdiff_t>(y) * b->stride;
    if (std::memcmp(ra, rb, rowBytes) != 0) return false;
  }
  return !a->palette || std::memcmp(a->palette, b->palette, std::size_t{4} << a->depth) == 0;
}

// Small images only: the round trip is a check of the writer, not a benchmark.
inline void check_png_round_trip(rw::Image* image) {
  if (static_cast<std::int64_t>(image->width) * image->height > (1 << 16)) return;
  rw::Stream* out = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
  if (!rw::png_write_stream(image, out)) std::abort();
  RwMemoryBlock written{};
  rw::stream_close(out, &written);
  rw::Stream* in = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &written);
  rw::Image* back = rw::png_read_stream(in);
  rw::stream_close(in, nullptr);
  const bool same = back && same_image(image, back);
  if (back) rw::image_destroy(back);
  rw::mem_free(written.start);
  if (!same) std::abort();
}

// One fuzz input through a stream reader: it fails cleanly or its image
// survives the round trip.
inline int read_one(const std::uint8_t* data, std::size_t size, rw::Image* (*read)(rw::Stream*)) {
  static const bool started = start_engine();
  if (!started || size > 0xFFFFFF) return 0;
  RwMemoryBlock block{const_cast<std::uint8_t*>(data), static_cast<std::uint32_t>(size)};
  rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
  rw::Image* image = read(s);
  rw::stream_close(s, nullptr);
  if (image) {
    check_png_round_trip(image);
    rw::image_destroy(image);
  }
  rw::error_take();
  return 0;
}

}  // namespace rwfuzz
