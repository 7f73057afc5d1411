// ASF header objects: GUID (16 bytes), 64-bit size, then the body, all
// little-endian. Strings are UTF-16LE; names carry their terminating zero.
#include "framegrab/asf_header.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace framix {
namespace {

using Guid = std::array<std::uint8_t, 16>;

// Each GUID is matched as 16 raw bytes, in file order, by is().
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kExtendedContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                              0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kHeaderExtensionReserved = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                            0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};

// Every object begins with a 16-byte GUID and an 8-byte size.
constexpr std::size_t kObjectHead = 24;
constexpr std::size_t kHeaderHead = 30;     // object head, child count (4), reserved (2)
constexpr std::size_t kExtensionHead = 46;  // object head, reserved GUID (16), reserved (2), data size (4)

// Folds from the highest byte down, giving a little-endian read: bytes 68 00 00 00 00 00 00 00
// give 104.
std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
// p[3] is widened to uint32 before the shift so the top byte never lands in a signed int's sign
// bit.
std::uint32_t get32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void set32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void set64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Writes each UTF-16 code unit low byte first. "Hello" takes 10 bytes, or 12 with the terminating
// zero.
void put_text(std::vector<std::uint8_t>& out, std::u16string_view s, bool terminated) {
  for (char16_t c : s) put16(out, c);
  if (terminated) put16(out, 0);
}

bool is(const std::uint8_t* p, const Guid& g) { return std::memcmp(p, g.data(), 16) == 0; }

