// Readers for the common forms of BMP, JPEG and PNG that decode straight into
// a float picture, and the JPEG writer. They give the same samples and bytes
// as the general decoder and encoder, at a fraction of the time and memory;
// whatever they do not take (other formats, rarer forms) goes to those.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "panorama/float_image.h"
#include "panorama/picture_io.h"

namespace orbisk {

// A picture's size from its header, and what decoding it needs besides the picture itself.
struct PictureShape {
  int rows = 0;
  int cols = 0;
  std::uint64_t scratch_bytes = 0;
};

// The shape when a direct reader takes this content; nothing when it goes to the general decoder.
std::optional<PictureShape> direct_shape(PictureFormat format, std::span<const std::uint8_t> content);

// Decodes into `image` (rows + 2 border by cols + 2 border, already allocated),
// row 0 at the bottom. Empty on success, else why the picture did not decode whole.
std::string direct_decode(PictureFormat format, std::span<const std::uint8_t> content, FloatImage& image,
                          int border);

// JPEG at quality 90, 96 dots per inch, without chroma subsampling, with optimised Huffman tables.
std::vector<std::uint8_t> direct_encode_jpeg(const FloatImage& image);

}  // namespace orbisk
