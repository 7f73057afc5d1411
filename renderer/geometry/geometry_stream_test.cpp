// The geometry chunk byte for byte and read back field by field, with the
// mesh extension in the back end's index width (this file is built twice: 32-
// and 16-bit mesh indices), shared Materials, and hostile streams refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/memory.h"
#include "geometry/geometry.h"
#include "geometry/geometry_module.h"
#include "geometry/geometry_test_helpers.h"
#include "geometry/stream.h"
#include "testing/engine_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using rw::Geometry;
using rw::Material;

// Words go out little-endian, lowest byte first, which is the order the byte-for-byte comparisons
// expect.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The float's bit pattern is copied through memcpy, then written as a word.
void put_float(Bytes& b, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put32(b, v);
}
// Reads the little-endian word that starts at byte offset at.
std::uint32_t get32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
  return v;
}
// Overwrites the little-endian word at byte offset at in place; the tests use it to corrupt or
// resize chunks.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Chunk header of type, size (not counting these 12 bytes) and a fixed third word, the one the
// writer is expected to put into every header.
void header(Bytes& b, std::uint32_t type, std::uint32_t size) {
  put32(b, type);
  put32(b, size);
  put32(b, 0x0800FFFF);
}

class GeometryStreams : public rwtest::StartedEngine {
 protected:
  // Writes every Geometry into one memory stream, back to back, then copies the closed block out
  // and frees it with rw_free.
  Bytes write(const std::vector<const Geometry*>& geometries) {
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
    for (const Geometry* g : geometries) EXPECT_EQ(rw::geometry_stream_write(g, s), g);
    RwMemoryBlock out{};
    EXPECT_EQ(rw::stream_close(s, &out), 1);
    Bytes b(out.start, out.start + out.length);
    rw_free(out.start);
    return b;
  }
  // Reads `count` geometry chunks; null where one fails.
  std::vector<Geometry*> read(Bytes& bytes, int count = 1) {
    // The stream reads bytes in place, so bytes must stay alive until the stream is closed.
    RwMemoryBlock block{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
    std::vector<Geometry*> out;
    for (int i = 0; i < count; ++i) {
      // Each read starts by finding the geometry chunk header, because geometry_stream_read
      // expects the stream to be just past it.
      const bool found = rw::stream_find_chunk(s, rw::kChunkGeometry, nullptr, nullptr);
      out.push_back(found ? rw::geometry_stream_read(s) : nullptr);
    }
    rw::stream_close(s, nullptr);
    return out;
  }
  // Takes its bytes by value, so the caller's buffer is left as it was.
  Geometry* read_one(Bytes bytes) { return read(bytes)[0]; }

};

// Four vertices, the triangle (1, 2, 3) with material 5 of six, no normals.
Geometry* single_triangle() {
  // Flags 0: no normals, no prelight colours and no texture coordinate sets, so only positions and
  // the triangle travel.
  Geometry* g = rw::geometry_create(4, 1, 0);
  for (int v = 0; v < 4; ++v) g->morphTargets[0].vertices[v] = {static_cast<float>(v), 0.5f, -1};
  g->morphTargets[0].boundingSphere = {{1, 2, 3}, 4};
  g->triangles[0] = {{1, 2, 3}, 5};
  // Six materials, so that matIndex 5 is the last valid one.
  rwtest::append_new_materials(g, 6);
  rw::geometry_unlock(g);
  return g;
}

TEST_F(GeometryStreams, StructAndMeshExtensionAreWrittenByteForByte) {
  Geometry* g = single_triangle();
  const Bytes bytes = write({g});

  Bytes structChunk;
  // Struct size is 28 for the header, 8 for the one triangle, 24 for the target record and 48 for
  // four positions of 12 bytes each.
  header(structChunk, 0x01, 28 + 8 + 24 + 48);
  for (std::uint32_t w : {0u, 1u, 4u, 1u}) put32(structChunk, w);  // format, triangles, vertices, targets
  // Surface properties: three floats of 1.0, as a new Geometry is expected to carry.
  for (int i = 0; i < 3; ++i) put_float(structChunk, 1.0f);
  // Triangle words pack vertIndex[0] << 16 | vertIndex[1], then vertIndex[2] << 16 | matIndex: (1,
  // 2) and (3, 5).
  put32(structChunk, 0x00010002);
  put32(structChunk, 0x00030005);
  // The morph target's sphere, then has-positions 1 and has-normals 0.
  for (float f : {1.0f, 2.0f, 3.0f, 4.0f}) put_float(structChunk, f);
  put32(structChunk, 1);
  put32(structChunk, 0);
  for (int v = 0; v < 4; ++v) {
    for (float f : {static_cast<float>(v), 0.5f, -1.0f}) put_float(structChunk, f);
  }
  // Skips the 12-byte geometry chunk header to reach the struct chunk.
  ASSERT_GT(bytes.size(), 12 + structChunk.size());
  EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 12 + static_cast<long>(structChunk.size())), structChunk);

  // The material list chunk (type 0x08) follows the struct chunk directly.
  const std::size_t listAt = 12 + structChunk.size();
  EXPECT_EQ(get32(bytes, listAt), 0x08u);
  EXPECT_EQ(get32(bytes, listAt + 4), static_cast<std::uint32_t>(rw::material_list_stream_size(&g->matList)));

  // The mesh always travels with 32-bit indices, whatever the back end draws.
  Bytes extension;
  // Extension chunk holding the mesh chunk: its 12-byte header plus 32 bytes of content.
  header(extension, 0x03, 12 + 32);
  header(extension, 0x50E, 32);
  // Words: flags 0, one mesh, 3 indices in total, then this mesh's index count 3, material 5 and
  // indices 1, 2, 3.
  for (std::uint32_t w : {0u, 1u, 3u, 3u, 5u, 1u, 2u, 3u}) put32(extension, w);
  ASSERT_GE(bytes.size(), extension.size());
  EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(extension.size()), bytes.end()), extension);

  EXPECT_EQ(get32(bytes, 0), 0x0Fu);
  // The geometry chunk's size leaves out its own header, and geometry_stream_size must give the
  // same number.
  EXPECT_EQ(get32(bytes, 4), bytes.size() - 12);
  EXPECT_EQ(rw::geometry_stream_size(g), static_cast<std::int32_t>(bytes.size() - 12));
  rw::geometry_destroy(g);
}

