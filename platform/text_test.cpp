#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

struct RoundTrip {
  const char* utf8;
  std::u16string utf16;
};

TEST(Text, ConvertsBothWays) {
  const RoundTrip cases[] = {
      {"", u""},
      {"plain ascii", u"plain ascii"},
      {"Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"},
      {"\xE2\x82\xAC 5", u"\u20AC 5"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // needs a surrogate pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(platform::utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(platform::utf8_to_utf16("a\xE2\x82"), u"a\uFFFD");           // truncated at the end
  EXPECT_EQ(platform::utf8_to_utf16("\xC0\xAF"), u"\uFFFD");             // overlong
  EXPECT_EQ(platform::utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD");         // encoded surrogate
  const char16_t lone_high[] = {u'x', 0xD800, 0};
  EXPECT_EQ(platform::utf16_to_utf8(lone_high), "x\xEF\xBF\xBD");
  const char16_t lone_low[] = {0xDC00, u'y', 0};
  EXPECT_EQ(platform::utf16_to_utf8(lone_low), "\xEF\xBF\xBDy");
}

TEST(Text, Utf16Length) {
  EXPECT_EQ(platform::utf16_length(u"abc"), 3u);
  EXPECT_EQ(platform::utf16_length(u""), 0u);
  EXPECT_EQ(platform::utf16_length(nullptr), 0u);
}

}  // namespace
