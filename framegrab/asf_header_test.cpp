// Attributes added to a header: objects, counts and sizes stay consistent.
#include "framegrab/asf_header.h"

#include <gtest/gtest.h>

#include <cstring>

namespace framix {
namespace {

void put(std::vector<std::uint8_t>& v, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
std::uint64_t get(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

const std::uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const std::uint8_t kFilePropsGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// A header object with one file properties object (file size 5000), then
// four bytes that stand for the data object's head.
std::vector<std::uint8_t> small_header() {
  std::vector<std::uint8_t> fp(kFilePropsGuid, kFilePropsGuid + 16);
  put(fp, 104, 8);
  fp.resize(40, 0);   // file id
  put(fp, 5000, 8);   // file size
  fp.resize(104, 0);  // the rest
  std::vector<std::uint8_t> h(kHeaderGuid, kHeaderGuid + 16);
  put(h, 30 + fp.size(), 8);
  put(h, 1, 4);
  h.push_back(1);
  h.push_back(2);
  h.insert(h.end(), fp.begin(), fp.end());
  h.insert(h.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  return h;
}

TEST(AsfHeader, AttributesGoIntoTheirObjectsAndSizesAddUp) {
  const auto in = small_header();
  const std::vector<AsfAttribute> attributes{
      {0, u"Title", AsfAttribute::Type::string, u"Hello", 0},
      {0, u"WM/Genre", AsfAttribute::Type::string, u"Show", 0},
      {1, u"WM/VideoWidth", AsfAttribute::Type::dword, {}, 640},
      {1, u"Broadcast", AsfAttribute::Type::boolean, {}, 1},
  };
  const auto out = add_asf_attributes(in.data(), in.size(), attributes);
  ASSERT_FALSE(out.empty());
  const std::size_t header_size = asf_header_object_size(out.data(), out.size());
  ASSERT_EQ(header_size + 4, out.size());
  EXPECT_EQ(std::memcmp(out.data() + header_size, "\xDE\xAD\xBE\xEF", 4), 0);
  EXPECT_EQ(get(out.data() + 24, 4), 4u);  // file properties, extension, description, extended description

  // Children tile the header exactly; the file size grew by the bytes added.
  std::size_t at = 30;
  int children = 0;
  while (at < header_size) {
    const auto size = get(out.data() + at + 16, 8);
    ASSERT_GE(size, 24u);
    if (std::memcmp(out.data() + at, kFilePropsGuid, 16) == 0) {
      EXPECT_EQ(get(out.data() + at + 40, 8), 5000 + (out.size() - in.size()));
    }
    at += size;
    ++children;
  }
  EXPECT_EQ(at, header_size);
  EXPECT_EQ(children, 4);

  // Strings are UTF-16: the title is there.
  const std::u16string title = u"Hello";
  EXPECT_NE(std::search(out.begin(), out.end(), reinterpret_cast<const std::uint8_t*>(title.data()),
                        reinterpret_cast<const std::uint8_t*>(title.data()) + 10),
            out.end());

  // Adding again replaces rather than duplicates.
  const auto twice = add_asf_attributes(out.data(), out.size(), attributes);
  EXPECT_EQ(twice.size(), out.size());
}

TEST(AsfHeader, MalformedHeadersAreRefused) {
  auto in = small_header();
  EXPECT_TRUE(add_asf_attributes(in.data(), 20, {}).empty());
  in[0] ^= 1;
  EXPECT_TRUE(add_asf_attributes(in.data(), in.size(), {}).empty());
  in[0] ^= 1;
  in[30 + 16] = 0xFF;  // a child claiming more than the header holds
  EXPECT_TRUE(add_asf_attributes(in.data(), in.size(), {}).empty());
}

}  // namespace
}  // namespace framix
