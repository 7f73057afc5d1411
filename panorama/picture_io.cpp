// Picture files in and out. The format is chosen from the file's bytes (TGA
// and WBMP have no signature, so their headers are checked for consistency),
// because cube faces are named ".bmp" whatever they hold; the direct readers
// take what they can, GraphicsMagick the rest. Sizes are checked against the
// memory budget from the header, before anything is decoded.
#include "panorama/picture_io.h"

#include <Magick++.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "panorama/direct_codecs.h"

namespace orbisk {
namespace {

void ensure_codecs() {
  // call_once runs the library start-up a single time, even when several face loaders reach here
  // on different threads at once.
  static std::once_flag once;
  std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

// Reads a little-endian 16-bit value, so the caller must make sure that at + 1 is inside d.
std::uint32_t le16(std::span<const std::uint8_t> d, std::size_t at) { return d[at] | (d[at + 1] << 8); }

// Worked: 00 00 10 10 followed by 32 row bytes is a 16 x 16 picture, because each row takes
// (16+7)/8 = 2 bytes and there are 16 rows.
bool looks_like_wbmp(std::span<const std::uint8_t> d) {
  // Type 0, fixed header 0, then width and height as base-128 numbers and the rows.
  if (d.size() < 4 || d[0] != 0 || d[1] != 0) return false;
  std::size_t at = 2;
  std::uint64_t dims[2] = {0, 0};
  for (auto& value : dims) {
    for (int bytes = 0;; ++bytes) {
      // A dimension may use at most four base-128 bytes (28 bits), so a run of bytes with the high
      // bit set cannot go on indefinitely.
      if (at >= d.size() || bytes == 4) return false;
      const std::uint8_t b = d[at++];
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    if (value == 0) return false;
  }
  // The rows must fill exactly the rest of the data; a single byte too few or too many rejects the
  // file.
  return d.size() - at == (dims[0] + 7) / 8 * dims[1];
}

bool looks_like_tga(std::span<const std::uint8_t> d) {
  if (d.size() < 18) return false;
  static const char kFooter[] = "TRUEVISION-XFILE.";
  // The 26-byte TGA 2.0 footer ends in an 18-byte signature, and its first 17 bytes are compared
  // here; a match accepts the file without checking the header.
  if (d.size() >= 26 && std::memcmp(d.data() + d.size() - 18, kFooter, 17) == 0) return true;
  const unsigned id_length = d[0], map_type = d[1], type = d[2], map_bits = d[7], depth = d[16], descriptor = d[17];
  // Types 1–3 are uncompressed (mapped, true colour, grey) and 9–11 are their run-length forms;
  // only the mapped types 1 and 9 may have a colour map, and they must have one.
  const bool known_type = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  const bool mapped = type == 1 || type == 9;
  if (!known_type || map_type > 1 || mapped != (map_type == 1)) return false;
  if (map_type == 1 && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return false;
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
  // The two top descriptor bits must be clear, and the width at offset 12 and the height at offset
  // 14 must be non-zero.
  if ((descriptor & 0xC0) != 0 || le16(d, 12) == 0 || le16(d, 14) == 0) return false;
  // There must be bytes past the header and its id field.
  return d.size() > 18 + id_length;
}

const char* magick_name(PictureFormat f) {
  switch (f) {
    case PictureFormat::Bmp: return "BMP";
    case PictureFormat::Gif: return "GIF";
    case PictureFormat::Ico: return "ICO";
    case PictureFormat::Jpeg: return "JPEG";
    case PictureFormat::Png: return "PNG";
    case PictureFormat::Tga: return "TGA";
    case PictureFormat::Tiff: return "TIFF";
    case PictureFormat::Wbmp: return "WBMP";
    case PictureFormat::Wmf: return "WMF";
    case PictureFormat::Unknown: break;
  }
  // Unknown has no decoder name; every caller rejects Unknown before it gets here.
  return "";
}

LoadResult failure(LoadStatus status, std::string reason) {
  LoadResult r;
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

// The signature formats are tested first; WBMP and TGA have no magic and only structural tests, so
// they come last to avoid claiming data that a signature would identify.
PictureFormat detect_picture_format(std::span<const std::uint8_t> d) {
  auto starts = [&d](std::initializer_list<std::uint8_t> magic) {
    return d.size() >= magic.size() && std::equal(magic.begin(), magic.end(), d.begin());
  };
  // "BM" alone is not enough: 26 bytes are needed before the header can hold a size.
  if (starts({'B', 'M'}) && d.size() >= 26) return PictureFormat::Bmp;
  if (starts({'G', 'I', 'F', '8'})) return PictureFormat::Gif;
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return PictureFormat::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return PictureFormat::Jpeg;
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return PictureFormat::Tiff;
  // Placeable metafile key, or a plain metafile header (memory/disk type, 9-word header).
  if (starts({0xD7, 0xCD, 0xC6, 0x9A})) return PictureFormat::Wmf;
  // A plain metafile has type 1 or 2, a header size of 9 words, and version 0x0100 or 0x0300.
  if (d.size() >= 18 && (le16(d, 0) == 1 || le16(d, 0) == 2) && le16(d, 2) == 9 &&
      (le16(d, 4) == 0x0100 || le16(d, 4) == 0x0300))
    return PictureFormat::Wmf;
  // ICO requires reserved 0, type 1 and at least one image in the count at offset 4.
  if (starts({0, 0, 1, 0}) && d.size() >= 22 && le16(d, 4) > 0) return PictureFormat::Ico;
  if (looks_like_wbmp(d)) return PictureFormat::Wbmp;
  if (looks_like_tga(d)) return PictureFormat::Tga;
  return PictureFormat::Unknown;
}

namespace {

// The general decoder's header read: the size without decoding the pixels.
std::optional<PictureShape> general_shape(PictureFormat format, std::span<const std::uint8_t> content) {
  ensure_codecs();
  try {
    Magick::Image picture;
    picture.quiet(true);
    picture.magick(magick_name(format));
    picture.ping(Magick::Blob(content.data(), content.size()));
    // Sizes beyond this are refused, so that rows, columns and the added border still fit in an
    // int.
    if (picture.columns() > 0x7FFFFFF0u || picture.rows() > 0x7FFFFFF0u) return std::nullopt;
    // Counted in 64 bits, so width times height cannot overflow.
    const std::uint64_t pixels = static_cast<std::uint64_t>(picture.columns()) * picture.rows();
    // Its pixel cache, and the bytes taken out of it.
    return PictureShape{static_cast<int>(picture.rows()), static_cast<int>(picture.columns()),
                        pixels * (sizeof(Magick::PixelPacket) + 3)};
  } catch (const std::exception&) {
    // A header the decoder cannot read is allowed through with an empty shape, so that
    // general_decode hits the same error and reports it in its own words.
    return PictureShape{};  // decoding will say why
  }
}

// Decodes through GraphicsMagick into a fresh picture of rows x cols plus the border.
LoadResult general_decode(PictureFormat format, std::span<const std::uint8_t> content, int border) {
  ensure_codecs();
  // The buffer and the size live outside the try, so the bad_alloc handler can report how many
  // bytes were wanted.
  std::unique_ptr<std::uint8_t[]> bgr;
  int rows = 0, cols = 0;
  try {
    Magick::Image picture;
    picture.quiet(true);
    picture.magick(magick_name(format));
    try {
      picture.read(Magick::Blob(content.data(), content.size()));
    } catch (const Magick::WarningCorruptImage& e) {
      // The decoder made up what it could not read: not the picture that was meant.
      return failure(LoadStatus::Undecodable, std::string("the picture did not decode whole (") + e.what() + ")");
    } catch (const Magick::Warning&) {
      // Other warnings (an unknown tag, an odd header field) leave the pixels whole.
    }
    if (picture.columns() == 0 || picture.rows() == 0 || picture.columns() > 0x7FFFFFF0u ||
        picture.rows() > 0x7FFFFFF0u)
      return failure(LoadStatus::Undecodable, "the picture could not be decoded");
    // The picture is converted to RGB before its channels are copied, so other colour spaces come
    // out as colours.
    if (picture.colorSpace() != Magick::RGBColorspace) picture.colorSpace(Magick::RGBColorspace);
    cols = static_cast<int>(picture.columns());
    rows = static_cast<int>(picture.rows());
    // The buffer is not zeroed, because the following write fills every byte of it.
    bgr = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(rows) * cols * 3);
    // Any alpha is dropped: only the three colour channels are taken, at 8 bits.
    picture.write(0, 0, cols, rows, "BGR", Magick::CharPixel, bgr.get());
  } catch (const std::bad_alloc&) {
    LoadResult r = failure(LoadStatus::OutOfMemory, "out of memory");
    // If the failure comes before the size is known, rows and cols are still 0 and so is the
    // reported figure.
    r.failed_bytes = static_cast<std::size_t>(rows) * cols * 3;
    return r;
  } catch (const std::exception& e) {
    return failure(LoadStatus::Undecodable, std::string("the picture could not be decoded (") + e.what() + ")");
  }

  LoadResult result;
  // The border is added on every side: a 16 x 16 picture with border 1 takes 18 x 18.
  if (!allocate_float_image(result.image, rows + 2 * border, cols + 2 * border, 3)) {
    result = failure(LoadStatus::OutOfMemory, "out of memory");
    result.failed_bytes = float_image_bytes(rows + 2 * border, cols + 2 * border, 3);
    return result;
  }
  // The decoder's first row is the top one; ours is the bottom one.
  for (int r = 0; r < rows; ++r) {
    // Worked: with 4 rows, our row 0 is taken from decoder row 3.
    const std::uint8_t* src = bgr.get() + static_cast<std::size_t>(rows - 1 - r) * cols * 3;
    float* dst = result.image.pixel(r + border, border);
    // Each byte is scaled to the range 0..1, so 255 becomes 1.0f.
    for (int i = 0; i < cols * 3; ++i) dst[i] = static_cast<float>(src[i]) / 255.0f;
  }
  result.status = LoadStatus::Ok;
  return result;
}

// Decodes through a direct reader into a picture allocated from the header's size.
LoadResult direct_load(PictureFormat format, std::span<const std::uint8_t> content, int border,
                       const PictureShape& shape) {
  LoadResult result;
  // A zero-row shape means the direct reader did not take the header; direct_decode is then run on
  // an empty image only to get its reason.
  if (shape.rows == 0) {  // a header the reader could not take
    FloatImage none;
    return failure(LoadStatus::Undecodable,
                   "the picture could not be decoded (" + direct_decode(format, content, none, border) + ")");
  }
  if (!allocate_float_image(result.image, shape.rows + 2 * border, shape.cols + 2 * border, 3)) {
    result = failure(LoadStatus::OutOfMemory, "out of memory");
    result.failed_bytes = float_image_bytes(shape.rows + 2 * border, shape.cols + 2 * border, 3);
    return result;
  }
  // An empty string from direct_decode means success; any text is the reason it stopped.
  if (std::string why = direct_decode(format, content, result.image, border); !why.empty())
    return failure(LoadStatus::Undecodable, "the picture did not decode whole (" + why + ")");
  result.status = LoadStatus::Ok;
  return result;
}

}  // namespace

// Decodes with the general decoder for every known format, with no direct reader and no budget.
LoadResult decode_with_general_decoder(std::span<const std::uint8_t> content, int border) {
  const PictureFormat format = detect_picture_format(content);
  if (format == PictureFormat::Unknown) return failure(LoadStatus::NotAPicture, "not a picture of a known format");
  return general_decode(format, content, border);
}

LoadResult decode_picture(std::span<const std::uint8_t> content, int border, MemoryBudget* budget) {
  const PictureFormat format = detect_picture_format(content);
  if (format == PictureFormat::Unknown) return failure(LoadStatus::NotAPicture, "not a picture of a known format");
  // A direct reader is tried first; the general decoder's header read is used only when the direct
  // reader does not give a shape.
  std::optional<PictureShape> shape = direct_shape(format, content);
  const bool direct = shape.has_value();
  if (!direct) shape = general_shape(format, content);
  if (!shape) return failure(LoadStatus::Undecodable, "the picture could not be decoded");

  // Worked: 8000 x 8000 with border 0 is 8000 × 8000 × 3 floats × 4 bytes = 768,000,000 bytes
  // kept, plus scratch.
  const std::uint64_t kept = float_image_bytes(shape->rows + 2 * border, shape->cols + 2 * border, 3);
  const std::uint64_t needed = kept + shape->scratch_bytes;
  // reserve takes nothing when it fails, so remaining() in the message is exactly what was left
  // for this request.
  if (budget != nullptr && !budget->reserve(needed)) {
    return failure(LoadStatus::TooLarge, "the picture is " + std::to_string(shape->cols) + " x " +
                                             std::to_string(shape->rows) + ", which needs " + std::to_string(needed) +
                                             " bytes to decode, more than the " +
                                             std::to_string(budget->remaining()) + " bytes this run can have");
  }
  LoadResult result = direct ? direct_load(format, content, border, *shape) : general_decode(format, content, border);
  // On success only the scratch is given back, and the decoded picture stays counted against the
  // budget; on failure the whole reservation is given back.
  if (budget != nullptr) budget->release(result.status == LoadStatus::Ok ? shape->scratch_bytes : needed);
  return result;
}

LoadResult load_picture(const std::string& path, int border, MemoryBudget* budget) {
  // Not blocking on a pipe without a writer: it is refused anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENAMETOOLONG) return failure(LoadStatus::NameTooLong, "the name is longer than the system allows");
    return failure(LoadStatus::CannotOpen, std::strerror(err));
  }
  // The closer closes the descriptor on every return path below.
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct stat info{};
  if (::fstat(fd, &info) != 0) return failure(LoadStatus::CannotOpen, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return failure(LoadStatus::NotAFile, "it is a folder, not a picture file");
  if (S_ISFIFO(info.st_mode)) return failure(LoadStatus::NotAFile, "it is a pipe, not a regular file");
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
    return failure(LoadStatus::NotAFile, "it is a device, not a regular file");
  if (!S_ISREG(info.st_mode)) return failure(LoadStatus::NotAFile, "it is not a regular file");

  // Read as long as it is now; a file that grows meanwhile is read no further.
  std::vector<std::uint8_t> content;
  try {
    // The buffer is sized from fstat, and a huge size throws bad_alloc, which is reported as out
    // of memory.
    content.resize(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    LoadResult r = failure(LoadStatus::OutOfMemory, "out of memory");
    r.failed_bytes = static_cast<std::size_t>(info.st_size);
    return r;
  }
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(LoadStatus::CannotOpen, std::string("read error: ") + std::strerror(errno));
    // End of file before the expected size means the file shrank; the resize below drops the bytes
    // that were never filled.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return decode_picture(content, border, budget);
}

// Only bad_alloc is turned into an empty result, which write_jpeg reports as EncodeFailed; other
// exceptions pass through.
std::vector<std::uint8_t> encode_jpeg(const FloatImage& image) {
  try {
    return direct_encode_jpeg(image);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool output_creatable(const std::string& path, std::string* reason) {
  // O_EXCL creates the file only if it is new, so a file that already exists is never truncated by
  // this check.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const bool made = fd >= 0;
  // For an existing file, opening it for writing tests permission without changing it; with
  // O_NONBLOCK, a pipe with no reader fails instead of blocking.
  if (!made && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (reason != nullptr)
      *reason = err == ENAMETOOLONG ? "the name is longer than the system allows" : std::strerror(err);
    return false;
  }
  ::close(fd);
  // Only a file this check created is removed, so an existing output is left as it was.
  if (made) ::unlink(path.c_str());
  return true;
}

WriteStatus write_jpeg(const std::string& path, const FloatImage& image, std::string* reason) {
  auto fail = [reason](WriteStatus status, const std::string& why) {
    if (reason != nullptr) *reason = why;
    return status;
  };
  const std::vector<std::uint8_t> jpeg = encode_jpeg(image);
  if (jpeg.empty()) return fail(WriteStatus::EncodeFailed, "the picture could not be encoded");
  // errno is cleared so that a failed fopen that sets no errno gives "cannot be created" and not
  // an old error.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    const int err = errno;
    if (err == ENAMETOOLONG) return fail(WriteStatus::NameTooLong, "the name is longer than the system allows");
    return fail(WriteStatus::CannotCreate, err != 0 ? std::strerror(err) : "cannot be created");
  }
  const bool written = std::fwrite(jpeg.data(), 1, jpeg.size(), file) == jpeg.size();
  // errno is saved right after fwrite, before fclose can change it; EIO stands in when no error
  // was recorded.
  const int err = errno;
  if (std::fclose(file) != 0 || !written) return fail(WriteStatus::CannotCreate, std::strerror(err != 0 ? err : EIO));
  return WriteStatus::Ok;
}

}  // namespace orbisk
