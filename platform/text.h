// UTF-16 text as it crosses the system's interfaces (char16_t), and its
// conversion to and from the UTF-8 the Linux side uses. All conversions live here.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Malformed input (lone surrogates, bad UTF-8 sequences) becomes U+FFFD,
// so a conversion never fails and never reads past its input.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// Length of a NUL-terminated UTF-16 string, as wcslen on a 16-bit wchar_t platform.
std::size_t utf16_length(const char16_t* text);

}  // namespace platform
