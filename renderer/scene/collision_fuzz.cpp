// Fuzz target over 0x11D chunk content: a checked read must refuse or accept
// cleanly, and what it accepts must write back as a fixed point; the same
// bytes taken unchecked must still be walked by segment and sphere queries
// without touching memory outside the tree, the map or the mesh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/error.h"
#include "engine/rw.h"
#include "geometry/stream.h"
#include "scene/collision.h"

namespace {

bool start_engine() {
  static int window = 0;
  return rw_engine_init(nullptr, nullptr, 1) && rw_engine_open(&window) && rw_engine_start(0, nullptr);
}

// Eight triangles in a 4 x 4 grid of vertices (two cells left out), facing +z.
struct Mesh {
  rw::V3d positions[16];
  rw::Triangle triangles[8];
  Mesh() {
    for (int i = 0; i < 16; ++i) positions[i] = {static_cast<float>(i % 4), static_cast<float>(i / 4), 0};
    for (int c = 0; c < 4; ++c) {
      const auto v = static_cast<std::uint16_t>(c / 2 * 8 + c % 2 * 2);
      triangles[2 * c] = {{v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 4)}, -1};
      triangles[2 * c + 1] = {
          {static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 5), static_cast<std::uint16_t>(v + 4)}, -1};
    }
  }
  rw::CollisionMesh view() const { return {triangles, 8, positions, 16}; }
};

bool count_hit(const rw::CollisionTriangle* t, float, void* data) {
  if (t->index < 0 || t->index >= 8) std::abort();
  ++*static_cast<int*>(data);
  return true;
}

rw::Stream* open(const std::uint8_t* data, std::size_t size, RwMemoryBlock* block) {
  *block = RwMemoryBlock{const_cast<std::uint8_t*>(data), static_cast<std::uint32_t>(size)};
  return rw::stream_open(rw::kStreamMemory, rw::kStreamRead, block);
}

struct Written {
  std::uint8_t* bytes = nullptr;
  std::uint32_t length = 0;
};

Written write(const rw::CollisionData* d) {
  rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
  if (!rw::collision_data_write(s, d)) std::abort();
  RwMemoryBlock out{};
  rw::stream_close(s, &out);
  return {out.start, out.length};
}

void walk(const Mesh& mesh, const rw::CollisionData* d) {
  int hits = 0;
  const rw::V3d ends[][2] = {{{-1, -1, 5}, {5, 5, -5}}, {{1.5f, 1.5f, 1}, {1.5f, 1.5f, -1}}, {{0, 3, 2}, {3, 0, -2}}};
  for (const auto& e : ends) rw::collision_query_line(mesh.view(), e[0], e[1], d, count_hit, &hits);
  const rw::Sphere spheres[] = {{{1.5f, 1.5f, 0}, 0.5f}, {{0, 0, 0}, 100}, {{3, 3, 0.2f}, 1}};
  for (const auto& s : spheres) rw::collision_query_sphere(mesh.view(), s, d, count_hit, &hits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = start_engine();
  static const Mesh mesh;
  if (!started || size > 0x7FFFFFF) return 0;
  const auto length = static_cast<std::int32_t>(size);
  RwMemoryBlock block{};

  rw::Stream* s = open(data, size, &block);
  rw::CollisionData* d = nullptr;
  if (rw::collision_data_read(s, length, 8, &d) && d) {
    if (!rw::collision_data_valid(d, 8)) std::abort();
    walk(mesh, d);
    // Accepted content writes back to bytes that read and write again unchanged.
    const Written once = write(d);
    if (static_cast<std::int32_t>(once.length) != rw::collision_data_size(d)) std::abort();
    rw::Stream* again = open(once.bytes, once.length, &block);
    rw::CollisionData* back = nullptr;
    if (!rw::collision_data_read(again, static_cast<std::int32_t>(once.length), 8, &back) || !back) std::abort();
    rw::stream_close(again, nullptr);
    const Written twice = write(back);
    if (twice.length != once.length || std::memcmp(twice.bytes, once.bytes, once.length) != 0) std::abort();
    rw_free(once.bytes);
    rw_free(twice.bytes);
    rw::collision_data_release(back);
  }
  rw::collision_data_release(d);
  rw::stream_close(s, nullptr);

  s = open(data, size, &block);
  if (rw::collision_data_decode(s, length, &d) && d) {
    walk(mesh, d);
    rw::collision_data_release(d);
  }
  rw::stream_close(s, nullptr);
  rw::error_take();
  return 0;
}
