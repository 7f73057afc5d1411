// UTF-8 <-> UTF-16 conversion (replacement character for anything malformed,
// or byte-transparent for 8-bit files) and case folding.
#include "platform/text.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char16_t kByteBase = 0xF700;  // bytes 0x80-0xFF stand as U+F780-U+F7FF

// Expects a code point up to U+10FFFF. Example: U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Example: U+1F600 becomes 0xF600 after subtracting 0x10000, giving D83D then DE00.
void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

// transparent: each byte of a malformed sequence becomes kByteBase + byte
// instead of one replacement character.
std::u16string decode_utf8(std::string_view text, bool transparent) {
  std::u16string out;
  // Each input byte yields at most one UTF-16 unit, so this reserve is an upper bound.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    // The lead byte fixes how many continuation bytes follow and the smallest value that length
    // may encode; min rejects overlong forms.
    if (b0 < 0x80) {
      c = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, c = b0 & 0x07, min = 0x10000;
    } else {
      // Reached for a stray continuation byte 0x80–0xBF or for 0xF8–0xFF.
      append_utf16(out, transparent ? kByteBase + b0 : kReplacement);
      ++i;
      continue;
    }
    std::size_t j = 1;
    // Stops at the end of the text or at the first byte that is not a continuation; j then counts
    // the bytes taken, lead included.
    for (; j <= static_cast<std::size_t>(extra); ++j) {
      if (i + j >= text.size()) break;
      const auto b = static_cast<unsigned char>(text[i + j]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
    }
    // Truncated, overlong, beyond U+10FFFF, or a surrogate. For example, C0 80 gives 0, below min
    // 0x80, and ED A0 80 gives 0xD800.
    const bool malformed = j <= static_cast<std::size_t>(extra) || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
    if (malformed && transparent) {
      append_utf16(out, kByteBase + b0);  // the next bytes are looked at afresh
      ++i;
      continue;
    }
    // Truncated: one U+FFFD stands for the lead and the continuations read, and decoding resumes
    // at the byte that broke the run. Example: C3 28 gives U+FFFD then '('.
    if (j <= static_cast<std::size_t>(extra)) {
      append_utf16(out, kReplacement);
      i += j;
      continue;
    }
    // A complete but invalid sequence becomes a single U+FFFD for all its bytes, as with C0 80.
    append_utf16(out, malformed ? kReplacement : c);
    i += j;
  }
  return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) { return decode_utf8(text, false); }

std::u16string bytes_to_utf16(std::string_view text) { return decode_utf8(text, true); }

std::string utf16_to_bytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && (text[i] < kByteBase + 0x80 || text[i] > kByteBase + 0xFF)) continue;
    out += utf16_to_utf8(text.substr(start, i - start));
    if (i < text.size()) out += static_cast<char>(text[i] - kByteBase);
    start = i + 1;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      // A lone low surrogate, like a high one with no low after it, becomes U+FFFD; the unit after
      // it is then decoded on its own.
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

// A null pointer counts as an empty string.
std::size_t utf16_length(const char16_t* text) {
  std::size_t n = 0;
  if (text) {
    while (text[n]) ++n;
  }
  return n;
}

// Lowercases only ASCII, Latin-1 capitals except 0xD7, Greek 0x391–0x3AB, and Cyrillic
// 0x400–0x42F; every other unit comes back unchanged. Example: 0x401 maps to 0x451 by the +80
// rule.
char16_t fold_case(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);  // Latin-1
  if (c >= 0x391 && c <= 0x3AB) return static_cast<char16_t>(c + 32);             // Greek
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);             // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}

namespace {

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The caller guarantees offset + part.size() <= text.size(); each public wrapper checks the sizes
// before calling.
template <typename View, typename Fold>
bool same_from(View text, std::size_t offset, View part, Fold fold) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (fold(text[offset + i]) != fold(part[i])) return false;
  }
  return true;
}

}  // namespace

bool equal_nocase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && same_from(a, 0, b, fold_case);
}

bool starts_with_nocase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && same_from(text, 0, prefix, fold_case);
}

// ASCII folding only; bytes 0x80 and up must match exactly.
bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_from(a, 0, b, fold_ascii);
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_from(text, 0, prefix, fold_ascii);
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  // Compares the last suffix.size() bytes of text.
  return text.size() >= suffix.size() && same_from(text, text.size() - suffix.size(), suffix, fold_ascii);
}

}  // namespace platform
