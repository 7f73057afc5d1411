// Writes the key and signature texts byte by byte as the format describes:
// base64 of "Ed" + key id + key, and of "Ed"/"ED" + key id + signature, then
// the trusted comment and the signature over signature + trusted comment.
#include "upgrade/testing/signing.h"

#include <sodium.h>

#include <vector>

namespace upgrade::testing {
namespace {

// libsodium's encoded length counts a terminating zero, so the string is sized for it and the
// encoder writes straight into its buffer. The original base64 alphabet is used, with padding.
std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

// sodium_init must succeed before key generation; when it fails, the arrays keep their zero fill.
// The key id is random bytes, unrelated to the key pair.
SigningKey make_signing_key() {
  if (sodium_init() < 0) return {};
  SigningKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.id.data(), key.id.size());
  return key;
}

// 2 + 8 + 32 = 42 bytes, which base64 turns into exactly 56 characters with no padding.
std::string public_key_text(const SigningKey& key) {
  std::vector<unsigned char> bytes = {'E', 'd'};
  bytes.insert(bytes.end(), key.id.begin(), key.id.end());
  bytes.insert(bytes.end(), key.public_key.begin(), key.public_key.end());
  return base64(bytes);
}

std::string sign(const SigningKey& key, std::string_view data, bool prehashed, const std::string& trusted_comment) {
  std::vector<unsigned char> message(data.begin(), data.end());
  // The hash is read from data, not from message, so resizing message to the 64-byte hash length
  // first loses nothing. The hash is unkeyed.
  if (prehashed) {
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(message.data(), message.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
  }
  std::vector<unsigned char> signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.secret_key.data());

  // The tag letters, then the key id, then the signature: 2 + 8 + 64 = 74 bytes.
  std::vector<unsigned char> line = {'E', static_cast<unsigned char>(prehashed ? 'D' : 'd')};
  line.insert(line.end(), key.id.begin(), key.id.end());
  line.insert(line.end(), signature.begin(), signature.end());

  // The second signature covers the first signature followed by the trusted comment. Changing
  // either of them therefore breaks it.
  std::vector<unsigned char> covered = signature;
  covered.insert(covered.end(), trusted_comment.begin(), trusted_comment.end());
  std::vector<unsigned char> global(crypto_sign_BYTES);
  crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(), key.secret_key.data());

  // There are four lines, each ending in a newline, the last one included.
  return "untrusted comment: signature from a test key\n" + base64(line) + "\ntrusted comment: " + trusted_comment +
         "\n" + base64(global) + "\n";
}

}  // namespace upgrade::testing
