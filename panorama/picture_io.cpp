// Picture decoding and JPEG encoding through GraphicsMagick. The format is
// chosen from the file's bytes (TGA and WBMP have no signature, so their
// headers are checked for consistency) and handed to the decoder explicitly,
// because cube faces are named ".bmp" whatever they hold.
#include "panorama/picture_io.h"

#include <Magick++.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace orbisk {
namespace {

void ensure_codecs() {
  static std::once_flag once;
  std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

std::uint32_t le16(std::span<const std::uint8_t> d, std::size_t at) { return d[at] | (d[at + 1] << 8); }

bool looks_like_wbmp(std::span<const std::uint8_t> d) {
  // Type 0, fixed header 0, then width and height as base-128 numbers and the rows.
  if (d.size() < 4 || d[0] != 0 || d[1] != 0) return false;
  std::size_t at = 2;
  std::uint64_t dims[2] = {0, 0};
  for (auto& value : dims) {
    for (int bytes = 0;; ++bytes) {
      if (at >= d.size() || bytes == 4) return false;
      const std::uint8_t b = d[at++];
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    if (value == 0) return false;
  }
  return d.size() - at == (dims[0] + 7) / 8 * dims[1];
}

bool looks_like_tga(std::span<const std::uint8_t> d) {
  if (d.size() < 18) return false;
  static const char kFooter[] = "TRUEVISION-XFILE.";
  if (d.size() >= 26 && std::memcmp(d.data() + d.size() - 18, kFooter, 17) == 0) return true;
  const unsigned id_length = d[0], map_type = d[1], type = d[2], map_bits = d[7], depth = d[16], descriptor = d[17];
  const bool known_type = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  const bool mapped = type == 1 || type == 9;
  if (!known_type || map_type > 1 || mapped != (map_type == 1)) return false;
  if (map_type == 1 && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return false;
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
  if ((descriptor & 0xC0) != 0 || le16(d, 12) == 0 || le16(d, 14) == 0) return false;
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
  return "";
}

LoadResult failure(LoadStatus status, std::string reason) {
  LoadResult r;
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

PictureFormat detect_picture_format(std::span<const std::uint8_t> d) {
  auto starts = [&d](std::initializer_list<std::uint8_t> magic) {
    return d.size() >= magic.size() && std::equal(magic.begin(), magic.end(), d.begin());
  };
  if (starts({'B', 'M'}) && d.size() >= 26) return PictureFormat::Bmp;
  if (starts({'G', 'I', 'F', '8'})) return PictureFormat::Gif;
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return PictureFormat::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return PictureFormat::Jpeg;
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return PictureFormat::Tiff;
  // Placeable metafile key, or a plain metafile header (memory/disk type, 9-word header).
  if (starts({0xD7, 0xCD, 0xC6, 0x9A})) return PictureFormat::Wmf;
  if (d.size() >= 18 && (le16(d, 0) == 1 || le16(d, 0) == 2) && le16(d, 2) == 9 &&
      (le16(d, 4) == 0x0100 || le16(d, 4) == 0x0300))
    return PictureFormat::Wmf;
  if (starts({0, 0, 1, 0}) && d.size() >= 22 && le16(d, 4) > 0) return PictureFormat::Ico;
  if (looks_like_wbmp(d)) return PictureFormat::Wbmp;
  if (looks_like_tga(d)) return PictureFormat::Tga;
  return PictureFormat::Unknown;
}

LoadResult decode_picture(std::span<const std::uint8_t> content, int border) {
  const PictureFormat format = detect_picture_format(content);
  if (format == PictureFormat::Unknown) return failure(LoadStatus::NotAPicture, "not a picture of a known format");
  ensure_codecs();

  std::unique_ptr<std::uint8_t[]> bgr;
  int rows = 0, cols = 0;
  try {
    Magick::Image picture;
    picture.quiet(true);
    picture.magick(magick_name(format));
    try {
      picture.read(Magick::Blob(content.data(), content.size()));
    } catch (const Magick::Warning&) {
      // A warning still leaves a picture (a truncated file, an odd header field).
    }
    if (picture.columns() == 0 || picture.rows() == 0 || picture.columns() > 0x7FFFFFF0u ||
        picture.rows() > 0x7FFFFFF0u)
      return failure(LoadStatus::Undecodable, "the picture could not be decoded");
    if (picture.colorSpace() != Magick::RGBColorspace) picture.colorSpace(Magick::RGBColorspace);
    cols = static_cast<int>(picture.columns());
    rows = static_cast<int>(picture.rows());
    bgr = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(rows) * cols * 3);
    // Any alpha is dropped: only the three colour channels are taken, at 8 bits.
    picture.write(0, 0, cols, rows, "BGR", Magick::CharPixel, bgr.get());
  } catch (const std::bad_alloc&) {
    LoadResult r = failure(LoadStatus::OutOfMemory, "out of memory");
    r.failed_bytes = static_cast<std::size_t>(rows) * cols * 3;
    return r;
  } catch (const std::exception& e) {
    return failure(LoadStatus::Undecodable, std::string("the picture could not be decoded (") + e.what() + ")");
  }

  LoadResult result;
  if (!allocate_float_image(result.image, rows + 2 * border, cols + 2 * border, 3)) {
    result = failure(LoadStatus::OutOfMemory, "out of memory");
    result.failed_bytes = float_image_bytes(rows + 2 * border, cols + 2 * border, 3);
    return result;
  }
  // The decoder's first row is the top one; ours is the bottom one.
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t* src = bgr.get() + static_cast<std::size_t>(rows - 1 - r) * cols * 3;
    float* dst = result.image.pixel(r + border, border);
    for (int i = 0; i < cols * 3; ++i) dst[i] = static_cast<float>(src[i]) / 255.0f;
  }
  result.status = LoadStatus::Ok;
  return result;
}

LoadResult load_picture(const std::string& path, int border) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    const int err = errno;
    if (err == ENAMETOOLONG) return failure(LoadStatus::NameTooLong, "the name is longer than the system allows");
    return failure(LoadStatus::CannotOpen, err != 0 ? std::strerror(err) : "cannot be opened");
  }
  std::vector<std::uint8_t> content;
  try {
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) content.insert(content.end(), chunk, chunk + got);
  } catch (const std::bad_alloc&) {
    LoadResult r = failure(LoadStatus::OutOfMemory, "out of memory");
    r.failed_bytes = content.size() * 2;
    return r;
  }
  if (std::ferror(file.get())) return failure(LoadStatus::CannotOpen, "read error");
  return decode_picture(content, border);
}

