// MD5 through OpenSSL's EVP interface.
#include "framegrab/credential.h"

#include <openssl/evp.h>

#include <cstdio>

#include "platform/text.h"

namespace framix {

// Makes the push credential by joining the UTF-8 login and password with a slash, digesting the
// result with MD5 through EVP_Digest, and writing each byte as two lowercase hex digits, so 16
// bytes give 32. A failed digest returns empty text, which callers take as no password.
std::string push_credential(std::u16string_view login, std::u16string_view password) {
  const std::string joined = platform::utf16_to_utf8(login) + "/" + platform::utf16_to_utf8(password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

bool is_credential(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace framix
