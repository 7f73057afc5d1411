// UTF-16 text as it crosses the system's interfaces (char16_t), its
// conversion to and from the UTF-8 the Linux side uses, and comparing without
// letter case. All conversions and case folding live here.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Malformed input (lone surrogates, bad UTF-8 sequences) becomes U+FFFD,
// so a conversion never fails and never reads past its input.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// Byte-transparent forms for 8-bit files whose bytes need not be UTF-8 (a
// Latin-1 settings file): each byte outside a valid sequence stands as
// U+F780-U+F7FF and is written back as that byte, so such text comes back
// out exactly as it went in. (A real U+F780-U+F7FF is written as a byte.)
std::u16string bytes_to_utf16(std::string_view text);
std::string utf16_to_bytes(std::u16string_view text);

// Length of a NUL-terminated UTF-16 string, as wcslen on a 16-bit wchar_t platform.
std::size_t utf16_length(const char16_t* text);

// The lower-case form of a letter the system's case-insensitive compares
// fold: ASCII, Latin-1, Greek and Cyrillic capitals; anything else as is.
char16_t fold_case(char16_t c);

// Compares without letter case, both sides folded. The 8-bit forms fold ASCII
// letters only (bytes of UTF-8 sequences compare as they are).
bool equal_nocase(std::u16string_view a, std::u16string_view b);
bool starts_with_nocase(std::u16string_view text, std::u16string_view prefix);
bool equal_nocase(std::string_view a, std::string_view b);
bool starts_with_nocase(std::string_view text, std::string_view prefix);
bool ends_with_nocase(std::string_view text, std::string_view suffix);

}  // namespace platform