// The size field counts the 24-byte head plus the body, so a 10-byte body gives 34.
std::vector<std::uint8_t> object(const Guid& guid, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out(guid.begin(), guid.end());
  put64(out, kObjectHead + body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Value bytes of an attribute; booleans take 4 bytes in the extended content
// description and 2 in the metadata object.
void put_value(std::vector<std::uint8_t>& out, const AsfAttribute& a, bool short_bool) {
  // Strings are written without a terminator, which matches value_size's count of 2 bytes per code
  // unit.
  switch (a.type) {
    case AsfAttribute::Type::string:
      put_text(out, a.text, false);
      break;
    case AsfAttribute::Type::boolean:
      if (short_bool) {
        put16(out, a.number ? 1 : 0);
      } else {
        put32(out, a.number ? 1 : 0);
      }
      break;
    case AsfAttribute::Type::dword:
      put32(out, a.number);
      break;
  }
}

// Its result is written as the value's length field just before put_value writes the value, so the
// two must agree. Example: "Show" gives 8.
std::uint32_t value_size(const AsfAttribute& a, bool short_bool) {
  switch (a.type) {
    case AsfAttribute::Type::string:
      return static_cast<std::uint32_t>(a.text.size() * 2);
    case AsfAttribute::Type::boolean:
      return short_bool ? 2 : 4;
    case AsfAttribute::Type::dword:
      return 4;
  }
  return 0;
}

// Only file-wide strings with these four names go into the content description. "Rating" is not
// among them, so its slot there is always empty and a Rating attribute goes to the extended object
// instead.
bool described(const AsfAttribute& a) {
  return a.stream == 0 && a.type == AsfAttribute::Type::string &&
         (a.name == u"Title" || a.name == u"Author" || a.name == u"Copyright" || a.name == u"Description");
}

std::vector<std::uint8_t> content_description(const std::vector<AsfAttribute>& attributes) {
  const char16_t* order[] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};
  std::u16string texts[5];
  for (const auto& a : attributes) {
    if (!described(a)) continue;
    for (int i = 0; i < 5; ++i) {
      if (a.name == order[i]) texts[i] = a.text;
    }
  }
  std::vector<std::uint8_t> body;
  // All five lengths come first, then all five strings. Each length counts the terminator: "Hello"
  // gives (5 + 1) * 2 = 12, and an empty slot gives 2. If several attributes share a name, the
  // last one wins. The object is built even when no attributes are given.
  for (const auto& t : texts) put16(body, static_cast<std::uint16_t>((t.size() + 1) * 2));
  for (const auto& t : texts) put_text(body, t, true);
  return object(kContentDescription, body);
}

std::vector<std::uint8_t> extended_content_description(const std::vector<AsfAttribute>& attributes) {
  std::vector<std::uint8_t> records;
  std::uint16_t count = 0;
  for (const auto& a : attributes) {
    if (a.stream != 0 || described(a)) continue;
    // Record layout: name length, name with its terminator, type, 16-bit value length, then the
    // value.
    put16(records, static_cast<std::uint16_t>((a.name.size() + 1) * 2));
    put_text(records, a.name, true);
    put16(records, static_cast<std::uint16_t>(a.type));
    put16(records, static_cast<std::uint16_t>(value_size(a, false)));
    put_value(records, a, false);
    ++count;
  }
  // An empty result tells add_asf_attributes to leave this object out.
  if (count == 0) return {};
  std::vector<std::uint8_t> body;
  put16(body, count);
  body.insert(body.end(), records.begin(), records.end());
  return object(kExtendedContentDescription, body);
}

std::vector<std::uint8_t> metadata(const std::vector<AsfAttribute>& attributes) {
  std::vector<std::uint8_t> records;
  std::uint16_t count = 0;
  for (const auto& a : attributes) {
    if (a.stream == 0) continue;
    // The fields come in a different order than in the extended object, with a 32-bit value length
    // and the name after the lengths. Booleans take 2 bytes here.
    put16(records, 0);  // language list index
    put16(records, a.stream);
    put16(records, static_cast<std::uint16_t>((a.name.size() + 1) * 2));
    put16(records, static_cast<std::uint16_t>(a.type));
    put32(records, value_size(a, true));
    put_text(records, a.name, true);
    put_value(records, a, true);
    ++count;
  }
  if (count == 0) return {};
  std::vector<std::uint8_t> body;
  put16(body, count);
  body.insert(body.end(), records.begin(), records.end());
  return object(kMetadata, body);
}

// The header extension with its metadata object replaced by `meta`.
std::vector<std::uint8_t> header_extension(const std::uint8_t* old, std::size_t old_size,
                                           const std::vector<std::uint8_t>& meta) {
  std::vector<std::uint8_t> data;
  // Offset 42 is the data-size field (24 + 16 + 2), clamped to the bytes actually present. Every
  // child except metadata objects is kept in order. The walk stops silently at the first child
  // whose size is under 24 or runs past the end, dropping it and everything after it.
  if (old && old_size >= kExtensionHead) {
    const std::size_t data_size = std::min<std::size_t>(get32(old + 42), old_size - kExtensionHead);
    const std::uint8_t* p = old + kExtensionHead;
    const std::uint8_t* end = p + data_size;
    while (end - p >= static_cast<std::ptrdiff_t>(kObjectHead)) {
      const std::uint64_t n = get64(p + 16);
      if (n < kObjectHead || n > static_cast<std::uint64_t>(end - p)) break;
      if (!is(p, kMetadata)) data.insert(data.end(), p, p + n);
      p += n;
    }
  }
  // The new metadata goes last. An extension is produced even when there was none before, or when
  // meta is empty.
  data.insert(data.end(), meta.begin(), meta.end());
  std::vector<std::uint8_t> body(kHeaderExtensionReserved.begin(), kHeaderExtensionReserved.end());
  // The reserved 16-bit value and the 32-bit data size complete the 46-byte head that
  // kExtensionHead describes.
  put16(body, 6);
  put32(body, static_cast<std::uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  return object(kHeaderExtension, body);
}

}  // namespace

std::size_t asf_header_object_size(const std::uint8_t* data, std::size_t size) {
  // The declared size is accepted only between 30 and size; anything else yields 0.
  if (!data || size < kHeaderHead || !is(data, kHeaderObject)) return 0;
  const std::uint64_t n = get64(data + 16);
  return n >= kHeaderHead && n <= size ? static_cast<std::size_t>(n) : 0;
}

std::vector<std::uint8_t> add_asf_attributes(const std::uint8_t* header, std::size_t size,
                                             const std::vector<AsfAttribute>& attributes) {
  const std::size_t header_size = asf_header_object_size(header, size);
  if (header_size == 0) return {};
  std::vector<std::vector<std::uint8_t>> children;
  const std::uint8_t* extension = nullptr;
  std::size_t extension_size = 0;
  std::size_t file_properties = 0;  // index of that child, +1
  const std::uint8_t* p = header + kHeaderHead;
  const std::uint8_t* end = header + header_size;
  // Unlike header_extension, any malformed child makes the whole call return empty. A tail shorter
  // than 24 bytes is dropped. Old content and extended descriptions are discarded. If there are
  // several extensions, the last one is used. Every other child is kept in order.
  while (end - p >= static_cast<std::ptrdiff_t>(kObjectHead)) {
    const std::uint64_t n = get64(p + 16);
    if (n < kObjectHead || n > static_cast<std::uint64_t>(end - p)) return {};
    if (is(p, kHeaderExtension)) {
      extension = p;
      extension_size = static_cast<std::size_t>(n);
    } else if (!is(p, kContentDescription) && !is(p, kExtendedContentDescription)) {
      // Stored as index + 1 so that 0 means there is no file properties object.
      if (is(p, kFileProperties)) file_properties = children.size() + 1;
      children.emplace_back(p, p + n);
    }
    p += n;
  }
  // The rebuilt objects follow the kept children: extension, content description, then the
  // extended description if it is non-empty. In the test, 1 kept + 3 gives the expected count of
  // 4.
  children.push_back(header_extension(extension, extension_size, metadata(attributes)));
  children.push_back(content_description(attributes));
  if (auto ecd = extended_content_description(attributes); !ecd.empty()) children.push_back(std::move(ecd));

  // The first 30 bytes are copied from the input, then the size at offset 16 and the child count
  // at offset 24 are overwritten.
  std::vector<std::uint8_t> out(header, header + kHeaderHead);
  for (const auto& c : children) out.insert(out.end(), c.begin(), c.end());
  set64(out.data() + 16, out.size());
  set32(out.data() + 24, static_cast<std::uint32_t>(children.size()));
  // Growth can be negative when the replaced objects were larger. Converting it to uint64 still
  // subtracts, because unsigned addition wraps modulo 2^64.
  const std::int64_t growth = static_cast<std::int64_t>(out.size()) - static_cast<std::int64_t>(header_size);
  if (file_properties) {
    // File size sits after the object head and the file id.
    std::size_t at = kHeaderHead;
    // The offset is the sum of the children before file properties. The field sits 40 bytes in,
    // after the head and the 16-byte file id: in the test that is 30 + 40 = 70. The bound check
    // needs head + id + 8 bytes = 48.
    for (std::size_t i = 0; i + 1 < file_properties; ++i) at += children[i].size();
    if (at + kObjectHead + 24 <= out.size()) {
      std::uint8_t* field = out.data() + at + kObjectHead + 16;
      const std::uint64_t file_size = get64(field);
      // A zero file size is left unchanged.
      if (file_size != 0) set64(field, file_size + static_cast<std::uint64_t>(growth));
    }
  }
  // The bytes from the old header's end up to size are kept unchanged, such as the test's four
  // trailing bytes.
  out.insert(out.end(), header + header_size, header + size);
  return out;
}

}  // namespace framix