// Compares mesh headers, per-mesh index counts, materials by list position, and every index; the
// serial must differ.
void expect_same_mesh(const Geometry* a, const Geometry* b) {
  ASSERT_NE(a->mesh, nullptr);
  ASSERT_NE(b->mesh, nullptr);
  EXPECT_EQ(a->mesh->flags, b->mesh->flags);
  ASSERT_EQ(a->mesh->meshCount, b->mesh->meshCount);
  EXPECT_EQ(a->mesh->totalIndexCount, b->mesh->totalIndexCount);
  EXPECT_NE(a->mesh->serial, b->mesh->serial) << "a mesh read takes a serial number of its own";
  for (int i = 0; i < a->mesh->meshCount; ++i) {
    const rw::Mesh& ma = rw::mesh_records(a->mesh)[i];
    const rw::Mesh& mb = rw::mesh_records(b->mesh)[i];
    ASSERT_EQ(ma.indexCount, mb.indexCount);
    // Materials travel as their last position in the list; the format writes
    // index 0 for a mesh without one.
    const int at = ma.material ? rw::material_list_find(&a->matList, ma.material) : 0;
    // When b has no materials, a mesh there is expected to have none.
    EXPECT_EQ(mb.material, b->matList.count ? b->matList.items[at] : nullptr);
    for (int k = 0; k < ma.indexCount; ++k) EXPECT_EQ(rw::mesh_index(ma, k), rw::mesh_index(mb, k));
  }
}