std::vector<std::uint8_t> encode_jpeg(const FloatImage& image) {
  ensure_codecs();
  const int rows = image.rows, cols = image.cols, ch = image.channels;
  try {
    const auto bgr = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(rows) * cols * 3);
    for (int r = 0; r < rows; ++r) {
      std::uint8_t* dst = bgr.get() + static_cast<std::size_t>(rows - 1 - r) * cols * 3;
      const float* src = image.pixel(r, 0);
      for (int c = 0; c < cols; ++c)
        for (int k = 0; k < 3; ++k) {
          // Truncation toward zero; the clamp only guards the conversion itself.
          const float v = src[c * ch + (k < ch ? k : 0)] * 255.0f;
          dst[c * 3 + k] = static_cast<std::uint8_t>(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f);
        }
    }
    Magick::Image picture(cols, rows, "BGR", Magick::CharPixel, bgr.get());
    picture.quiet(true);
    picture.magick("JPEG");
    picture.quality(90);
    picture.resolutionUnits(Magick::PixelsPerInchResolution);
    picture.density(Magick::Geometry(96, 96));
    Magick::Blob blob;
    picture.write(&blob);
    const auto* bytes = static_cast<const std::uint8_t*>(blob.data());
    return std::vector<std::uint8_t>(bytes, bytes + blob.length());
  } catch (const std::exception&) {
    return {};
  }
}

WriteStatus write_jpeg(const std::string& path, const FloatImage& image, std::string* reason) {
  auto fail = [reason](WriteStatus status, const std::string& why) {
    if (reason != nullptr) *reason = why;
    return status;
  };
  const std::vector<std::uint8_t> jpeg = encode_jpeg(image);
  if (jpeg.empty()) return fail(WriteStatus::EncodeFailed, "the picture could not be encoded");
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    const int err = errno;
    if (err == ENAMETOOLONG) return fail(WriteStatus::NameTooLong, "the name is longer than the system allows");
    return fail(WriteStatus::CannotCreate, err != 0 ? std::strerror(err) : "cannot be created");
  }
  const bool written = std::fwrite(jpeg.data(), 1, jpeg.size(), file) == jpeg.size();
  const int err = errno;
  if (std::fclose(file) != 0 || !written) return fail(WriteStatus::CannotCreate, std::strerror(err != 0 ? err : EIO));
  return WriteStatus::Ok;
}

}  // namespace orbisk
