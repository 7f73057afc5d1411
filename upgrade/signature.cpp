// The signature file has four lines: an untrusted comment, base64 of the
// algorithm ("Ed": the file's bytes are signed; "ED": its BLAKE2b-512 hash),
// the key id and the signature, the trusted comment, and base64 of a second
// signature over the first one and the trusted comment. libsodium verifies.
#include "upgrade/signature.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace upgrade {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The space belongs to this prefix, so the comment that verify_signature cuts off after it, which
// the global signature covers, starts at its first real character.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// An Ed25519 detached signature is 64 bytes.
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;

using Bytes = std::vector<unsigned char>;

// Decodes standard base64 with padding. No characters are ignored and no end pointer is given, so
// any stray character makes it fail. The buffer is rounded up: 88 characters give 66 + 3 = 69
// bytes, and the result is then cut to the decoded length.
std::optional<Bytes> from_base64(std::string_view text) {
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Splits on LF and drops one CR before it. A final LF adds no empty line and empty text gives no
// lines, so "a\r\nb\n" yields {"a", "b"}. The views point into the caller's text, which must
// outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return s;
}

bool sodium_ready() {
  // The local static runs sodium_init only once, even across threads; a result of 1 (already
  // started) counts as ready as well as 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

struct FileCloser {
  // unique_ptr calls the deleter only for a non-null pointer, so fclose never receives null.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The bytes the file signature covers: its BLAKE2b-512 hash, taken block by
// block so that the archive never sits in memory, or the file itself.
std::optional<Bytes> signed_message(const std::filesystem::path& file, bool prehashed, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  crypto_generichash_state state;
  // BYTES_MAX is 64 bytes, the BLAKE2b-512 length that the prehashed form signs.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  Bytes whole;
  Bytes block(1 << 20);
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), in.get());
    if (prehashed) {
      crypto_generichash_update(&state, block.data(), n);
    } else {
      // The plain form signs the bytes themselves; libsodium needs them in one piece.
      whole.insert(whole.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // A short read means end of file or an error, and the ferror check below tells them apart. An
    // empty file gives an empty message, or the hash of no bytes.
    if (n < block.size()) break;
  }
  if (std::ferror(in.get())) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (!prehashed) return whole;
  Bytes hash(crypto_generichash_BYTES_MAX);
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// The trusted comment stays empty in every refusal.
SignatureVerdict refused(std::string reason) { return {false, std::move(reason), {}}; }

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view text) {
  // Trimming first keeps surrounding blanks and a final newline from adding a line. One line is
  // the key itself; two lines need the untrusted comment first.
  const auto lines = lines_of(trimmed(text));
  std::string_view encoded;
  if (lines.size() == 1) {
    encoded = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) {
    encoded = lines[1];
  } else {
    return std::nullopt;
  }
  if (!sodium_ready()) return std::nullopt;
  const auto bytes = from_base64(trimmed(encoded));
  PublicKey key;
  // A key decodes to 2 + 8 + 32 = 42 bytes starting with "Ed", so a signature line (74 bytes) is
  // rejected by its size alone.
  if (!bytes || bytes->size() != 2 + key.id.size() + key.key.size() || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::nullopt;
  }
  std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
  std::memcpy(key.key.data(), bytes->data() + 2 + key.id.size(), key.key.size());
  return key;
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  std::string text;
  char digits[3];
  // The id is stored little-endian, so the digits are printed from the last byte; {01, …, 07, AB}
  // gives "AB07060504030201". digits holds two hex digits plus the terminator.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    text += digits;
  }
  return text;
}

SignatureVerdict verify_signature(const std::filesystem::path& file, std::string_view signature, const PublicKey& key) {
  if (!sodium_ready()) return refused("the signature cannot be checked: the cryptography library did not start");
  const auto lines = lines_of(signature);
  std::optional<Bytes> sig, global;
  // Four lines are enough, so any lines after them are ignored. A wrong first or third prefix
  // leaves both optionals empty and produces the format refusal below.
  if (lines.size() >= 4 && lines[0].starts_with(kUntrustedPrefix) && lines[2].starts_with(kTrustedPrefix)) {
    sig = from_base64(trimmed(lines[1]));
    global = from_base64(trimmed(lines[3]));
  }
  // The file signature decodes to 2 + 8 + 64 = 74 bytes and the global one to 64; a cut line fails
  // here rather than in verification.
  if (!sig || !global || sig->size() != 2 + key.id.size() + kSignatureBytes || global->size() != kSignatureBytes) {
    return refused("the signature file is not in the expected format");
  }
  // "ED" signs the BLAKE2b hash and "Ed" the raw bytes. Relabelling one form as the other changes
  // the message, so verification fails.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) return refused("the signature uses an unknown algorithm");
  std::array<unsigned char, 8> id;
  std::memcpy(id.data(), sig->data() + 2, id.size());
  // The key id is compared before the archive is opened, so a signature by a different key costs
  // no file read.
  if (id != key.id) {
    return refused("the archive is signed with another key (key id " + key_id_text(id) + ", expected " +
                   key_id_text(key.id) + ")");
  }
  const unsigned char* file_signature = sig->data() + 2 + id.size();

  std::string error;
  const auto message = signed_message(file, prehashed, error);
  if (!message) return refused("the archive cannot be read (" + error + ")");
  if (crypto_sign_verify_detached(file_signature, message->data(), message->size(), key.key.data()) != 0) {
    return refused("the signature does not match the archive");
  }
  // The trusted comment is signed together with the file's signature.
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the comment text. Changing the
  // comment, or taking the global line from another signature, breaks it.
  Bytes covered(file_signature, file_signature + kSignatureBytes);
  covered.insert(covered.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key.key.data()) != 0) {
    return refused("the signature's trusted comment has been altered");
  }
  // The comment is copied because the view points into the caller's signature text.
  return {true, {}, std::string(comment)};
}

}  // namespace upgrade