TEST_F(GeometryStreams, AGeometryReadsBackFieldByField) {
  // The 0x00020000 part asks for two texture coordinate sets (count << 16).
  const std::uint32_t flags = rw::kGeometryPrelit | rw::kGeometryNormals | rw::kGeometryLight | 0x00020000;
  Geometry* g = rw::geometry_create(6, 4, flags);
  ASSERT_NE(g, nullptr);
  // A second morph target, so that both target records and their arrays travel.
  ASSERT_TRUE(rw::geometry_add_morph_target(g));
  g->surface = {0.2f, 0.3f, 0.4f};
  for (int v = 0; v < 6; ++v) {
    const float f = static_cast<float>(v);
    for (int i = 0; i < 2; ++i) {
      g->morphTargets[i].vertices[v] = {f, f * f, 1.5f * static_cast<float>(i)};
      g->morphTargets[i].normals[v] = {0, static_cast<float>(i), 1};
    }
    g->preLitLum[v] = {static_cast<std::uint8_t>(v), 20, 30, 255};
    g->texCoords[0][v] = {f, -f};
    g->texCoords[1][v] = {0.25f * f, 7};
  }
  g->morphTargets[1].boundingSphere = {{9, 8, 7}, 6};
  // Materials A, B, A: the list writes A once and names it again.
  std::vector<Material*> ab = rwtest::append_new_materials(g, 2);
  rw::material_list_append(&g->matList, ab[0]);
  // The last triangle has material -1, which the reader accepts as no material.
  const int tris[4][4] = {{0, 1, 2, 0}, {1, 2, 3, 1}, {2, 3, 4, 2}, {3, 4, 5, -1}};
  for (int t = 0; t < 4; ++t) {
    g->triangles[t] = {{static_cast<std::uint16_t>(tris[t][0]), static_cast<std::uint16_t>(tris[t][1]),
                        static_cast<std::uint16_t>(tris[t][2])},
                       static_cast<std::int16_t>(tris[t][3])};
  }
  ASSERT_EQ(rw::geometry_unlock(g), g);
  // A native Geometry with three vertices and no triangles: no arrays are allocated or written.
  Geometry* native = rw::geometry_create(3, 0, rw::kGeometryNative);
  rw::geometry_unlock(native);

  // Two chunks back to back; reading two checks that the first read stops at the end of its own
  // chunk.
  Bytes bytes = write({g, native});
  std::vector<Geometry*> back = read(bytes, 2);
  ASSERT_NE(back[0], nullptr);
  ASSERT_NE(back[1], nullptr) << "the first read left the Stream behind its chunk";
  Geometry* r = back[0];
  EXPECT_EQ(r->flags, g->flags);
  EXPECT_EQ(r->numTexCoordSets, 2);
  EXPECT_EQ(r->numVertices, 6);
  EXPECT_EQ(r->numTriangles, 4);
  ASSERT_EQ(r->numMorphTargets, 2);
  EXPECT_EQ(0, std::memcmp(&r->surface, &g->surface, sizeof g->surface));
  EXPECT_EQ(0, std::memcmp(r->preLitLum, g->preLitLum, 6 * 4));
  for (int k = 0; k < 2; ++k) EXPECT_EQ(0, std::memcmp(r->texCoords[k], g->texCoords[k], 6 * 8)) << k;
  // 4 * 8 bytes: each triangle is three 16-bit indices and a 16-bit material.
  EXPECT_EQ(0, std::memcmp(r->triangles, g->triangles, 4 * 8));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(0, std::memcmp(&r->morphTargets[i].boundingSphere, &g->morphTargets[i].boundingSphere, 16)) << i;
    EXPECT_EQ(0, std::memcmp(r->morphTargets[i].vertices, g->morphTargets[i].vertices, 6 * 12)) << i;
    EXPECT_EQ(0, std::memcmp(r->morphTargets[i].normals, g->morphTargets[i].normals, 6 * 12)) << i;
  }
  ASSERT_EQ(r->matList.count, 3);
  EXPECT_EQ(r->matList.items[0], r->matList.items[2]) << "A is shared after reading";
  EXPECT_NE(r->matList.items[0], r->matList.items[1]);
  // A appears twice in the list read back, so it holds two references.
  EXPECT_EQ(r->matList.items[0]->refCount, 2);
  expect_same_mesh(g, r);

  const Geometry* n = back[1];
  EXPECT_EQ(n->flags, rw::kGeometryNative);
  EXPECT_EQ(n->numVertices, 3);
  EXPECT_EQ(n->triangles, nullptr);
  EXPECT_EQ(n->morphTargets[0].vertices, nullptr);
  // The second chunk starts after the first chunk's header and body; +12 skips its geometry header
  // and +4 reaches its struct chunk's size word.
  const std::size_t nativeAt = 12 + static_cast<std::size_t>(rw::geometry_stream_size(g));
  // 52 is the 28-byte header plus one 24-byte target record, with no arrays.
  EXPECT_EQ(get32(bytes, nativeAt + 12 + 4), 52u) << "the struct of a native Geometry";
  for (Geometry* x : back) rw::geometry_destroy(x);
  rw::geometry_destroy(native);
  rw::geometry_destroy(g);
}

