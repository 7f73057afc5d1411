// Streams: file, memory and callback back ends behind one read/write/skip
// interface, plus chunk headers. No operation touches bytes outside its file,
// block or buffer, whatever lengths the data claims.
#include "geometry/stream.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "engine/module.h"
#include "engine/memory.h"

namespace rw {
namespace {

// module_data finds this module's data through the slot; a null result is treated as the module
// not being open.
ModuleSlot g_slot;

struct StreamModule {
  // Pool of Stream-sized blocks; null before open and after close.
  FreeList* streams;
};

FreeList* module_freelist() {
  const StreamModule* m = module_data<StreamModule>(g_slot);
  return m ? m->streams : nullptr;
}

// True only while the pool exists.
bool module_open() { return module_freelist() != nullptr; }

// Clamps a read or skip to the current bound.
std::uint32_t bounded(Stream* s, std::uint32_t length) {
  // limit is an absolute position; a negative one, as stream_open sets, means no bound.
  if (s->limit < 0) return length;
  // Example: limit 100, position 90, length 16 gives room 10, so 10 is returned and overrun set;
  // at position 100 or past, 0 is returned.
  const std::int64_t room = s->limit - s->position;
  if (room >= static_cast<std::int64_t>(length)) return length;
  s->overrun = true;
  return room > 0 ? static_cast<std::uint32_t>(room) : 0;
}

// Size of a written memory Stream's first buffer and the least it grows by.
constexpr std::uint32_t kMemoryGrowth = 512;

}  // namespace

std::uint32_t stamp_encode(std::uint32_t version, std::uint32_t build) {
  // Bits 8–17 of version minus 0x30000 go to stamp bits 22–31, the low six version bits to bits
  // 16–21 and the build to bits 0–15; version 0x36003 with build 0xFFFF gives 0x1803FFFF.
  return (((version - 0x30000) & 0x3FF00) << 14) | ((version & 0x3F) << 16) | (build & 0xFFFF);
}

void stamp_decode(std::uint32_t stamp, std::uint32_t* version, std::uint32_t* build) {
  // Reverses stamp_encode when any top-16 bit is set: 0x1803FFFF gives version 0x36003, build
  // 0xFFFF. With the top 16 bits clear, version is stamp times 256 and build 0, so 0x310 gives
  // 0x31000.
  if (stamp & 0xFFFF0000u) {
    *version = (((stamp >> 14) & 0x3FF00) + 0x30000) | ((stamp >> 16) & 0x3F);
    *build = stamp & 0xFFFF;
  } else {
    *version = stamp << 8;
    *build = 0;
  }
}

namespace {

void* stream_module_open(void* instance, std::int32_t offset, std::int32_t) {
  StreamModule* m = module_data<StreamModule>(instance, offset);
  // Returning null reports a failed open when the pool could not be made.
  m->streams = freelist_create(sizeof(Stream), 10, alignof(Stream));
  return m->streams ? instance : nullptr;
}

void* stream_module_close(void* instance, std::int32_t offset, std::int32_t) {
  StreamModule* m = module_data<StreamModule>(instance, offset);
  freelist_destroy(m->streams);
  // Cleared so module_open reports false once closed.
  m->streams = nullptr;
  return instance;
}

}  // namespace

const ModuleDescriptor kStreamModule = {
    .id = kModuleStream,
    .dataSize = sizeof(StreamModule),
    .slot = &g_slot,
    .open = stream_module_open,
    .close = stream_module_close,
};

Stream* stream_open(std::int32_t type, std::int32_t access, const void* data) {
  Stream* s;
  // pooled records the Stream's source; release and stream_close hand it back through
  // fromFreeList.
  const bool pooled = module_open() && module_freelist();
  s = static_cast<Stream*>(pooled ? freelist_alloc(module_freelist()) : mem_alloc(sizeof(Stream)));
  if (!s) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  // Zeroing leaves position 0, overrun false and each back end's fields clear.
  std::memset(s, 0, sizeof *s);
  s->type = type;
  s->access = access;
  s->fromFreeList = pooled ? 1 : 0;
  s->limit = -1;
  // Every failure path below returns the Stream through release, so none leaks it.
  auto release = [&] {
    if (s->fromFreeList) {
      freelist_free(module_freelist(), s);
    } else {
      mem_free(s);
    }
  };

  switch (type) {
    case kStreamFileName: {
      // Only read, write and append map to a mode; anything else is refused before a file is
      // touched.
      const char* mode = access == kStreamRead ? "rb" : access == kStreamWrite ? "wb" : access == kStreamAppend ? "ab" : nullptr;
      if (!mode) {
        error_set(kModuleStream, kErrStreamAccess);
        release();
        return nullptr;
      }
      const char* path = static_cast<const char*>(data);
      // A null path counts as a failed open.
      s->data.file = path ? g_engine->file.open(path, mode) : nullptr;
      if (!s->data.file) {
        error_set(0, kErrFileOpen);
        release();
        return nullptr;
      }
      return s;
    }
    case kStreamFileHandle:
      // The caller's FILE is used as is; stream_close closes only files opened by name.
      s->data.file = static_cast<std::FILE*>(const_cast<void*>(data));
      if (!s->data.file) {
        error_set(0, kErrNullArgument);
        release();
        return nullptr;
      }
      return s;
    case kStreamMemory: {
      const auto* block = static_cast<const RwMemoryBlock*>(data);
      if (access == kStreamWrite) {
        // A written memory Stream ignores data and starts with no buffer; stream_write allocates
        // one on first use.
        s->data.memory = StreamMemory{0, 0, nullptr};
        return s;
      }
      // A block with a null start is accepted only with length 0, which reads as empty.
      if (!block || (access != kStreamRead && access != kStreamAppend) || (!block->start && block->length)) {
        error_set(kModuleStream, block ? kErrStreamAccess : kErrNullArgument);
        release();
        return nullptr;
      }
      s->data.memory.buffer = block->start;
      s->data.memory.size = block->length;
      // Append starts after the block's existing bytes.
      s->data.memory.position = access == kStreamAppend ? block->length : 0;
      return s;
    }
    case kStreamCallbacks:
      if (!data) {
        error_set(0, kErrNullArgument);
        release();
        return nullptr;
      }
      // The callback table is copied, so the caller's need not outlive the Stream.
      std::memcpy(&s->data.callbacks, data, sizeof(StreamCallbacks));
      return s;
    default:
      error_set(kModuleStream, kErrStreamType);
      release();
      return nullptr;
  }
}

int stream_close(Stream* s, RwMemoryBlock* out) {
  if (!s) {
    error_set(0, kErrNullArgument);
    return 0;
  }
  int ok = 1;
  switch (s->type) {
    case kStreamFileName:
      // ok is 1 only when the close hook returns 0.
      ok = g_engine->file.close(s->data.file) == 0;
      break;
    case kStreamMemory:
      if (s->access != kStreamRead) {
        if (out) {
          // The caller gets the buffer with length set to the bytes written, position, not its
          // capacity, and owns it from then on.
          out->start = s->data.memory.buffer;
          out->length = s->data.memory.position;
        } else {
          // Nobody takes the written bytes; keep them from leaking.
          mem_free(s->data.memory.buffer);
        }
      }
      break;
    case kStreamCallbacks:
      // The close callback is optional and its result is not used.
      if (s->data.callbacks.close) s->data.callbacks.close(s->data.callbacks.data);
      break;
    default:
      break;
  }
  if (s->fromFreeList && module_open()) {
    freelist_free(module_freelist(), s);
  } else {
    mem_free(s);
  }
  return ok;
}

std::uint32_t stream_read(Stream* s, void* buffer, std::uint32_t length) {
  // A null buffer is allowed only with length 0.
  if (!s || (!buffer && length)) {
    error_set(0, kErrNullArgument);
    return 0;
  }
  // Only read Streams read or skip: a memory Stream being written holds
  // unwritten capacity past its position, which would be handed over with the data.
  if (s->access != kStreamRead) {
    error_set(kModuleStream, kErrStreamAccess);
    return 0;
  }
  // want is length cut to the bound; only want bytes are asked of the back end.
  const std::uint32_t want = bounded(s, length);
  std::uint32_t got = 0;
  switch (s->type) {
    case kStreamFileHandle:
    case kStreamFileName:
      got = static_cast<std::uint32_t>(g_engine->file.read(buffer, 1, want, s->data.file));
      // A short file read is end-of-stream at the file's end, a read error otherwise.
      if (got < want) error_set(kModuleStream, g_engine->file.eof(s->data.file) ? kErrEndOfStream : kErrReadHeader);
      break;
    case kStreamMemory: {
      auto& m = s->data.memory;
      // Guarded so a position past size gives 0 rather than wrapping.
      const std::uint32_t avail = m.position < m.size ? m.size - m.position : 0;
      got = want < avail ? want : avail;
      if (got) std::memcpy(buffer, m.buffer + m.position, got);
      m.position += got;
      if (got < want) error_set(kModuleStream, kErrEndOfStream);
      break;
    }
    case kStreamCallbacks:
      // With no read callback nothing is read; a callback's short read sets no error here.
      got = s->data.callbacks.read ? s->data.callbacks.read(s->data.callbacks.data, buffer, want) : 0;
      if (got > want) got = want;  // a host callback claiming more than asked is not believed
      break;
    default:
      error_set(kModuleStream, kErrStreamType);
      return 0;
  }
  // A read cut by the bound reports end-of-stream even when every allowed byte arrived.
  if (want < length) error_set(kModuleStream, kErrEndOfStream);
  // position moves only by bytes actually read, so the bound stays exact.
  s->position += got;
  return got;
}

Stream* stream_write(Stream* s, const void* data, std::uint32_t length) {
  if (!s || (!data && length)) {
    error_set(0, kErrNullArgument);
    return nullptr;
  }
  // Write and append Streams may write; writes are not checked against the bound.
  if (s->access == kStreamRead) {
    error_set(kModuleStream, kErrStreamAccess);
    return nullptr;
  }
  switch (s->type) {
    case kStreamFileHandle:
    case kStreamFileName:
      // Anything short of length fails, and position is not advanced.
      if (g_engine->file.write(data, 1, length, s->data.file) != length) {
        error_set(0, kErrStreamWrite);
        return nullptr;
      }
      break;
    case kStreamMemory: {
      auto& m = s->data.memory;
      // position plus length must fit the 32-bit size.
      if (static_cast<std::uint64_t>(m.position) + length > 0xFFFFFFFFull) {
        error_set(0, kErrNoMemory);
        return nullptr;
      }
      if (!m.buffer) {
        m.buffer = static_cast<std::uint8_t*>(mem_alloc(kMemoryGrowth));
        if (!m.buffer) {
          error_set(0, kErrNoMemory);
          return nullptr;
        }
        m.size = kMemoryGrowth;
      }
      if (m.size - m.position < length) {
        // Growth is by length or 512, whichever is larger: size 512, position 500, length 20 grows
        // to 1024; length 2000 grows to 2512.
        const std::uint64_t grown = static_cast<std::uint64_t>(m.size) + (length > kMemoryGrowth ? length : kMemoryGrowth);
        if (grown > 0xFFFFFFFFull) {
          error_set(0, kErrNoMemory);
          return nullptr;
        }
        auto* p = static_cast<std::uint8_t*>(mem_realloc(m.buffer, grown));
        if (!p) {
          error_set(0, kErrNoMemory);
          return nullptr;
        }
        m.buffer = p;
        m.size = static_cast<std::uint32_t>(grown);
      }
      if (length) std::memcpy(m.buffer + m.position, data, length);
      // The memory position is the write end; stream_close hands over this many bytes.
      m.position += length;
      break;
    }
    case kStreamCallbacks:
      // A missing write callback or a false result fails the write.
      if (!s->data.callbacks.write || !s->data.callbacks.write(s->data.callbacks.data, data, length)) {
        error_set(0, kErrStreamWrite);
        return nullptr;
      }
      break;
    default:
      error_set(kModuleStream, kErrStreamType);
      return nullptr;
  }
  s->position += length;
  // Returning s lets writes be chained or tested for null.
  return s;
}

Stream* stream_skip(Stream* s, std::uint32_t length) {
  if (!s) {
    error_set(0, kErrNullArgument);
    return nullptr;
  }
  if (s->access != kStreamRead) {
    error_set(kModuleStream, kErrStreamAccess);
    return nullptr;
  }
  // A zero skip succeeds before the bound or back end is consulted.
  if (length == 0) return s;
  const std::uint32_t want = bounded(s, length);
  if (want < length) {
    // Never step past the bound; leave the stream at it.
    if (want) stream_skip(s, want);
    error_set(kModuleStream, kErrEndOfStream);
    return nullptr;
  }
  switch (s->type) {
    case kStreamFileHandle:
    case kStreamFileName: {
      auto& f = g_engine->file;
      // Seeking past the end succeeds on POSIX; check against the file's size.
      const long here = f.tell(s->data.file);
      // here is the current offset; seeking to the end yields end so the target can be checked
      // before moving.
      if (here < 0 || f.seek(s->data.file, 0, SEEK_END) != 0) {
        error_set(kModuleStream, kErrEndOfStream);
        return nullptr;
      }
      const long end = f.tell(s->data.file);
      const long target = static_cast<long>(here + static_cast<long>(length));
      // A target past the end leaves the file at its end and counts only the bytes passed: here
      // 10, end 30, length 50 adds 20 and fails.
      if (end < 0 || target > end) {
        f.seek(s->data.file, 0, SEEK_END);
        s->position += end - here;
        error_set(kModuleStream, kErrEndOfStream);
        return nullptr;
      }
      f.seek(s->data.file, target, SEEK_SET);
      break;
    }
    case kStreamMemory: {
      auto& m = s->data.memory;
      // Memory follows the same rule: past size, stop at size and count what was passed.
      if (static_cast<std::uint64_t>(m.position) + length > m.size) {
        s->position += m.size - m.position;
        m.position = m.size;
        error_set(kModuleStream, kErrEndOfStream);
        return nullptr;
      }
      m.position += length;
      break;
    }
    case kStreamCallbacks:
      // A missing or failing skip callback fails with no error set and position unchanged.
      if (!s->data.callbacks.skip || !s->data.callbacks.skip(s->data.callbacks.data, length)) return nullptr;
      break;
    default:
      error_set(kModuleStream, kErrStreamType);
      return nullptr;
  }
  s->position += length;
  return s;
}

Stream* stream_write_chunk_header(Stream* s, std::uint32_t type, std::uint32_t size) {
  // Three 32-bit words in host byte order: type, body size and the library's stamp.
  const std::uint32_t words[3] = {type, size, stamp_encode(kLibraryVersion, kLibraryBuild)};
  return stream_write(s, words, sizeof words);
}

bool stream_read_chunk_header(Stream* s, ChunkHeaderInfo* out) {
  std::uint32_t words[3];
  // Fewer than 12 bytes is a failed header.
  if (stream_read(s, words, sizeof words) != sizeof words) {
    error_set(0, kErrReadHeader);
    return false;
  }
  out->type = words[0];
  out->length = words[1];
  stamp_decode(words[2], &out->version, &out->build);
  return true;
}

bool stream_find_chunk(Stream* s, std::uint32_t type, std::uint32_t* length, std::uint32_t* version) {
  ChunkHeaderInfo h{};
  if (!stream_read_chunk_header(s, &h)) return false;
  // Other chunks are skipped by their claimed length; running out of stream ends the search with
  // false. On success the stream sits at the found chunk's body.
  while (h.type != type) {
    if (!stream_skip(s, h.length) || !stream_read_chunk_header(s, &h)) return false;
  }
  // Only the found chunk's version is checked.
  if (!version_supported(h.version)) {
    error_set(0, kErrBadVersion);
    return false;
  }
  if (length) *length = h.length;
  if (version) *version = h.version;
  return true;
}

Stream* stream_write_string(Stream* s, const char* text) {
  if (!text) text = "";
  const std::size_t n = std::strlen(text);
  // Keeps n + 4 within 32 bits.
  if (n > 0x7FFFFFF0u) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  // n + 1 rounded up to a multiple of four, so at least one zero follows the text: n 5 or 4 gives
  // 8, n 0 gives 4.
  const auto size = static_cast<std::uint32_t>((n + 4) & ~std::size_t{3});
  if (!stream_write_chunk_header(s, kChunkString, size) || !stream_write(s, text, static_cast<std::uint32_t>(n))) {
    return nullptr;
  }
  // Terminator and padding come from here, never from past the caller's text.
  static const std::uint8_t zeros[4] = {};
  // size − n is 1 to 4, never more than zeros holds.
  return stream_write(s, zeros, size - static_cast<std::uint32_t>(n));
}

char* stream_read_string(Stream* s, char* buffer, std::uint32_t bufferSize) {
  ChunkHeaderInfo h{};
  do {
    if (!stream_read_chunk_header(s, &h)) return nullptr;
    // Chunks of any other type are skipped whole; the loop stops at the first string chunk of
    // either kind.
    if (h.type != kChunkString && h.type != kChunkUnicodeString && !stream_skip(s, h.length)) return nullptr;
  } while (h.type != kChunkString && h.type != kChunkUnicodeString);
  if (!version_supported(h.version)) {
    error_set(0, kErrBadVersion);
    return nullptr;
  }
  // A length beyond what remains is refused; where the remainder is unknown, UINT64_MAX, nothing
  // is refused here.
  if (h.length > stream_remaining(s)) {
    error_set(kModuleStream, kErrEndOfStream);
    return nullptr;
  }
  const bool wide = h.type == kChunkUnicodeString;
  // A wide chunk holds 16-bit units; an odd last byte is skipped at the end.
  const std::uint32_t chars = wide ? h.length / 2 : h.length;
  char* out = buffer;
  std::uint32_t room;
  if (out) {
    if (bufferSize == 0) {
      error_set(0, kErrInvalidValue);
      return nullptr;
    }
    // One place is kept for the terminator.
    room = bufferSize - 1;
  } else {
    // With no buffer given, one is allocated for every char plus terminator, and the caller owns
    // it.
    out = static_cast<char*>(mem_alloc(static_cast<std::size_t>(chars) + 1));
    if (!out) {
      error_set(0, kErrNoMemory);
      return nullptr;
    }
    room = chars;
  }
  // Example: an 8-byte buffer and a 12-byte narrow chunk keep 7 chars and skip the other 5.
  const std::uint32_t keep = chars < room ? chars : room;
  bool ok = true;
  std::uint32_t done = 0;
  while (ok && done < keep) {
    if (wide) {
      std::uint16_t piece[64];
      const std::uint32_t n = keep - done < 64 ? keep - done : 64;
      // Wide text is read 64 units at a time, the size of piece, and each unit keeps its low byte.
      ok = stream_read(s, piece, n * 2) == n * 2;
      for (std::uint32_t i = 0; ok && i < n; ++i) out[done + i] = static_cast<char>(piece[i] & 0xFF);
      done += n;
    } else {
      const std::uint32_t n = keep - done < 64 ? keep - done : 64;
      ok = stream_read(s, out + done, n) == n;
      done += n;
    }
  }
  out[keep] = '\0';  // even when the chunk held no terminator
  const std::uint32_t consumed = wide ? keep * 2 : keep;
  // Skips what was not kept, cut-off chars or a wide chunk's odd byte, so the stream ends at the
  // chunk's end: wide length 13 keeps 6 chars, consumes 12 and skips 1.
  if (ok && h.length > consumed) ok = stream_skip(s, h.length - consumed) != nullptr;
  if (!ok) {
    // Only a buffer allocated here is freed; a caller's buffer may hold partial text.
    if (!buffer) mem_free(out);
    return nullptr;
  }
  return out;
}

bool stream_read_struct(Stream* s, void* record, std::uint32_t size, std::uint32_t* length) {
  std::uint32_t found = 0;
  if (!stream_find_chunk(s, kChunkStruct, &found, nullptr)) return false;
  // Zeroed first so a short chunk leaves the rest zero: size 16 with chunk 12 reads 12 and leaves
  // 4 zero; chunk 20 reads 16 and skips 4.
  std::memset(record, 0, size);
  const std::uint32_t n = found < size ? found : size;
  if (stream_read(s, record, n) != n) return false;
  if (found > n && !stream_skip(s, found - n)) return false;
  // length reports the chunk's own size, which may differ from size.
  if (length) *length = found;
  return true;
}

std::uint64_t stream_remaining(Stream* s) {
  // UINT64_MAX means unknown and stays for written and callback Streams.
  std::uint64_t left = UINT64_MAX;
  if (s->type == kStreamMemory && s->access == kStreamRead) {
    left = s->data.memory.position < s->data.memory.size ? s->data.memory.size - s->data.memory.position : 0;
  } else if (s->type == kStreamFileHandle || s->type == kStreamFileName) {
    auto& f = g_engine->file;
    const long here = f.tell(s->data.file);
    // The file goes to its end and back to here, so the read position is left as it was.
    if (here >= 0 && f.seek(s->data.file, 0, SEEK_END) == 0) {
      const long end = f.tell(s->data.file);
      f.seek(s->data.file, here, SEEK_SET);
      if (end >= here) left = static_cast<std::uint64_t>(end - here);
    }
  }
  // A bound can only shrink the answer.
  if (s->limit >= 0) {
    const std::uint64_t bound = s->limit > s->position ? static_cast<std::uint64_t>(s->limit - s->position) : 0;
    if (bound < left) left = bound;
  }
  return left;
}

Stream* stream_write_words(Stream* s, const void* words, std::uint32_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(words);
  for (std::uint32_t done = 0; done < bytes;) {
    // Passed on in pieces of up to 256 bytes, unconverted.
    const std::uint32_t n = bytes - done < 256 ? bytes - done : 256;
    if (!stream_write(s, p + done, n)) return nullptr;
    done += n;
  }
  return s;
}

bool stream_read_words(Stream* s, void* words, std::uint32_t bytes) {
  auto* p = static_cast<std::uint8_t*>(words);
  for (std::uint32_t done = 0; done < bytes;) {
    const std::uint32_t n = bytes - done < 256 ? bytes - done : 256;
    // Stops at the first short piece; earlier pieces stay in words.
    if (stream_read(s, p + done, n) != n) return false;
    done += n;
  }
  return true;
}

std::int64_t stream_push_limit(Stream* s, std::uint32_t length) {
  // The bound is absolute: at position 100, pushing 40 sets 140.
  const std::int64_t end = s->position + static_cast<std::int64_t>(length);
  // A bound may not reach past an enclosing one: with limit 150 at position 100, pushing 60
  // returns -2 and leaves limit unchanged.
  if (s->limit >= 0 && end > s->limit) {
    error_set(kModuleStream, kErrEndOfStream);
    return -2;
  }
  const std::int64_t previous = s->limit;
  s->limit = end;
  // The previous bound, -1 for none, is what stream_pop_limit must get back; -2 tells failure
  // apart from no bound.
  return previous;
}

// Bounds nest, so pops must come in the reverse order of their pushes.
void stream_pop_limit(Stream* s, std::int64_t previous) { s->limit = previous; }

}  // namespace rw
