// The BMP reader: Windows and OS/2 bitmaps of 1, 4, 8, 16, 24 and 32 bits,
// uncompressed, 8-bit run-length or with colour masks, into 4-, 8- or 32-bit
// Images. Every size a file claims is checked against its real length first.
#pragma once

#include <cstdint>

#include "imaging/image.h"

namespace rw {

// Plugin id of the reader's errors.
inline constexpr std::int32_t kBmpPluginId = 0x19D;

// Reads the file; null (with the error recorded) when it cannot.
Image* bmp_read(const char* name);
// Reads one bitmap from the stream's position; the caller closes the stream.
Image* bmp_read_stream(Stream* stream);

}  // namespace rw