TEST_F(GeometryStreams, AGeometryWrittenWithoutMeshGetsOneBuilt) {
  Geometry* g = single_triangle();
  // Locking the polygons drops the mesh, so the writer has none to put in the extension chunk.
  rw::geometry_lock(g, rw::kLockPolygons);
  ASSERT_EQ(g->mesh, nullptr);
  Bytes bytes = write({g});
  Bytes emptyExtension;
  // An extension chunk of size 0 closes the stream when no mesh is written.
  header(emptyExtension, 0x03, 0);
  EXPECT_EQ(Bytes(bytes.end() - 12, bytes.end()), emptyExtension);
  Geometry* r = read_one(bytes);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->mesh, nullptr);
  // The reader builds a mesh from the one triangle, giving 3 indices.
  EXPECT_EQ(r->mesh->totalIndexCount, 3);
  rw::geometry_destroy(r);
  rw::geometry_destroy(g);
}

TEST_F(GeometryStreams, ExtensionChunkCarriesTheMeshAndSkipsExtension0x510) {
  Geometry* g = single_triangle();
  Bytes bytes = write({g});
  // Insert a 0x510 chunk of 8 bytes in front of the mesh chunk.
  const std::size_t extAt = bytes.size() - 12 - 12 - 32;
  ASSERT_EQ(get32(bytes, extAt), 0x03u);
  Bytes extra;
  header(extra, 0x510, 8);
  put32(extra, 0xDEAD);
  put32(extra, 0xBEEF);
  // Inserted right after the extension header; the extension and geometry sizes both grow by 20,
  // the new chunk's 12-byte header plus 8 bytes.
  bytes.insert(bytes.begin() + static_cast<long>(extAt) + 12, extra.begin(), extra.end());
  set32(bytes, extAt + 4, get32(bytes, extAt + 4) + 20);
  set32(bytes, 4, get32(bytes, 4) + 20);
  Geometry* r = read_one(bytes);
  ASSERT_NE(r, nullptr);
  expect_same_mesh(g, r);
  rw::geometry_destroy(r);
  rw::geometry_destroy(g);
}

// Each case sets flags after create that the allocated arrays do not match; the chunk must still
// read back. A Geometry created native has no triangles, so it is still written as native after
// its flags are cleared.
TEST_F(GeometryStreams, FlagsChangedAfterCreateStillWriteAReadableChunk) {
  struct Case {
    const char* what;
    std::uint32_t created, set, readBack;
  };
  const Case cases[] = {
      {"prelit without colours", 0, rw::kGeometryPrelit, rw::kGeometryPrelit},
      {"normals without normals", 0, rw::kGeometryNormals, rw::kGeometryNormals},
      {"native no more", rw::kGeometryNative, 0, rw::kGeometryNative},
  };
  for (const Case& c : cases) {
    Geometry* g = rw::geometry_create(3, 1, c.created);
    ASSERT_EQ(rw::geometry_set_flags(g, c.set), g) << c.what;
    Bytes bytes = write({g});
    Geometry* r = read_one(bytes);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(r->flags, c.readBack) << c.what;
    if (r->preLitLum) {
      // Prelight colours that were never allocated are written as zeros.
      EXPECT_EQ(r->preLitLum[2].red, 0) << c.what;
    }
    rw::geometry_destroy(r);
    rw::geometry_destroy(g);
  }
}

