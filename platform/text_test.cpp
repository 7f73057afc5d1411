// UTF-8 <-> UTF-16 conversion and comparing without letter case.
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

// One UTF-8 byte string and the UTF-16 it should become, checked in both directions.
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
  // Each case must convert both ways, so the two forms are exact inverses for valid text,
  // including empty text.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
  }
}

// Each malformed sequence turns into a single U+FFFD: the two bytes of the truncated sequence give
// one, not two, and the two-byte overlong form gives one.
TEST(Text, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(platform::utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(platform::utf8_to_utf16("a\xE2\x82"), u"a\uFFFD");           // truncated at the end
  EXPECT_EQ(platform::utf8_to_utf16("\xC0\xAF"), u"\uFFFD");             // overlong
  EXPECT_EQ(platform::utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD");         // encoded surrogate
  // A lone surrogate on the UTF-16 side comes out as the three UTF-8 bytes of U+FFFD, whether it
  // is a high one before a letter or a low one at the start.
  const char16_t lone_high[] = {u'x', 0xD800, 0};
  EXPECT_EQ(platform::utf16_to_utf8(lone_high), "x\xEF\xBF\xBD");
  const char16_t lone_low[] = {0xDC00, u'y', 0};
  EXPECT_EQ(platform::utf16_to_utf8(lone_low), "\xEF\xBF\xBDy");
}

// Each stray byte b stands as U+F700 plus b: 0xF6 gives U+F7F6 and 0x80 gives U+F780. Unlike the
// plain conversion, every byte of a truncated, overlong or surrogate sequence keeps its own
// character, and valid UTF-8 beside them still decodes normally.
TEST(Text, ByteTransparentFormsKeepBytesThatAreNotUtf8) {
  const RoundTrip cases[] = {
      {"Malm\xF6", u"Malm\uF7F6"},                         // Latin-1
      {"\xC3\xA9 \xE9", u"\u00E9 \uF7E9"},                 // valid UTF-8 beside a stray byte
      {"a\xE2\x82", u"a\uF7E2\uF782"},                     // truncated: each byte kept
      {"\xC0\xAF", u"\uF7C0\uF7AF"},                       // overlong
      {"\xED\xA0\x80", u"\uF7ED\uF7A0\uF780"},             // encoded surrogate
  };
  // Converting back must reproduce the exact bytes, so such a file survives being read and written
  // unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::bytes_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::utf16_to_bytes(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Text, Utf16Length) {
  EXPECT_EQ(platform::utf16_length(u"abc"), 3u);
  EXPECT_EQ(platform::utf16_length(u""), 0u);
  // A null pointer counts as an empty string.
  EXPECT_EQ(platform::utf16_length(nullptr), 0u);
}

// One text and part with the expected answers of equal_nocase, starts_with_nocase and
// ends_with_nocase.
struct NoCase {
  std::string_view text, part;
  bool equal, starts, ends;
};

// Capitals in either the text or the part are folded, a part longer than the text matches nothing,
// the bytes of a two-byte UTF-8 letter are not folded in the 8-bit forms, and an empty part
// matches an empty text in all three ways.
TEST(Text, NarrowComparesFoldBothSides) {
  const NoCase cases[] = {
      {"HTTPS://host", "https://", false, true, false},
      {"https://host", "HTTPS://", false, true, false},  // the prefix's capitals count too
      {"Tessel.EXE", ".exe", false, false, true},
      {"tessel.exe", ".EXE", false, false, true},
      {"File:", "fILE:", true, true, true},
      {"fil", "file:", false, false, false},            // shorter than the part
      {"\xC3\x84", "\xC3\xA4", false, false, false},    // UTF-8 bytes compare as they are
      {"", "", true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::equal_nocase(c.text, c.part), c.equal) << c.text << " " << c.part;
    EXPECT_EQ(platform::starts_with_nocase(c.text, c.part), c.starts) << c.text << " " << c.part;
    EXPECT_EQ(platform::ends_with_nocase(c.text, c.part), c.ends) << c.text << " " << c.part;
  }
}

// The UTF-16 forms fold Latin-1, Greek and Cyrillic capitals to their small letters in whichever
// argument they appear.
TEST(Text, Utf16ComparesFoldLatinGreekAndCyrillic) {
  EXPECT_TRUE(platform::equal_nocase(u"\u00C4RGER \u0394\u0416\u0401", u"\u00E4rger \u03B4\u0436\u0451"));
  EXPECT_TRUE(platform::starts_with_nocase(u"FILE:///x", u"file:"));
  EXPECT_TRUE(platform::starts_with_nocase(u"file:///x", u"FILE:"));
  // U+00D7 sits among the Latin-1 capitals and U+00F7 at the matching small position, 0x20 higher,
  // yet neither is folded.
  EXPECT_FALSE(platform::equal_nocase(u"\u00D7", u"\u00F7"));  // multiplication and division signs are no letters
  EXPECT_FALSE(platform::starts_with_nocase(u"fi", u"file:"));
  EXPECT_EQ(platform::fold_case(u'\u0130'), u'\u0130');  // outside the folded ranges: as is
}

}  // namespace
