// The BMP reader. A file may claim anything: header size, pixel-data offset,
// dimensions, palette and run-length data are bounded by what the file really
// holds before anything is allocated or written.
#include "imaging/bmp.h"

#include <bit>
#include <cstring>

#include "engine/error.h"
#include "engine/memory.h"
#include "geometry/stream.h"

namespace rw {
namespace {

constexpr std::int32_t kErrVariant = kErrBadDepth;       // a variant this reader does not read
constexpr std::int32_t kErrBitCount = kErrGammaDepth;    // a bit count no conversion exists for
constexpr std::int32_t kErrCorrupt = kErrInvalidValue;   // sizes the file cannot hold

enum Compression : std::uint32_t { kUncompressed = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kMaskedHeaderSize = 52;  // the first header layout that carries its colour masks
// Larger headers (version 4 and 5 and whatever follows) are read this far; the rest is skipped.
constexpr std::uint32_t kHeaderBuffer = 124;
constexpr std::uint64_t kUnknownLength = UINT64_MAX;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool fail(std::int32_t code) {
  error_set(kBmpPluginId, code);
  return false;
}

// The stream with the reader's own count of bytes consumed since the file began.
class Input {
 public:
  explicit Input(Stream* stream) : stream_(stream), length_(stream_remaining(stream)) {}

  bool read(void* out, std::uint32_t n) {
    if (stream_read(stream_, out, n) != n) return false;
    at_ += n;
    return true;
  }
  bool skip(std::uint64_t n) {
    while (n) {
      const auto step = static_cast<std::uint32_t>(n < 0x40000000u ? n : 0x40000000u);
      if (!stream_skip(stream_, step)) return false;
      at_ += step;
      n -= step;
    }
    return true;
  }
  std::uint64_t at() const { return at_; }
  // Bytes the whole file holds, or kUnknownLength when the stream cannot tell.
  std::uint64_t length() const { return length_; }
  // False when the file is known to end before `end`.
  bool holds(std::uint64_t end) const { return length_ == kUnknownLength || end <= length_; }
  std::uint64_t left() const { return length_ == kUnknownLength ? kUnknownLength : length_ - at_; }

 private:
  Stream* stream_;
  std::uint64_t length_;
  std::uint64_t at_ = 0;
};

// Byte-wise reading for run-length data, in blocks that never reach past the
// file's end (a short read would record an error for a file that is whole).
class ByteReader {
 public:
  explicit ByteReader(Input& in) : in_(in) {}
  bool next(std::uint8_t* b) {
    if (pos_ == end_) {
      const std::uint64_t left = in_.left();
      const auto n = static_cast<std::uint32_t>(left == kUnknownLength ? 1 : left < sizeof buffer_ ? left : sizeof buffer_);
      if (n == 0 || !in_.read(buffer_, n)) return fail(kErrCorrupt);
      pos_ = 0;
      end_ = n;
    }
    *b = buffer_[pos_++];
    return true;
  }