// The largest single allocation while a hostile stream is read.
std::size_t g_largest = 0;
// Records the size asked for, then passes the call on to the C library; the calloc and realloc
// hooks below do the same.
void* largest_alloc(std::size_t n) {
  g_largest = std::max(g_largest, n);
  return std::malloc(n);
}
void* largest_calloc(std::size_t n, std::size_t size) {
  g_largest = std::max(g_largest, n * size);
  return std::calloc(n, size);
}
void* largest_realloc(void* p, std::size_t n) {
  g_largest = std::max(g_largest, n);
  return std::realloc(p, n);
}

TEST_F(GeometryStreams, HostileStreamsAreRefused) {
  Geometry* g = single_triangle();
  const Bytes good = write({g});
  // 24 is the geometry chunk header plus the struct chunk header, so structAt is the format word.
  const std::size_t structAt = 24;  // behind the geometry and struct headers
  // The last 32 bytes are the mesh chunk's content: flags, mesh count, total, index count,
  // material, then three indices.
  const std::size_t meshAt = good.size() - 32;  // the mesh extension's content
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    // Offset 0 is the geometry chunk's type word and is never a target here, so 0 can mean "no
    // second word".
    std::size_t at2 = 0;  // a second word to change, when nonzero
    std::uint32_t value2 = 0;
  };
  // For example, "two morph targets in room for one" leaves 80 bytes of body, 8 of them for the
  // triangle, and each target needs 24 + 48 = 72, so (80 - 8) / 72 = 1 < 2 and the chunk is
  // refused before anything is allocated.
  const Case cases[] = {
      {"65536 vertices", structAt + 8, 65536},
      {"negative vertex count", structAt + 8, 0xFFFFFFFF},
      {"more triangles than the struct holds", structAt + 4, 0x10000000},
      {"negative triangle count", structAt + 4, 0x80000000},
      {"many triangles without vertices", structAt + 8, 0, structAt + 4, 0x04000000},
      {"more morph targets than the struct holds", structAt + 12, 0x7FFFFFFF},
      {"two morph targets in room for one", structAt + 12, 2},
      {"no morph target", structAt + 12, 0},
      {"nine texture coordinate sets", structAt, 0x00090000},
      {"prelight colours the struct does not hold", structAt, 0x8},
      {"struct longer than the stream", 16, 0x7FFFFFF0},
      {"triangle names vertex 4 of 4", structAt + 28, 0x00010004},
      {"triangle names material 6 of 6", structAt + 32, 0x00030006},
      {"triangle names material -2", structAt + 32, 0x0003FFFE},
      {"negative mesh count", meshAt + 4, 0xFFFFFFFF},
      {"mesh count past the chunk", meshAt + 4, 2},
      {"total index count past the chunk", meshAt + 8, 4},
      {"mesh index count past the total", meshAt + 12, 4},
      {"mesh index count short of the total", meshAt + 12, 2},
      {"mesh material 6 of 6", meshAt + 16, 6},
      {"mesh material -1", meshAt + 16, 0xFFFFFFFF},
      {"mesh index names vertex 4 of 4", meshAt + 28, 4},
      {"mesh index beyond 16 bits", meshAt + 28, 0x10001},
  };
  // The hooks stay in place only for the corrupted cases; the saved functions are restored
  // afterwards.
  const RwMemoryFunctions kept = rw::g_engine->memory;
  rw::g_engine->memory = {largest_alloc, std::free, largest_realloc, largest_calloc};
  for (const Case& c : cases) {
    Bytes bad = good;
    set32(bad, c.at, c.value);
    if (c.at2) set32(bad, c.at2, c.value2);
    // Clears any pending error, so the error checked after the read comes from that read.
    rw::error_take();
    g_largest = 0;
    Geometry* r = read_one(bad);
    EXPECT_EQ(r, nullptr) << c.what;
    EXPECT_NE(rw::error_take().code, rw::kErrNone) << c.what;
    // A limit on the largest single allocation: sizes taken from a corrupted header must not be
    // allocated before the chunk is checked.
    EXPECT_LT(g_largest, 4096u) << c.what << ": nothing is allocated for what the chunk cannot hold";
    if (r) rw::geometry_destroy(r);
  }
  rw::g_engine->memory = kept;
  // Cut short anywhere, the chunk is refused.
  for (std::size_t n = 12; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
    Geometry* r = read_one(cut);
    EXPECT_EQ(r, nullptr) << n << " bytes";
    if (r) rw::geometry_destroy(r);
  }
  // Takes the error left by the last cut read.
  rw::error_take();
  rw::geometry_destroy(g);
}

