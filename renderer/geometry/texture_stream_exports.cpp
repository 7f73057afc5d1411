// The texture chunk exports: argument checks, then the texture chunk reader
// and writer.
#include "engine/error.h"
#include "engine/rw.h"
#include "geometry/texture_stream.h"

using namespace rw;

RW_EXPORT Texture* rw_texture_stream_write(Texture* t, Stream* s) {
  return present(t) && present(s) && texture_stream_write(t, s) ? t : nullptr;
}

RW_EXPORT Texture* rw_texture_stream_read(Stream* s) { return present(s) ? texture_stream_read(s) : nullptr; }
