// Fuzz target over the stream readers: chunk headers, find chunk, string
// chunks into a name field and allocated, and an extension chunk read into a
// Frame. Any input must fail cleanly without touching memory outside it.
#include <cstddef>
#include <cstdint>

#include "engine/error.h"
#include "engine/rw.h"
#include "geometry/stream.h"
#include "scene/frame.h"

namespace {

bool start_engine() {
  static int window = 0;
  return rw_engine_init(nullptr, nullptr, 1) && rw_engine_open(&window) && rw_engine_start(0, nullptr);
}

rw::Stream* open(const std::uint8_t* data, std::size_t size, RwMemoryBlock* block) {
  *block = RwMemoryBlock{const_cast<std::uint8_t*>(data), static_cast<std::uint32_t>(size)};
  return rw::stream_open(rw::kStreamMemory, rw::kStreamRead, block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = start_engine();
  if (!started || size > 0xFFFFFF) return 0;
  RwMemoryBlock block{};

  rw::Stream* s = open(data, size, &block);
  rw::ChunkHeaderInfo h{};
  while (rw::stream_read_chunk_header(s, &h) && rw::stream_skip(s, h.length)) {
  }
  rw::stream_close(s, nullptr);

  s = open(data, size, &block);
  std::uint32_t length = 0, version = 0;
  rw::stream_find_chunk(s, size ? data[0] : 1u, &length, &version);
  rw::stream_close(s, nullptr);

  s = open(data, size, &block);
  char name[32];
  while (rw::stream_read_string(s, name, sizeof name)) {
    if (char* copy = rw::stream_read_string(s, nullptr, 0)) rw_free(copy);
  }
  rw::stream_close(s, nullptr);

  s = open(data, size, &block);
  if (rw::Frame* f = rw::frame_create()) {
    rw::registry_extension_read(&rw::g_frameRegistry, s, f);
    rw::frame_destroy(f);
  }
  rw::stream_close(s, nullptr);
  rw::error_take();
  return 0;
}
