// Content attributes in a Windows Media (ASF) header: the muxer writes the
// stream layout, this module adds the titles, numbers and switches that the
// recording carries, in the header objects players read them from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace framix {

struct AsfAttribute {
  enum class Type : std::uint16_t { string = 0, boolean = 2, dword = 3 };
  std::uint16_t stream = 0;  // 0: the whole file
  std::u16string name;
  Type type = Type::string;
  std::u16string text;       // for strings
  std::uint32_t number = 0;  // for dwords and booleans
};

// Rewrites the header object at the start of `header` (the bytes after it,
// such as the data object's head, are kept): file-wide "Title", "Author",
// "Copyright" and "Description" go into the content description object, other
// file-wide attributes into the extended content description object, and
// attributes of a stream into the metadata object of the header extension.
// Objects of those kinds already present are replaced. A non-zero file size in
// the file properties grows by the bytes added. Empty result when `header`
// does not start with a well-formed header object.
std::vector<std::uint8_t> add_asf_attributes(const std::uint8_t* header, std::size_t size,
                                             const std::vector<AsfAttribute>& attributes);

// Length of the header object at the start of `data`, 0 when there is none.
std::size_t asf_header_object_size(const std::uint8_t* data, std::size_t size);

}  // namespace framix