// The host's extension with stream callbacks: four bytes after the mesh.
RwStream* host_read(RwStream* s, int, void* object, int offset, int) {
  // Reads four bytes into the Geometry at the registered offset; anything short fails the read.
  return rw::stream_read(s, static_cast<std::uint8_t*>(object) + offset, 4) == 4 ? s : nullptr;
}
// The stream, or null when the write fails.
RwStream* host_write(RwStream* s, int, const void* object, int offset, int) {
  return rw::stream_write(s, static_cast<const std::uint8_t*>(object) + offset, 4);
}
int host_size(const void*, int, int) { return 4; }

// Only initialised, so the extension can be registered before the test opens and starts the
// engine.
class HostStreamExtension : public rwtest::InitialisedEngine {};

TEST_F(HostStreamExtension, TravelsInTheExtensionChunkAfterTheMesh) {
  // Stream callbacks are refused with -1 until an extension with this offset is registered.
  EXPECT_EQ(rw_geometry_register_plugin_stream(host_read, host_write, host_size), -1) << "not registered yet";
  // Reserves four bytes in every Geometry and returns their offset.
  const int offset = rw_geometry_register_plugin(4, nullptr, nullptr, nullptr);
  ASSERT_GE(offset, 0);
  ASSERT_EQ(rw_geometry_register_plugin_stream(host_read, host_write, host_size), offset);
  int window = 0;
  ASSERT_EQ(rw_engine_open(&window), 1);
  ASSERT_EQ(rw_engine_start(0, nullptr), 1);
  Geometry* g = single_triangle();
  const std::uint32_t tag = 0xC0FFEE;
  // The tag is written straight into the Geometry's memory at the reserved offset.
  std::memcpy(reinterpret_cast<std::uint8_t*>(g) + offset, &tag, 4);
  rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
  ASSERT_EQ(rw::geometry_stream_write(g, s), g);
  RwMemoryBlock out{};
  rw::stream_close(s, &out);
  Bytes bytes(out.start, out.start + out.length);
  rw_free(out.start);
  Bytes tail;
  // The host's chunk (type 0xFF00) is the last 16 bytes: its 12-byte header and the four-byte tag.
  header(tail, 0xFF00, 4);
  put32(tail, tag);
  EXPECT_EQ(Bytes(bytes.end() - 16, bytes.end()), tail);
  // The 44 bytes before the host's chunk are the mesh chunk, header and content, so the mesh is
  // written first.
  EXPECT_EQ(get32(bytes, bytes.size() - 16 - 44), 0x50Eu) << "the mesh comes first";

  RwMemoryBlock block{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
  s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block);
  ASSERT_TRUE(rw::stream_find_chunk(s, rw::kChunkGeometry, nullptr, nullptr));
  Geometry* r = rw::geometry_stream_read(s);
  rw::stream_close(s, nullptr);
  ASSERT_NE(r, nullptr);
  std::uint32_t got = 0;
  std::memcpy(&got, reinterpret_cast<std::uint8_t*>(r) + offset, 4);
  EXPECT_EQ(got, tag);
  rw::geometry_destroy(r);
  rw::geometry_destroy(g);
}

TEST_F(GeometryStreams, MeshIndicesHaveTheBackEndsWidth) {
  // RW_EXPECTED_MESH_INDEX_SIZE is set separately for each build of this file.
  EXPECT_EQ(rw::mesh_index_size(), RW_EXPECTED_MESH_INDEX_SIZE);
}

}  // namespace
