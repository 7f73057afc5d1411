// Binary Streams over files, memory blocks and host callbacks, and the
// 12-byte chunk header with its library stamp.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/plugin.h"
#include "engine/rw.h"

namespace rw {

enum StreamType : std::int32_t {
  kStreamFileHandle = 1,  // caller's open file, left open at close
  kStreamFileName = 2,
  kStreamMemory = 3,
  kStreamCallbacks = 4,
};

enum StreamAccess : std::int32_t { kStreamRead = 1, kStreamWrite = 2, kStreamAppend = 3 };

// The host's callback record: close, read, write, skip, data.
struct StreamCallbacks {
  int (*close)(void* data);
  std::uint32_t (*read)(void* data, void* buffer, std::uint32_t length);
  int (*write)(void* data, const void* buffer, std::uint32_t length);
  int (*skip)(void* data, std::uint32_t length);
  void* data;
};

struct StreamMemory {
  std::uint32_t position;
  std::uint32_t size;  // readable bytes, or capacity when writing
  std::uint8_t* buffer;
};

enum ChunkType : std::uint32_t {
  kChunkStruct = 0x01,
  kChunkString = 0x02,
  kChunkExtension = 0x03,
  kChunkTexture = 0x06,
  kChunkMaterial = 0x07,
  kChunkMaterialList = 0x08,
  kChunkFrameList = 0x0E,
  kChunkGeometry = 0x0F,
  kChunkClump = 0x10,
  kChunkUnicodeString = 0x13,
  kChunkAtomic = 0x14,
  kChunkGeometryList = 0x1A,
};

struct ChunkHeaderInfo {
  std::uint32_t type;
  std::uint32_t length;
  std::uint32_t version;
  std::uint32_t build;
};

inline constexpr std::uint32_t kLibraryVersion = 0x32000;
inline constexpr std::uint32_t kLibraryBuild = 0xFFFF;
inline constexpr std::uint32_t kOldestVersion = 0x31000;
inline constexpr std::uint32_t kChunkHeaderSize = 12;

std::uint32_t stamp_encode(std::uint32_t version, std::uint32_t build);
void stamp_decode(std::uint32_t stamp, std::uint32_t* version, std::uint32_t* build);
inline bool version_supported(std::uint32_t v) { return v >= kOldestVersion && v <= kLibraryVersion; }

}  // namespace rw

struct RwStream {
  std::int32_t type;
  std::int32_t access;
  union {
    std::FILE* file;
    rw::StreamMemory memory;
    rw::StreamCallbacks callbacks;
  } data;
  std::int32_t fromFreeList;
  // Bytes read, skipped or written so far, and the bound that keeps a reader
  // inside the chunk it was handed (-1: unbounded).
  std::int64_t position;
  std::int64_t limit;
  bool overrun;  // a read or skip ran into the bound
};

namespace rw {

Stream* stream_open(std::int32_t type, std::int32_t access, const void* data);
int stream_close(Stream* stream, RwMemoryBlock* out);
std::uint32_t stream_read(Stream* stream, void* buffer, std::uint32_t length);
Stream* stream_write(Stream* stream, const void* data, std::uint32_t length);
Stream* stream_skip(Stream* stream, std::uint32_t length);

Stream* stream_write_chunk_header(Stream* stream, std::uint32_t type, std::uint32_t size);
bool stream_read_chunk_header(Stream* stream, ChunkHeaderInfo* out);
// Skips chunks until one of the type; checks its version.
bool stream_find_chunk(Stream* stream, std::uint32_t type, std::uint32_t* length, std::uint32_t* version);

// String chunks (type 2). Writing pads with zero bytes to a multiple of 4;
// null writes the empty string.
Stream* stream_write_string(Stream* stream, const char* text);
// Reads the next string chunk (type 2, or 0x13 with 16-bit characters kept
// as their low byte), skipping other chunks. With a buffer, at most
// bufferSize - 1 characters and a terminator are stored and the rest of the
// chunk is skipped; with none, a terminated copy is allocated (rw_free).
char* stream_read_string(Stream* stream, char* buffer, std::uint32_t bufferSize);

// Arrays of 32-bit words as they lie in memory (the platform is little-endian),
// moved in 256-byte pieces.
Stream* stream_write_words(Stream* stream, const void* words, std::uint32_t bytes);
bool stream_read_words(Stream* stream, void* words, std::uint32_t bytes);

// Finds the next struct chunk and reads it into a zeroed record of a fixed
// size; the bytes of a longer chunk past the record are skipped, so the record
// is never overrun. length (optional) receives the chunk's size.
bool stream_read_struct(Stream* stream, void* record, std::uint32_t size, std::uint32_t* length);

// Bytes that can still be read (file, memory or bound), or UINT64_MAX when
// the stream cannot tell; lets readers refuse lengths the data cannot hold
// before allocating for them.
std::uint64_t stream_remaining(Stream* stream);

// Bounds reads and skips to the next length bytes; answers the previous bound,
// or -2 when the region would reach past the enclosing one (corrupt lengths).
std::int64_t stream_push_limit(Stream* stream, std::uint32_t length);
void stream_pop_limit(Stream* stream, std::int64_t previous);

// Runs read() over the next length bytes with reads and skips bounded to them,
// then leaves the Stream behind them; false when read() fails or runs into
// the bound.
template <class Read>
bool stream_read_bounded(Stream* s, std::uint32_t length, Read&& read) {
  const std::int64_t start = s->position;
  const std::int64_t outer = stream_push_limit(s, length);
  if (outer == -2) return false;
  const bool enclosingOverran = s->overrun;
  s->overrun = false;
  const bool ok = read();
  const bool overran = s->overrun;
  s->overrun = enclosingOverran;
  stream_pop_limit(s, outer);
  if (!ok || overran) return false;
  const std::int64_t used = s->position - start;
  return used >= length || stream_skip(s, static_cast<std::uint32_t>(length - used));
}

// Engine module 0x404: the Stream FreeList.
struct ModuleDescriptor;
extern const ModuleDescriptor kStreamModule;  // engine module 0x404

}  // namespace rw
