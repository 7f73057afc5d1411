// The rw_stream_ exports: argument checks, then the Stream module.
#include "engine/error.h"
#include "engine/rw.h"
#include "geometry/stream.h"

using namespace rw;

// Writing ignores block and opens a memory Stream that grows as it is written; reading needs a
// block, and a null one sets kErrNullArgument and returns null.
RW_EXPORT RwStream* rw_stream_open(RwMemoryBlock* block, int write) {
  if (write) return stream_open(kStreamMemory, kStreamWrite, nullptr);
  if (!block) {
    error_set(0, kErrNullArgument);
    return nullptr;
  }
  return stream_open(kStreamMemory, kStreamRead, block);
}

// A nonzero append opens the file for appending, zero for reading; this export has no mode that
// writes a file from its start.
RW_EXPORT RwStream* rw_stream_open_file(const char* path, int append) {
  if (!path) {
    error_set(0, kErrNullArgument);
    return nullptr;
  }
  return stream_open(kStreamFileName, append ? kStreamAppend : kStreamRead, path);
}

RW_EXPORT int rw_stream_close(RwStream* stream, RwMemoryBlock* out) { return stream_close(stream, out); }

// A negative length is refused here, before the cast would turn it into a count of over two
// billion bytes.
RW_EXPORT int rw_stream_read(RwStream* stream, void* buffer, int length) {
  if (length < 0) {
    error_set(0, kErrInvalidValue);
    return 0;
  }
  return static_cast<int>(stream_read(stream, buffer, static_cast<std::uint32_t>(length)));
}

RW_EXPORT RwStream* rw_stream_write(RwStream* stream, const void* data, int length) {
  if (length < 0) {
    error_set(0, kErrInvalidValue);
    return nullptr;
  }
  return stream_write(stream, data, static_cast<std::uint32_t>(length));
}
