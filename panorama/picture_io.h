// Picture files in and out: BMP, GIF, ICO, JPEG, PNG, TGA, TIFF, WBMP and WMF
// read into a FloatImage (format recognised from the content, never the name),
// and FloatImages written as JPEG at quality 90 and 96 dots per inch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "panorama/float_image.h"
#include "panorama/memory_budget.h"

namespace orbisk {

enum class PictureFormat { Unknown, Bmp, Gif, Ico, Jpeg, Png, Tga, Tiff, Wbmp, Wmf };

PictureFormat detect_picture_format(std::span<const std::uint8_t> content);

enum class LoadStatus { Ok, CannotOpen, NameTooLong, NotAFile, NotAPicture, Undecodable, TooLarge, OutOfMemory };

struct LoadResult {
  LoadStatus status = LoadStatus::CannotOpen;
  FloatImage image;
  std::size_t failed_bytes = 0;  // the allocation that failed, for OutOfMemory
  std::string reason;            // for the user, when status is not Ok
};

// With border > 0 the picture sits inside a frame of that many black pixels
// on every side (for cube faces, whose borders are filled in afterwards).
// Only regular files are read. With a budget, a picture whose decoding would
// take more than it holds is refused from its header, before decoding; what
// the decoded picture keeps stays reserved.
LoadResult load_picture(const std::string& path, int border = 0, MemoryBudget* budget = nullptr);
LoadResult decode_picture(std::span<const std::uint8_t> content, int border = 0, MemoryBudget* budget = nullptr);

// The general decoder alone, for every format (the direct readers must agree with it).
LoadResult decode_with_general_decoder(std::span<const std::uint8_t> content, int border = 0);

// Whether `path` can be created or written, found without changing what is
// there: a file made for the test is removed again.
bool output_creatable(const std::string& path, std::string* reason);

// JPEG bytes of `image` (quality 90, 96 dpi); empty when encoding fails.
std::vector<std::uint8_t> encode_jpeg(const FloatImage& image);

enum class WriteStatus { Ok, NameTooLong, CannotCreate, EncodeFailed };
WriteStatus write_jpeg(const std::string& path, const FloatImage& image, std::string* reason = nullptr);

}  // namespace orbisk
