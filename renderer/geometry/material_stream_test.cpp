// Material, material list and texture chunks byte for byte against bytes
// built here, the shared entries of lists, short and long material records,
// textures obtained by name, and hostile chunks refused without leaks.
#include "geometry/geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "geometry/stream.h"
#include "geometry/texture_stream.h"
#include "imaging/tex_dictionary.h"
#include "testing/dl_engine.h"
#include "testing/engine_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian builders for the expected chunks.
void word(Bytes& b, std::uint32_t w) {
  // Writes the least significant byte first.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}
void real(Bytes& b, float f) {
  std::uint32_t w;
  // memcpy carries the float's bit pattern into the word without changing its bits.
  std::memcpy(&w, &f, 4);
  word(b, w);
}
void header(Bytes& b, std::uint32_t type, std::size_t size) {
  word(b, type);
  word(b, static_cast<std::uint32_t>(size));
  // Every expected chunk gets this third word; the bytes are compared whole against the writer's
  // output, so both must agree on it.
  word(b, 0x0800FFFF);
}
Bytes string_chunk(const std::string& text) {
  Bytes b;
  // Pads the text plus at least one zero byte up to a multiple of four. So "wood" takes 8 bytes,
  // an empty mask 4, and a 300-character name 304.
  const std::size_t size = (text.size() + 4) & ~std::size_t{3};
  header(b, 0x02, size);
  b.insert(b.end(), text.begin(), text.end());
  b.resize(b.size() + size - text.size(), 0);
  return b;
}
Bytes chunk(std::uint32_t type, const Bytes& content) {
  Bytes b;
  header(b, type, content.size());
  b.insert(b.end(), content.begin(), content.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// An empty type 0x03 chunk, which closes each material and texture chunk here.
const Bytes kNoExtensions = chunk(0x03, {});

// A material record: the first 16 bytes, then the surface words when given.
Bytes material_struct(RwRGBA c, bool textured, const std::vector<float>& surface, std::size_t padTo = 0) {
  Bytes b;
  word(b, 0);
  b.insert(b.end(), {c.red, c.green, c.blue, c.alpha});
  word(b, 0);
  word(b, textured ? 1 : 0);
  for (float f : surface) real(b, f);
  // The 0xEE bytes stand for record content the reader does not parse, so the 40-byte case shows
  // the rest of the record being skipped.
  if (padTo > b.size()) b.resize(padTo, 0xEE);
  return chunk(0x01, b);
}
Bytes texture_chunk(std::uint32_t settings, const std::string& name, const std::string& mask) {
  Bytes s;
  word(s, settings);
  return chunk(0x06, cat({chunk(0x01, s), string_chunk(name), string_chunk(mask), kNoExtensions}));
}
Bytes list_struct(std::initializer_list<std::int32_t> entries) {
  Bytes b;
  word(b, static_cast<std::uint32_t>(entries.size()));
  // Each entry is -1 for a Material written in full, or the index of an earlier entry that holds
  // the same Material.
  for (auto e : entries) word(b, static_cast<std::uint32_t>(e));
  return chunk(0x01, b);
}

class MaterialStreams : public rwtest::StartedEngine {
 protected:
  template <class F>
  Bytes written(F&& write) {
    // The memory stream is opened without a block; closing it hands the written bytes back through
    // out, and the test frees them with rw_free.
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
    EXPECT_TRUE(write(s));
    RwMemoryBlock out{};
    EXPECT_EQ(rw::stream_close(s, &out), 1);
    Bytes b(out.start, out.start + out.length);
    rw_free(out.start);
    return b;
  }
  // A read Stream over the bytes, standing behind the outer chunk's header.
  rw::Stream* reader(Bytes& bytes, std::uint32_t outerType) {
    // block_ is a member so that it outlives this call. It points into bytes, so bytes must stay
    // alive until the stream is closed.
    block_ = RwMemoryBlock{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block_);
    // Steps past the outer header, because the read functions expect to start at the inner struct
    // chunk.
    EXPECT_TRUE(rw::stream_find_chunk(s, outerType, nullptr, nullptr));
    return s;
  }
  // A texture named in the current dictionary, which holds its first reference.
  rw::Texture* dictionary_texture(const char* name) {
    rw::Texture* t = rw::texture_create(nullptr);
    rw::texture_set_name(t, name);
    // The dictionary's reference makes a count of 1 the baseline that later checks compare
    // against.
    rw::tex_dictionary_add(rw::tex_dictionary_current(), t);
    return t;
  }
  RwMemoryBlock block_{};
};

TEST_F(MaterialStreams, SharedEntriesAreWrittenOnceAndReadBackShared) {
  rw::Texture* wood = dictionary_texture("wood");
  // This value shows up in the written settings word, expected below as 0x3101.
  wood->addressV = 3;
  rw::Material* a = rw::material_create();
  rw::Material* b = rw::material_create();
  a->color = {1, 2, 3, 4};
  a->surface = {0.2f, 0.3f, 0.4f};
  rw::material_set_texture(b, wood);
  rw::MaterialList list;
  rw::material_list_init(&list);
  rw::material_list_append(&list, a);
  rw::material_list_append(&list, b);
  // a is now in two entries, so it holds two list references plus the one from its creation.
  rw::material_list_append(&list, a);

  const Bytes chunkA = chunk(0x07, cat({material_struct({1, 2, 3, 4}, false, {0.2f, 0.3f, 0.4f}), kNoExtensions}));
  const Bytes chunkB = chunk(0x07, cat({material_struct({255, 255, 255, 255}, true, {1, 1, 1}),
                                        texture_chunk(0x3101, "wood", ""), kNoExtensions}));
  // The entries -1, -1, 0 mean a and b are written in full, and the third entry names entry 0, so
  // a's chunk appears only once.
  const Bytes expected = chunk(0x08, cat({list_struct({-1, -1, 0}), chunkA, chunkB}));
  Bytes bytes = written([&](rw::Stream* s) { return rw::material_list_stream_write(&list, s); });
  EXPECT_EQ(bytes, expected);
  // Both size functions leave out the outer chunk's 12-byte header.
  EXPECT_EQ(rw::material_list_stream_size(&list), static_cast<std::int32_t>(expected.size()) - 12);
  EXPECT_EQ(rw::material_stream_size(b), static_cast<std::int32_t>(chunkB.size()) - 12);
  rw::material_list_destroy(&list);
  rw::material_destroy(a);
  rw::material_destroy(b);
  // Once the list and both Materials are gone, only the dictionary's reference to wood remains.
  ASSERT_EQ(wood->refCount, 1);

  rw::Stream* s = reader(bytes, 0x08);
  rw::MaterialList back;
  rw::material_list_init(&back);
  ASSERT_EQ(rw::material_list_stream_read(s, &back, nullptr), &back);
  // A one-byte read returning 0 shows that the list read consumed every byte.
  EXPECT_EQ(rw::stream_read(s, bytes.data(), 1), 0u);  // everything consumed
  rw::stream_close(s, nullptr);
  ASSERT_EQ(back.count, 3);
  EXPECT_EQ(back.items[0], back.items[2]);
  EXPECT_NE(back.items[0], back.items[1]);
  // The read loop destroys each Material once it has been appended, so the shared one counts only
  // its two entries.
  EXPECT_EQ(back.items[0]->refCount, 2);  // the list's two entries, nothing else
  EXPECT_EQ(back.items[1]->refCount, 1);
  EXPECT_EQ(back.items[0]->color.blue, 3);
  EXPECT_EQ(back.items[0]->surface.specular, 0.3f);
  EXPECT_EQ(back.items[0]->texture, nullptr);
  EXPECT_EQ(back.items[1]->texture, wood);
  // Reading found "wood" in the dictionary and took a new reference to it instead of making a
  // second texture.
  EXPECT_EQ(wood->refCount, 2);
  rw::material_list_destroy(&back);
  EXPECT_EQ(wood->refCount, 1);
}

TEST_F(MaterialStreams, ShortRecordsTakeTheGeometrysSurfaceProperties) {
  const RwSurfaceProperties geometry = {0.2f, 0.3f, 0.4f};
  struct Case {
    const char* what;
    std::vector<float> surface;
    std::size_t padTo;
    const RwSurfaceProperties* defaults;
    RwSurfaceProperties expected;
  };
  // A 16-byte record has no surface words, so it takes the given defaults, or all 1 when there are
  // none. A 28-byte or longer record uses its own three words.
  const Case cases[] = {
      {"16 bytes inside a Geometry", {}, 0, &geometry, {0.2f, 0.3f, 0.4f}},
      {"16 bytes elsewhere", {}, 0, nullptr, {1, 1, 1}},
      {"28 bytes", {0.5f, 0.6f, 0.7f}, 0, &geometry, {0.5f, 0.6f, 0.7f}},
      {"40 bytes: the rest skipped", {0.5f, 0.6f, 0.7f}, 40, &geometry, {0.5f, 0.6f, 0.7f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The colour 9, 8, 7, 6 checks that the colour is read whatever the record's length.
    Bytes bytes = chunk(0x07, cat({material_struct({9, 8, 7, 6}, false, c.surface, c.padTo), kNoExtensions}));
    rw::Stream* s = reader(bytes, 0x07);
    rw::Material* m = rw::material_stream_read(s, c.defaults);
    rw::stream_close(s, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->color.red, 9);
    EXPECT_EQ(m->color.alpha, 6);
    EXPECT_EQ(m->surface.ambient, c.expected.ambient);
    EXPECT_EQ(m->surface.specular, c.expected.specular);
    EXPECT_EQ(m->surface.diffuse, c.expected.diffuse);
    rw::material_destroy(m);
  }
}

TEST_F(MaterialStreams, MissingTextureLeavesTheMaterialUntextured) {
  // No texture named "nowhere" is in the dictionary, so the first Material reads back untextured,
  // and the second is still read after it.
  Bytes bytes = chunk(0x08, cat({list_struct({-1, -1}),
                                 chunk(0x07, cat({material_struct({1, 1, 1, 1}, true, {1, 1, 1}),
                                                  texture_chunk(0x1102, "nowhere", "mask"), kNoExtensions})),
                                 chunk(0x07, cat({material_struct({2, 2, 2, 2}, false, {1, 1, 1}), kNoExtensions}))}));
  rw::Stream* s = reader(bytes, 0x08);
  rw::MaterialList list;
  rw::material_list_init(&list);
  ASSERT_EQ(rw::material_list_stream_read(s, &list, nullptr), &list);
  rw::stream_close(s, nullptr);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.items[0]->texture, nullptr);
  EXPECT_EQ(list.items[0]->color.red, 1);
  EXPECT_EQ(list.items[1]->color.red, 2);
  rw::material_list_destroy(&list);
}

// Hostile list chunks: each is refused, the list is left empty, and the
// Materials read before the fault are released with their textures.
TEST_F(MaterialStreams, HostileListsAreRefused) {
  rw::Texture* wood = dictionary_texture("wood");
  const Bytes textured =
      chunk(0x07, cat({material_struct({1, 1, 1, 1}, true, {1, 1, 1}), texture_chunk(0x1102, "wood", ""), kNoExtensions}));
  Bytes settingsOnly;
  word(settingsOnly, 0x1102);
  const Bytes cutTexture = chunk(0x07, cat({material_struct({1, 1, 1, 1}, true, {1, 1, 1}),
                                            chunk(0x06, chunk(0x01, settingsOnly)), kNoExtensions}));
  Bytes huge;
  // A count of 0x10000000 in a 4-byte struct puts the entry bytes beyond length - 4, so the read
  // refuses it before allocating.
  word(huge, 0x10000000);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // {-1, 1} fails because entry 1 is not below its own index. {-1, 2, -1} fails because 2 names a
  // later entry. "A material chunk missing" has two -1 entries but only one chunk after them.
  const Case cases[] = {
      {"an entry names itself", chunk(0x08, cat({list_struct({-1, 1}), textured}))},
      {"an entry names a later one", chunk(0x08, cat({list_struct({-1, 2, -1}), textured, textured}))},
      {"an entry below -1", chunk(0x08, cat({list_struct({-1, -2}), textured}))},
      {"more entries than the struct holds", chunk(0x08, cat({chunk(0x01, huge), textured}))},
      {"a negative count", chunk(0x08, cat({list_struct({-1}), textured}))},
      {"a material chunk missing", chunk(0x08, cat({list_struct({-1, -1}), textured}))},
      {"a material chunk longer than the stream", chunk(0x08, cat({list_struct({-1, -1}), textured,
                                                                  Bytes{7, 0, 0, 0, 0, 1, 0, 0, 0xFF, 0xFF, 0, 8}}))},
      {"a texture chunk without its names", chunk(0x08, cat({list_struct({-1, -1}), textured, cutTexture}))},
      {"a record cut short", chunk(0x08, cat({list_struct({-1}), Bytes{7, 0, 0, 0, 40, 0, 0, 0, 0xFF, 0xFF, 0, 8,
                                                                       1, 0, 0, 0, 20, 0, 0, 0, 0xFF, 0xFF, 0, 8, 0}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = c.bytes;
    if (std::string(c.what) == "a negative count") {
      const std::uint32_t minusOne = 0xFFFFFFFF;
      // Offset 24 is the 12-byte list header plus the 12-byte struct header. list_struct({-1})
      // wrote a count of 1 there, and this overwrites it with -1.
      std::memcpy(bytes.data() + 24, &minusOne, 4);  // the count word behind two headers
    }
    rw::Stream* s = reader(bytes, 0x08);
    rw::MaterialList list;
    rw::material_list_init(&list);
    // Clears any pending error, so the check below sees only one raised by this read.
    rw::error_take();
    EXPECT_EQ(rw::material_list_stream_read(s, &list, nullptr), nullptr);
    EXPECT_NE(rw::error_take().code, rw::kErrNone);
    rw::stream_close(s, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);
    // Any Material read before the fault released its reference to wood along with itself.
    EXPECT_EQ(wood->refCount, 1);
  }
}

TEST_F(MaterialStreams, TextureChunkSettings) {
  // Textures the read callback makes are new: they take the chunk's settings.
  static std::vector<std::pair<bool, bool>> switches;
  switches.clear();
  // Records the two mipmapping switches as they stand during the call, then makes a fresh texture
  // with the asked-for name.
  rw::texture_settings()->read = [](const char* name, const char*) -> rw::Texture* {
    switches.emplace_back(rw::texture_settings()->mipmapping, rw::texture_settings()->autoMipmapping);
    rw::Texture* t = rw::texture_create(nullptr);
    rw::texture_set_name(t, name);
    return t;
  };
  struct Case {
    std::uint32_t settings;
    std::int32_t filter, u, v, addressing;
    bool mipmapping, autoMipmapping;
  };
  const Case cases[] = {
      {0x00001102, 2, 1, 1, 1, false, false},
      {0x00000204, 4, 2, 2, 2, true, true},   // V 0: as U
      {0x00013205, 5, 2, 3, 0, true, false},  // mip levels stored
      {0x00010002, 2, 0, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    switches.clear();
    Bytes bytes = texture_chunk(c.settings, "brick", "");
    rw::Stream* s = reader(bytes, 0x06);
    rw::Texture* t = rw::texture_stream_read(s);
    rw::stream_close(s, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "brick");
    EXPECT_EQ(t->filter, c.filter);
    EXPECT_EQ(t->addressU, c.u);
    EXPECT_EQ(t->addressV, c.v);
    EXPECT_EQ(rw::texture_get_addressing(t), c.addressing);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0], std::make_pair(c.mipmapping, c.autoMipmapping));
    // After each read both switches are back off, whatever the chunk set them to during the
    // callback.
    EXPECT_FALSE(rw::texture_settings()->mipmapping);  // restored
    EXPECT_FALSE(rw::texture_settings()->autoMipmapping);
    rw::texture_release(t);
  }

  // A texture that already existed keeps its own settings.
  rw::Texture* known = dictionary_texture("brick");
  Bytes bytes = texture_chunk(0x00002206, "brick", "");
  rw::Stream* s = reader(bytes, 0x06);
  // A texture already in the dictionary comes back with one more reference. It keeps filter 1 even
  // though the chunk's settings ask for 6.
  EXPECT_EQ(rw::texture_stream_read(s), known);
  rw::stream_close(s, nullptr);
  EXPECT_EQ(known->filter, 1);
  EXPECT_EQ(known->refCount, 2);
  rw::texture_release(known);
}

TEST_F(MaterialStreams, LongNamesAreCutToTheReadBuffer) {
  static std::string asked;
  rw::texture_settings()->read = [](const char* name, const char*) -> rw::Texture* {
    asked = name;
    return nullptr;
  };
  // The "after" string chunk that follows shows where the texture read stopped in the stream.
  Bytes bytes = cat({texture_chunk(0x1102, std::string(300, 'n'), std::string(200, 'm')), string_chunk("after")});
  rw::Stream* s = reader(bytes, 0x06);
  EXPECT_EQ(rw::texture_stream_read(s), nullptr);
  // Only the first 127 characters of the 300-character name reach the callback.
  EXPECT_EQ(asked, std::string(127, 'n'));
  char after[16];
  EXPECT_STREQ(rw::stream_read_string(s, after, sizeof after), "after");  // the rest of the chunk was skipped
  rw::stream_close(s, nullptr);
}

TEST_F(MaterialStreams, SettingsWordMarksRastersWithTheirOwnMipLevels) {
  rw::Texture* t = rw::texture_create(nullptr);
  // Only 5 shows up in the settings word 0x3205.
  t->filter = 0x105;  // only the low byte is kept
  t->addressU = 2;
  t->addressV = 0x13;
  RwRaster raster{};
  struct Case {
    rw::Raster* raster;
    std::uint8_t format;
    std::uint32_t settings;
  };
  const Case cases[] = {
      {nullptr, 0, 0x3205},
      {&raster, 0x05, 0x13205},  // no automatic mip levels
      {&raster, 0x15, 0x3205},
  };
  for (const auto& c : cases) {
    raster.format = c.format;
    t->raster = c.raster;
    EXPECT_EQ(rw::texture_stream_settings(t), c.settings) << int{c.format};
  }
  // Detached so that the texture no longer points at the local raster when it is released.
  t->raster = nullptr;
  rw::texture_release(t);
}

// Through the exports, as the host saves and loads a texture reference.
class TextureStreamExports : public rwtest::DlEngine {};

TEST_F(TextureStreamExports, WrittenTextureReadsBackByName) {
  RwTexture* t = RW(rw_texture_create)(nullptr);
  RW(rw_texture_set_name)(t, "stone");
  RW(rw_texture_set_mask_name)(t, "stonem");
  RW(rw_tex_dictionary_add_texture)(RW(rw_tex_dictionary_get_current)(), t);
  RwStream* out = RW(rw_stream_open)(nullptr, 1);
  ASSERT_EQ(RW(rw_texture_stream_write)(t, out), t);
  RwMemoryBlock block{};
  ASSERT_EQ(RW(rw_stream_close)(out, &block), 1);
  Bytes bytes(block.start, block.start + block.length);
  // A fresh texture's settings word, 0x1101, is followed by both names and an empty extension
  // chunk.
  EXPECT_EQ(bytes, texture_chunk(0x1101, "stone", "stonem"));

  RwStream* in = RW(rw_stream_open)(&block, 0);
  std::uint8_t head[12];
  // Reads the 12-byte chunk header by hand, because texture_stream_read starts inside the chunk.
  ASSERT_EQ(RW(rw_stream_read)(in, head, 12), 12);
  // The texture is found by name in the dictionary, so the same one comes back with a count of 2.
  EXPECT_EQ(RW(rw_texture_stream_read)(in), t);
  EXPECT_EQ(RW(rw_texture_get_ref_count)(t), 2);
  RW(rw_stream_close)(in, nullptr);
  RW(rw_free)(block.start);
  // A null stream gives null and sets the error code that the next line checks.
  EXPECT_EQ(RW(rw_texture_stream_read)(nullptr), nullptr);
  EXPECT_EQ(RW(rw_error)(), static_cast<int>(0x80000016u));
  RW(rw_texture_destroy)(t);
}

}  // namespace