 private:
  Input& in_;
  std::uint8_t buffer_[4096];
  std::uint32_t pos_ = 0, end_ = 0;
};

struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  // The channel as 8 bits, shifted to the top of the byte.
  std::uint8_t of(std::uint32_t v) const {
    const std::uint32_t c = (v & mask) >> shift;
    return static_cast<std::uint8_t>(bits >= 8 ? c >> (bits - 8) : c << (8 - bits));
  }
};

bool make_channel(std::uint32_t mask, std::uint32_t bitCount, Channel* out) {
  if (mask == 0 || (bitCount < 32 && (mask >> bitCount) != 0)) return false;
  const int shift = std::countr_zero(mask);
  const std::uint32_t run = mask >> shift;
  if ((run & (run + 1)) != 0) return false;  // the bits of one channel lie together
  *out = Channel{mask, shift, std::popcount(run)};
  return true;
}

struct Header {
  std::uint32_t offset = 0;  // pixel data, from the start of the file
  std::uint32_t size = 0;    // information header
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool topDown = false;
  std::uint32_t bitCount = 0;
  std::uint32_t compression = kUncompressed;
  std::uint32_t colours = 0;  // palette entries stored
  std::uint32_t entrySize = 4;
  std::uint32_t masks[3] = {};  // R, G, B
};

bool read_header(Input& in, Header* h) {
  std::uint8_t file[kFileHeaderSize + 4];
  if (!in.read(file, sizeof file)) return false;
  if (file[0] != 'B' || file[1] != 'M') return fail(kErrVariant);
  h->offset = u32(file + 10);
  h->size = u32(file + 14);
  if (h->size != kCoreHeaderSize && h->size < kInfoHeaderSize) return fail(kErrVariant);
  if (!in.holds(std::uint64_t{kFileHeaderSize} + h->size)) return fail(kErrCorrupt);

  std::uint8_t info[kHeaderBuffer] = {};
  const std::uint32_t kept = h->size < kHeaderBuffer ? h->size : kHeaderBuffer;
  if (!in.read(info + 4, kept - 4) || !in.skip(h->size - kept)) return false;

  if (h->size == kCoreHeaderSize) {
    h->width = u16(info + 4);
    h->height = u16(info + 6);
    h->bitCount = u16(info + 10);
    h->entrySize = 3;
    h->colours = h->bitCount <= 8 ? 1u << h->bitCount : 0;
  } else {
    h->width = static_cast<std::int32_t>(u32(info + 4));
    const auto height = static_cast<std::int32_t>(u32(info + 8));
    h->topDown = height < 0;
    h->height = h->topDown ? -static_cast<std::int64_t>(height) : height;
    h->bitCount = u16(info + 14);
    h->compression = u32(info + 16);
    const std::uint32_t used = u32(info + 32);
    if (h->bitCount <= 8) {
      const std::uint32_t most = 1u << h->bitCount;
      h->colours = used > 0 && used <= most ? used : most;
    }
    if (h->compression == kBitFields) {
      if (h->size == kInfoHeaderSize) {
        std::uint8_t masks[12];
        if (!in.read(masks, sizeof masks)) return false;
        std::memcpy(info + kInfoHeaderSize, masks, sizeof masks);
      } else if (h->size < kMaskedHeaderSize) {
        return fail(kErrVariant);
      }
      for (int c = 0; c < 3; ++c) h->masks[c] = u32(info + kInfoHeaderSize + 4 * c);
    }
  }
  if (h->width <= 0 || h->height <= 0 || h->height > INT32_MAX) return fail(kErrCorrupt);
  switch (h->bitCount) {
    case 1: case 4: case 8: case 15: case 16: case 24: case 32: break;
    default: return fail(kErrBitCount);
  }
  if (h->bitCount <= 8 && h->size != kCoreHeaderSize && h->size != kInfoHeaderSize) return fail(kErrVariant);
  if (h->compression == kRle4) return fail(kErrVariant);
  if (h->bitCount == 24) h->compression = kUncompressed;  // any compression of 24-bit data is read as none
  const bool known = h->compression == kUncompressed || (h->compression == kRle8 && h->bitCount == 8) ||
                     (h->compression == kBitFields && (h->bitCount == 16 || h->bitCount == 32));
  if (!known || (h->topDown && h->compression == kRle8)) return fail(kErrVariant);
  return true;
}

std::uint8_t* image_row(Image* image, std::int64_t y) { return image->pixels + y * image->stride; }

void convert_1(const std::uint8_t* in, std::uint8_t* out, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
}
void convert_4(const std::uint8_t* in, std::uint8_t* out, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x) out[x] = (x & 1) ? in[x >> 1] & 0x0F : in[x >> 1] >> 4;
}
void convert_24(const std::uint8_t* in, std::uint8_t* out, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x, in += 3, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = 255;
  }
}
void convert_32(const std::uint8_t* in, std::uint8_t* out, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x, in += 4, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = 255;
  }
}
template <int Bytes>
void convert_masked(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, const Channel* c) {
  for (std::int32_t x = 0; x < width; ++x, in += Bytes, out += 4) {
    const std::uint32_t v = Bytes == 2 ? u16(in) : u32(in);
    out[0] = c[0].of(v);
    out[1] = c[1].of(v);
    out[2] = c[2].of(v);
    out[3] = 255;
  }
}

