// Fuzz target over the geometry chunk reader: struct, material list, mesh
// extension. A Geometry that reads must write and read back to the same
// size; any input must fail cleanly without touching memory outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/error.h"
#include "engine/rw.h"
#include "geometry/geometry.h"
#include "geometry/stream.h"

namespace {

bool start_engine() {
  static int window = 0;
  return rw_engine_init(nullptr, nullptr, 1) && rw_engine_open(&window) && rw_engine_start(0, nullptr);
}

rw::Geometry* read_geometry(const std::uint8_t* data, std::size_t size) {
  RwMemoryBlock block{const_cast<std::uint8_t*>(data), static_cast<std::uint32_t>(size)};
  rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
  std::uint32_t length = 0;
  rw::Geometry* g = nullptr;
  if (rw::stream_find_chunk(s, rw::kChunkGeometry, &length, nullptr)) {
    rw::stream_read_bounded(s, length, [&] { return (g = rw::geometry_stream_read(s)) != nullptr; });
  }
  rw::stream_close(s, nullptr);
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = start_engine();
  if (!started || size > 0xFFFFFF) return 0;
  rw::Geometry* g = read_geometry(data, size);
  if (g) {
    rw::Stream* w = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
    const bool written = rw::geometry_stream_write(g, w) != nullptr;
    RwMemoryBlock out{};
    rw::stream_close(w, &out);
    if (!written || out.length != static_cast<std::uint32_t>(rw::geometry_stream_size(g)) + 12) std::abort();
    rw::Geometry* again = read_geometry(out.start, out.length);
    if (!again || again->numVertices != g->numVertices || again->numTriangles != g->numTriangles) std::abort();
    rw::geometry_destroy(again);
    rw_free(out.start);
    rw::geometry_destroy(g);
  }
  rw::error_take();
  return 0;
}
