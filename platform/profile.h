// Private-profile (ini) files as the Windows profile functions treat them:
// a UTF-16LE file with byte-order mark stays UTF-16 (UTF-16BE likewise), any
// other file is 8-bit (UTF-8) and stays so; sections and keys match without
// letter case; lines this layer writes end with CR LF. Untouched lines keep
// their bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// GetPrivateProfileString. Copies at most size - 1 units and a terminator and
// returns the units copied. The value loses surrounding blanks and one pair of
// matching quotes; the default loses trailing blanks. A null key lists the
// section's keys, a null section the section names (each ended by a NUL, the
// list by another; truncated lists return size - 2). A relative file name is
// relative to the current directory.
std::uint32_t get_private_profile_string(const char16_t* section, const char16_t* key,
                                         const char16_t* default_value, char16_t* buffer,
                                         std::uint32_t size, const char16_t* file);
std::uint32_t get_private_profile_string(const char* section, const char* key, const char* default_value,
                                         char* buffer, std::uint32_t size, const char* file);

// The same without a buffer limit, for a single value.
std::u16string get_private_profile_string(std::u16string_view section, std::u16string_view key,
                                          std::u16string_view default_value, std::u16string_view file);
std::string get_private_profile_string(std::string_view section, std::string_view key,
                                       std::string_view default_value, std::string_view file);

// GetPrivateProfileInt: the leading decimal number of the value (sign allowed,
// 0 when there are no digits); the default when the value is absent or empty.
int get_private_profile_int(const char16_t* section, const char16_t* key, int default_value,
                            const char16_t* file);
int get_private_profile_int(const char* section, const char* key, int default_value, const char* file);

// WritePrivateProfileString: sets key=value under section, creating the file
// (8-bit) and the section as needed. A null value deletes the key, a null key
// the whole section. False when the file cannot be read or written.
bool write_private_profile_string(const char16_t* section, const char16_t* key, const char16_t* value,
                                  const char16_t* file);
bool write_private_profile_string(const char* section, const char* key, const char* value,
                                  const char* file);

// Several writes to one file, with the result of making them one by one but
// one rewrite of the file: the Linux form of the profile cache that a later
// flush writes out.
struct ProfileWrite {
  std::u16string section;
  std::optional<std::u16string> key;    // none: the whole section is deleted
  std::optional<std::u16string> value;  // none: the key is deleted
};
bool write_private_profile_strings(std::u16string_view file, const std::vector<ProfileWrite>& writes);

}  // namespace platform