struct Rows {
  const Header& h;
  Channel channels[3];
  bool standard32 = false;  // B, G, R, X bytes

  bool prepare() {
    if (h.bitCount != 15 && h.bitCount != 16 && h.bitCount != 32) return true;
    std::uint32_t masks[3] = {h.masks[0], h.masks[1], h.masks[2]};
    if (h.compression != kBitFields) {
      if (h.bitCount == 32) {
        standard32 = true;
        return true;
      }
      // Uncompressed 16-bit pixels are 5-5-5 with the top bit unused.
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    } else if (h.bitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) {
      standard32 = true;
      return true;
    }
    const std::uint32_t bits = h.bitCount == 15 ? 16 : h.bitCount;
    for (int c = 0; c < 3; ++c) {
      if (!make_channel(masks[c], bits, &channels[c])) return fail(kErrVariant);
    }
    return true;
  }

  void convert(const std::uint8_t* in, std::uint8_t* out, std::int32_t width) const {
    switch (h.bitCount) {
      case 1: convert_1(in, out, width); break;
      case 4: convert_4(in, out, width); break;
      case 8: std::memcpy(out, in, static_cast<std::size_t>(width)); break;
      case 24: convert_24(in, out, width); break;
      case 32:
        if (standard32) {
          convert_32(in, out, width);
        } else {
          convert_masked<4>(in, out, width, channels);
        }
        break;
      default: convert_masked<2>(in, out, width, channels); break;  // 15 and 16
    }
  }
};

bool read_uncompressed(Input& in, const Header& h, const Rows& rows, Image* image, std::uint8_t* buffer,
                       std::uint32_t dataRow, std::uint32_t storedRow) {
  const auto width = static_cast<std::int32_t>(h.width);
  for (std::int64_t j = 0; j < h.height; ++j) {
    // The last row's padding may be missing from the file.
    const std::uint32_t n = j + 1 < h.height ? storedRow : dataRow;
    if (!in.read(buffer, n)) return false;
    rows.convert(buffer, image_row(image, h.topDown ? j : h.height - 1 - j), width);
  }
  return true;
}

// Runs and literals are clipped at the row's end; decoding stops after the
// last row. Pixels no run reaches keep index 0.
bool read_rle8(Input& in, const Header& h, Image* image, std::uint8_t* row) {
  const auto width = static_cast<std::uint32_t>(h.width);
  ByteReader bytes(in);
  std::int64_t y = 0;
  std::uint64_t x = 0;
  std::memset(row, 0, width);
  auto finish_row = [&] {
    std::memcpy(image_row(image, h.height - 1 - y), row, width);
    std::memset(row, 0, width);
    ++y;
    x = 0;
  };
  while (y < h.height) {
    std::uint8_t n, v;
    if (!bytes.next(&n) || !bytes.next(&v)) return false;
    if (n > 0) {
      if (x < width) std::memset(row + x, v, n < width - x ? n : width - x);
      x += n;
      continue;
    }
    if (v == 0) {
      finish_row();
    } else if (v == 1) {
      finish_row();  // end of the bitmap: the rows after it stay index 0
      return true;
    } else if (v == 2) {
      return fail(kErrVariant);  // position deltas are not read
    } else {
      for (std::uint32_t i = 0; i < v; ++i) {
        std::uint8_t b;
        if (!bytes.next(&b)) return false;
        if (x + i < width) row[x + i] = b;
      }
      x += v;
      std::uint8_t pad;
      if ((v & 1) && !bytes.next(&pad)) return false;
    }
  }
  return true;
}

