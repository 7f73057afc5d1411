// Streams byte for byte: chunk headers and stamps, string chunks, memory,
// file and callback Streams, and their failures.
#include "geometry/stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/dl_engine.h"
#include "testing/engine_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// written() runs a writing lambda on a fresh memory write Stream and returns a copy of the bytes
// handed over at close, freeing that buffer. reader() opens a read Stream over a vector's bytes
// through block_, which lives in the fixture rather than on reader's stack.
class Streams : public rwtest::StartedEngine {
 protected:
  template <class F>
  Bytes written(F&& write) {
    rw::Stream* s = rw::stream_open(rw::kStreamMemory, rw::kStreamWrite, nullptr);
    write(s);
    RwMemoryBlock out{};
    // Closing a write Stream with an out block returns 1 and hands over the written buffer, which
    // the caller frees with rw_free.
    EXPECT_EQ(rw::stream_close(s, &out), 1);
    Bytes b(out.start, out.start + out.length);
    rw_free(out.start);
    return b;
  }
  rw::Stream* reader(Bytes& bytes) {
    block_ = RwMemoryBlock{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    return rw::stream_open(rw::kStreamMemory, rw::kStreamRead, &block_);
  }
  RwMemoryBlock block_{};
};

TEST_F(Streams, ChunkHeaderCarriesTheLibraryStamp) {
  // Type 1 and length 4 come first, little-endian, then the stamp for version 0x32000 and build
  // 0xFFFF, which is 0x0800FFFF stored low byte first.
  EXPECT_EQ(written([](rw::Stream* s) { rw::stream_write_chunk_header(s, 1, 4); }),
            (Bytes{1, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 8}));
  struct Case {
    std::uint32_t stamp, version, build;
    bool accepted;
  };
  // Each stamp must decode to the given version and build. Only versions from kOldestVersion
  // (0x31000) to kLibraryVersion (0x32000) are accepted, so 0x30F00 is too old and 0x37002 too
  // new.
  const Case cases[] = {
      {0x0800FFFF, 0x32000, 0xFFFF, true},
      {0x00000310, 0x31000, 0, true},   // old form
      {0x0000030F, 0x30F00, 0, false},  // old form, too old
      {0x1C020065, 0x37002, 0x65, false},  // newer than this library
  };
  for (const auto& c : cases) {
    std::uint32_t v = 0, b = 0;
    rw::stamp_decode(c.stamp, &v, &b);
    EXPECT_EQ(v, c.version) << std::hex << c.stamp;
    EXPECT_EQ(b, c.build);
    // A geometry chunk header (type 0x0F, length 0) is built, then the stamp is appended low byte
    // first.
    Bytes bytes = {0x0F, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(c.stamp >> (8 * i)));
    rw::Stream* s = reader(bytes);
    // Any pending error is cleared, so a rejected version can only be reported by find_chunk
    // itself, as 0x80000004.
    rw::error_take();
    EXPECT_EQ(rw::stream_find_chunk(s, 0x0F, nullptr, nullptr), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(rw::error_take().code, static_cast<std::int32_t>(0x80000004u));
    }
    rw::stream_close(s, nullptr);
  }
}

TEST_F(Streams, FindChunkSkipsOtherChunks) {
  // A texture chunk (type 6) with 20 bytes of 0xAA comes first. find_chunk must skip all 20 bytes
  // and stop right behind the geometry header, so the next byte read is 0x11.
  Bytes bytes = {6, 0, 0, 0, 20, 0, 0, 0, 0xFF, 0xFF, 0, 8};
  bytes.resize(bytes.size() + 20, 0xAA);
  bytes.insert(bytes.end(), {0x0F, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0, 8, 0x11, 0x22});
  rw::Stream* s = reader(bytes);
  std::uint32_t length = 0, version = 0;
  ASSERT_TRUE(rw::stream_find_chunk(s, 0x0F, &length, &version));
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(version, 0x32000u);
  std::uint8_t next = 0;
  EXPECT_EQ(rw::stream_read(s, &next, 1), 1u);
  EXPECT_EQ(next, 0x11);
  // Only 0x22 is left, one byte, too short for a 12-byte header, so the search fails instead of
  // reading past the block.
  EXPECT_FALSE(rw::stream_find_chunk(s, 0x10, nullptr, nullptr)) << "runs off the end cleanly";
  rw::stream_close(s, nullptr);
}

TEST_F(Streams, StringChunksArePaddedWithZeros) {
  struct Case {
    const char* text;
    Bytes expected;
  };
  // The content is the text plus its terminator, rounded up to a multiple of 4. "abc" needs 4
  // bytes, "abcd" needs 5 and so takes 8, and null is written as the empty string, a terminator
  // padded to 4.
  const Case cases[] = {
      {"abc", {2, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 8, 'a', 'b', 'c', 0}},
      {"abcd", {2, 0, 0, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0, 8, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
      {nullptr, {2, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 8, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The text lies in a buffer of exactly its own size: nothing past it may be read.
    std::vector<char> exact;
    if (c.text) exact.assign(c.text, c.text + std::strlen(c.text) + 1);
    EXPECT_EQ(written([&](rw::Stream* s) { rw::stream_write_string(s, c.text ? exact.data() : nullptr); }), c.expected);
  }
}

TEST_F(Streams, ReadingStringsNeverOverrunsTheCallersBuffer) {
  // A struct chunk comes first, then a 40-character name, which makes a 44-byte string chunk, then
  // "next". The reader must pass over the struct chunk and cut the name to the 32-byte buffer.
  Bytes bytes = written([](rw::Stream* s) {
    rw::stream_write_chunk_header(s, 1, 4);  // skipped by the string reader
    rw::stream_write_words(s, "\x01\x02\x03\x04", 4);
    rw::stream_write_string(s, "a_texture_name_longer_than_31_characters");
    rw::stream_write_string(s, "next");
  });
  rw::Stream* s = reader(bytes);
  char name[32];
  // Filling the buffer with 'X' makes a missing terminator show up in the string comparison.
  std::memset(name, 'X', sizeof name);
  ASSERT_EQ(rw::stream_read_string(s, name, sizeof name), name);
  // With 32 bytes of room, 31 characters are kept and the last byte holds the terminator.
  EXPECT_EQ(std::string(name), "a_texture_name_longer_than_31_c");
  // With no buffer the reader allocates its copy. It reads "next" only if the rest of the 44-byte
  // chunk was skipped.
  char* next = rw::stream_read_string(s, nullptr, 0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(std::string(next), "next") << "the rest of the long chunk was skipped";
  rw_free(next);
  rw::stream_close(s, nullptr);
}

TEST_F(Streams, UnicodeChunksKeepTheLowBytes) {
  // A type 0x13 chunk holds 16-bit characters. 'b' with high byte 0x01 keeps only its low byte
  // 'b', and the zero unit after 'c' ends the text.
  Bytes bytes = {0x13, 0, 0, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0, 8, 'a', 0, 'b', 0x01, 'c', 0, 0, 0};
  rw::Stream* s = reader(bytes);
  char* text = rw::stream_read_string(s, nullptr, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "abc");
  rw_free(text);
  rw::stream_close(s, nullptr);

  // Without a terminator in the data the copy is still terminated.
  Bytes raw = {2, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 8, 'w', 'x', 'y', 'z'};
  s = reader(raw);
  text = rw::stream_read_string(s, nullptr, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "wxyz");
  rw_free(text);
  rw::stream_close(s, nullptr);
}

TEST_F(Streams, MemoryStreamsStayInsideTheirBlock) {
  Bytes ten(10, 7);
  rw::Stream* s = reader(ten);
  std::uint8_t buf[16];
  rw::error_take();
  // Asking for 16 bytes of a 10-byte block returns the 10 there are and records error code 5.
  EXPECT_EQ(rw::stream_read(s, buf, 16), 10u);
  EXPECT_EQ(rw::error_take().code, 5);
  rw::stream_close(s, nullptr);

  s = reader(ten);
  // A skip past the end fails with code 5 and leaves the Stream at the end, so a later read gets
  // nothing.
  EXPECT_EQ(rw::stream_skip(s, 11), nullptr);
  EXPECT_EQ(rw::error_take().code, 5);
  EXPECT_EQ(rw::stream_read(s, buf, 1), 0u) << "left at the end";
  rw::stream_close(s, nullptr);

  // The buffer handed over holds exactly what was written.
  const Bytes out = written([](rw::Stream* w) {
    // A 700-byte write followed by a 1-byte write must come out as exactly 701 bytes.
    std::uint8_t big[700] = {};
    rw::stream_write(w, big, sizeof big);
    rw::stream_write(w, "x", 1);
  });
  EXPECT_EQ(out.size(), 701u);
  EXPECT_EQ(out.back(), 'x');
}

// Only written bytes may reach the buffer handed over: a write Stream reads
// and skips nothing, as a read Stream writes nothing.
TEST_F(Streams, WriteStreamsRefuseReadsAndSkips) {
  // Each case tries a read or a skip on a write Stream between two writes. It must fail with
  // kErrStreamAccess, and the output must stay 'abc'.
  struct Case {
    const char* what;
    bool (*step)(rw::Stream* s);
  };
  const Case cases[] = {
      {"read", [](rw::Stream* s) {
         std::uint8_t buf[600];
         return rw::stream_read(s, buf, sizeof buf) != 0;
       }},
      {"skip", [](rw::Stream* s) { return rw::stream_skip(s, 100) != nullptr; }},
  };
  for (const Case& c : cases) {
    const Bytes out = written([&](rw::Stream* s) {
      rw::stream_write(s, "ab", 2);
      rw::error_take();
      EXPECT_FALSE(c.step(s)) << c.what;
      EXPECT_EQ(rw::error_take().code, rw::kErrStreamAccess) << c.what;
      rw::stream_write(s, "c", 1);
    });
    EXPECT_EQ(out, (Bytes{'a', 'b', 'c'})) << c.what;
  }
}

TEST_F(Streams, BadTypesAndAccessModes) {
  rw::error_take();
  // An unknown type 9 gives code 14, access mode 7 gives code 13, and a file that cannot be opened
  // gives 0x80000002.
  EXPECT_EQ(rw::stream_open(9, rw::kStreamRead, nullptr), nullptr);
  EXPECT_EQ(rw::error_take().code, 14);
  EXPECT_EQ(rw::stream_open(rw::kStreamFileName, 7, "x"), nullptr);
  EXPECT_EQ(rw::error_take().code, 13);
  EXPECT_EQ(rw::stream_open(rw::kStreamFileName, rw::kStreamRead, "/nonexistent/dir/file"), nullptr);
  EXPECT_EQ(rw::error_take().code, static_cast<std::int32_t>(0x80000002u));
}

// The state the callbacks share: data is both the read source and the write target, readPos is the
// read cursor, and closed records the close callback.
struct CallbackLog {
  std::string data;
  std::size_t readPos = 0;
  bool closed = false;
};

TEST_F(Streams, CallbackStreamsGoThroughTheHostsFunctions) {
  CallbackLog log;
  log.data = "hello world";
  // The initialisers follow the record's order: close, read, write, skip, then data.
  rw::StreamCallbacks cb{
      [](void* d) {
        static_cast<CallbackLog*>(d)->closed = true;
        return 1;
      },
      [](void* d, void* buffer, std::uint32_t length) -> std::uint32_t {
        auto* l = static_cast<CallbackLog*>(d);
        // Reads are clamped to what is left after readPos, so at the end the callback returns a
        // short count.
        const std::uint32_t n = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(l->data.size() - l->readPos));
        std::memcpy(buffer, l->data.data() + l->readPos, n);
        l->readPos += n;
        return n;
      },
      [](void* d, const void* buffer, std::uint32_t length) {
        static_cast<CallbackLog*>(d)->data.append(static_cast<const char*>(buffer), length);
        return 1;
      },
      [](void* d, std::uint32_t length) {
        static_cast<CallbackLog*>(d)->readPos += length;
        return 1;
      },
      &log};
  rw::Stream* s = rw::stream_open(rw::kStreamCallbacks, rw::kStreamRead, &cb);
  ASSERT_NE(s, nullptr);
  char buf[5] = {};
  // Skipping 6 bytes passes "hello ", so the next 5 bytes read are "world". Close goes through the
  // callback and returns its 1.
  EXPECT_NE(rw::stream_skip(s, 6), nullptr);
  EXPECT_EQ(rw::stream_read(s, buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(rw::stream_close(s, nullptr), 1);
  EXPECT_TRUE(log.closed);
}

using StreamExports = rwtest::DlEngine;

TEST_F(StreamExports, FilesOpenForReadingOrAppending) {
  // mkstemp creates a unique file. Its descriptor is closed and the file is rewritten with "abc"
  // through stdio.
  char path[] = "/tmp/rwstreamXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::FILE* f = std::fopen(path, "wb");
  std::fputs("abc", f);
  std::fclose(f);

  RwStream* s = RW(rw_stream_open_file)(path, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(RW(rw_stream_write)(s, "def", 3), s);
  EXPECT_EQ(RW(rw_stream_close)(s, nullptr), 1);

  s = RW(rw_stream_open_file)(path, 0);
  char buf[8] = {};
  // Only 6 bytes exist, so 6 are returned. buf is zeroed and 8 long, so the text stays terminated.
  EXPECT_EQ(RW(rw_stream_read)(s, buf, 8), 6);
  EXPECT_EQ(std::string(buf), "abcdef") << "appended, not replaced";
  EXPECT_EQ(RW(rw_stream_write)(s, "x", 1), nullptr) << "a read stream refuses writes";
  RW(rw_stream_close)(s, nullptr);
  std::remove(path);

  // When writing, the block argument is ignored, so null is accepted.
  RwStream* m = RW(rw_stream_open)(nullptr, 1);
  ASSERT_NE(m, nullptr);
  RW(rw_stream_write)(m, "0123456789", 10);
  EXPECT_EQ(RW(rw_stream_read)(m, buf, 8), 0) << "a write stream refuses reads";
  RwMemoryBlock out{};
  EXPECT_EQ(RW(rw_stream_close)(m, &out), 1);
  EXPECT_EQ(out.length, 10u);
  RW(rw_free)(out.start);
  // Reading needs a block, so this open fails. A read on a null Stream returns 0.
  EXPECT_EQ(RW(rw_stream_open)(nullptr, 0), nullptr);
  EXPECT_EQ(RW(rw_stream_read)(nullptr, buf, 1), 0);
}

}  // namespace
