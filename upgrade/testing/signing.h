// Test support: signing keys and detached signature files in the minisign
// format, made with libsodium, so that tests can sign archives well and badly.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace upgrade::testing {

struct SigningKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> secret_key{};
};

// A fresh key pair with a random key id.
SigningKey make_signing_key();

// The base64 line of the public key file (what [Upgrade] PublicKey holds).
std::string public_key_text(const SigningKey& key);

// The text of a .minisig file for data: "ED" (signs the BLAKE2b-512 hash)
// when prehashed, else "Ed" (signs the bytes).
std::string sign(const SigningKey& key, std::string_view data, bool prehashed = true,
                 const std::string& trusted_comment = "timestamp:1765000000\tfile:upgrade.7z");

}  // namespace upgrade::testing
