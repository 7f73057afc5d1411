// Checks a downloaded archive against a detached signature in the minisign
// format (Ed25519, plain or over the file's BLAKE2b-512 hash) and the public
// key configured for the installation. Reasons are texts for the user.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace upgrade {

struct PublicKey {
  std::array<unsigned char, 8> id{};    // as stored: little-endian
  std::array<unsigned char, 32> key{};  // Ed25519
};

// The base64 text of a key ("Ed", key id, key), or a whole key file whose
// second line is that text. nullopt when it is not such a key.
std::optional<PublicKey> parse_public_key(std::string_view text);

// The key id as the signing tools show it: 16 upper-case hex digits.
std::string key_id_text(const std::array<unsigned char, 8>& id);

struct SignatureVerdict {
  bool valid = false;
  std::string reason;           // why not, when not valid
  std::string trusted_comment;  // when valid
};

// Whether `signature` (the text of the .minisig file) is a valid signature of
// the file by `key`, its trusted comment included.
SignatureVerdict verify_signature(const std::filesystem::path& file, std::string_view signature, const PublicKey& key);

}  // namespace upgrade
