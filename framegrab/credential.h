// The push credential: the MD5 digest of "login/password" (both as 8-bit
// text) in 32 lowercase hexadecimal digits. It is all the push server needs,
// and all that the settings file keeps of the password.
#pragma once

#include <string>
#include <string_view>

namespace framix {

std::string push_credential(std::u16string_view login, std::u16string_view password);
// True for 32 lowercase hexadecimal digits.
bool is_credential(std::string_view text);

}  // namespace framix