Image* read_bitmap(Input& in) {
  Header h;
  if (!read_header(in, &h)) return nullptr;
  Rows rows{h, {}, false};
  if (!rows.prepare()) return nullptr;

  // Every size is checked against the file before anything is allocated.
  const std::uint64_t paletteStart = in.at();
  if (h.offset < paletteStart || !in.holds(h.offset)) {
    fail(kErrCorrupt);
    return nullptr;
  }
  const std::uint64_t paletteRoom = (h.offset - paletteStart) / h.entrySize;
  const auto colours = static_cast<std::uint32_t>(h.colours < paletteRoom ? h.colours : paletteRoom);
  const std::uint64_t dataRow = (static_cast<std::uint64_t>(h.bitCount) * static_cast<std::uint64_t>(h.width) + 7) / 8;
  const std::uint64_t storedRow = (dataRow + 3) / 4 * 4;
  const std::uint64_t data = in.length() == kUnknownLength ? kUnknownLength : in.length() - h.offset;
  if (data != kUnknownLength) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
    // A pair of bytes covers at most 255 pixels.
    const bool fits = h.compression == kRle8 ? pixels / 128 <= data
                                             : storedRow * static_cast<std::uint64_t>(h.height - 1) + dataRow <= data;
    if (!fits) {
      fail(kErrCorrupt);
      return nullptr;
    }
  }
  if (storedRow > 0x7FFFFFFF) {
    error_set(kBmpPluginId, kErrNoMemory);
    return nullptr;
  }

  const std::int32_t depth = h.bitCount <= 4 ? 4 : h.bitCount == 8 ? 8 : 32;
  Image* image = image_create(static_cast<std::int32_t>(h.width), static_cast<std::int32_t>(h.height), depth);
  if (!image) return nullptr;
  std::uint8_t* buffer = nullptr;
  auto failed = [&]() -> Image* {
    mem_free(buffer);
    image_destroy(image);
    return nullptr;
  };
  if (!image_allocate_pixels(image)) return failed();

  if (image->palette) {
    // Entries the file does not give are opaque black.
    for (std::int32_t i = 0; i < (1 << depth); ++i) std::memcpy(image->palette + 4 * i, "\0\0\0\xff", 4);
    for (std::uint32_t i = 0; i < colours; ++i) {
      std::uint8_t e[4];
      if (!in.read(e, h.entrySize)) return failed();
      const std::uint8_t rgba[4] = {e[2], e[1], e[0], 255};
      std::memcpy(image->palette + 4 * i, rgba, 4);
    }
  }
  if (!in.skip(h.offset - in.at())) return failed();

  const std::uint64_t bufferSize = storedRow > static_cast<std::uint64_t>(h.width) ? storedRow : h.width;
  buffer = static_cast<std::uint8_t*>(mem_alloc(bufferSize));
  if (!buffer) {
    error_set(kBmpPluginId, kErrNoMemory);
    return failed();
  }
  bool ok;
  if (h.compression == kRle8) {
    std::memset(image->pixels, 0, static_cast<std::size_t>(image->stride) * static_cast<std::size_t>(h.height));
    ok = read_rle8(in, h, image, buffer);
  } else {
    ok = read_uncompressed(in, h, rows, image, buffer, static_cast<std::uint32_t>(dataRow),
                           static_cast<std::uint32_t>(storedRow));
  }
  if (!ok) return failed();
  mem_free(buffer);
  return image;
}

}  // namespace

Image* bmp_read_stream(Stream* stream) {
  if (!image_stream_usable(stream)) return nullptr;
  Input in(stream);
  return read_bitmap(in);
}

Image* bmp_read(const char* name) {
  return image_code_file(name, kStreamRead, [](Stream* s, Image*) { return bmp_read_stream(s); }, nullptr);
}

}  // namespace rw
