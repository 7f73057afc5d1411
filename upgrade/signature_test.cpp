// Signature checks against keys and signature files made here with libsodium:
// good ones in both forms, and each way a signature can be wrong.
#include "upgrade/signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <sstream>
#include <vector>

#include "testing/temp_folder.h"
#include "upgrade/testing/archives.h"
#include "upgrade/testing/signing.h"

namespace {

namespace fs = std::filesystem;
using namespace upgrade::testing;

// getline splits on LF only, so lines keep any CR, and a final LF adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Appends end after every line, so the result always ends with it.
std::string joined(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string text;
  for (const auto& l : lines) text += l + end;
  return text;
}

// The signature file with its second line's algorithm bytes replaced.
std::string with_algorithm(const std::string& signature, const char* algorithm) {
  auto lines = lines_of(signature);
  // The buffer is sized to the text, which is more than the decoded length; any decoding error is
  // ignored here.
  std::vector<unsigned char> bytes(lines[1].size());
  std::size_t length = 0;
  sodium_base642bin(bytes.data(), bytes.size(), lines[1].data(), lines[1].size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  bytes[0] = static_cast<unsigned char>(algorithm[0]);
  bytes[1] = static_cast<unsigned char>(algorithm[1]);
  // ENCODED_LEN counts the terminating zero, so assigning c_str() below drops it from the line.
  std::string encoded(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), bytes.data(), length, sodium_base64_VARIANT_ORIGINAL);
  lines[1] = encoded.c_str();
  return joined(lines);
}

std::string with_line(const std::string& signature, std::size_t index, const std::string& line) {
  auto lines = lines_of(signature);
  lines[index] = line;
  return joined(lines);
}

class Signature : public ::testing::Test {
 protected:
  Signature() {
    // The fixed seed makes the 300000 archive bytes the same on every run.
    std::mt19937 gen(7);
    data_.resize(300000);
    for (auto& c : data_) c = static_cast<char>(gen());
    write_file(archive_, data_);
  }
  // This dereferences the result without checking, so it relies on public_key_text producing a key
  // that parses.
  upgrade::PublicKey configured() const { return *upgrade::parse_public_key(public_key_text(key_)); }

  const ::testing::TempFolder folder_{"signature_test"};
  const fs::path archive_ = folder_.path() / "upgrade.rtp";
  std::string data_;
  const SigningKey key_ = make_signing_key();
  const SigningKey other_ = make_signing_key();
};

TEST_F(Signature, OnlyAValidSignatureByTheConfiguredKeyPasses) {
  // This key passes the id check but fails the signature check, which gives the mismatch text
  // rather than the other-key text.
  SigningKey same_id = other_;  // another key that claims the configured key's id
  same_id.id = key_.id;
  const std::string good = sign(key_, data_);
  const std::string mismatch = "the signature does not match the archive";
  const std::string format = "the signature file is not in the expected format";
  struct Case {
    const char* what;
    std::string signature;
    std::string reason;  // empty: valid
  } const cases[] = {
      {"prehashed", good, ""},
      {"legacy", sign(key_, data_, false), ""},
      {"lines ended by CR LF", joined(lines_of(good), "\r\n"), ""},
      {"another key", sign(other_, data_),
       "the archive is signed with another key (key id " + upgrade::key_id_text(other_.id) + ", expected " +
           upgrade::key_id_text(key_.id) + ")"},
      {"another key under the configured key id", sign(same_id, data_), mismatch},
      {"another file", sign(key_, data_ + "x"), mismatch},
      {"another file, legacy", sign(key_, data_.substr(1), false), mismatch},
      {"a prehashed signature passed off as legacy", with_algorithm(good, "Ed"), mismatch},
      {"a legacy signature passed off as prehashed", with_algorithm(sign(key_, data_, false), "ED"), mismatch},
      {"unknown algorithm", with_algorithm(good, "Ex"), "the signature uses an unknown algorithm"},
      {"altered trusted comment", with_line(good, 2, "trusted comment: timestamp:1765000000\tfile:other.7z"),
       "the signature's trusted comment has been altered"},
      {"trusted comment signed by another key", with_line(good, 3, lines_of(sign(other_, data_))[3]),
       "the signature's trusted comment has been altered"},
      {"no global signature", good.substr(0, good.rfind('\n', good.size() - 2) + 1), format},
      {"cut signature line", with_line(good, 1, lines_of(good)[1].substr(0, 96)), format},
      {"empty", "", format},
      {"an HTML page", "<html><body>not here</body></html>\n", format},
  };
  // The configured key is parsed once; the CR LF case shows that lines_of in the verifier strips
  // the CR.
  const auto key = configured();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto verdict = upgrade::verify_signature(archive_, c.signature, key);
    EXPECT_EQ(verdict.valid, c.reason.empty());
    EXPECT_EQ(verdict.reason, c.reason);
    if (verdict.valid) {
      // A valid verdict must return exactly the comment written by the signing helper.
      EXPECT_EQ(verdict.trusted_comment, "timestamp:1765000000\tfile:upgrade.7z");
    }
  }
}

TEST_F(Signature, AnArchiveThatCannotBeReadIsRefusedWithTheSystemError) {
  // The signature is well formed, so the check gets as far as opening the file.
  const auto verdict = upgrade::verify_signature(folder_.path() / "missing.rtp", sign(key_, data_), configured());
  EXPECT_FALSE(verdict.valid);
  // The reason carries strerror's text for ENOENT.
  EXPECT_EQ(verdict.reason, "the archive cannot be read (No such file or directory)");
}

TEST(PublicKey, ReadsTheKeyLineOrTheWholeKeyFile) {
  const SigningKey key = make_signing_key();
  const std::string line = public_key_text(key);
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  } const cases[] = {
      {"the key line", line, true},
      {"with blanks around it", "  " + line + "\n", true},
      {"the key file", "untrusted comment: minisign public key\n" + line + "\n", true},
      {"two key lines", line + "\n" + line, false},
      {"cut short", line.substr(0, line.size() - 8), false},
      {"a signature line", lines_of(sign(key, "x"))[1], false},
      {"not base64", "RW!!not a key!!", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = upgrade::parse_public_key(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (parsed) {
      EXPECT_EQ(parsed->id, key.id);
      EXPECT_EQ(parsed->key, key.public_key);
    }
  }
  // The stored order is reversed for display.
  EXPECT_EQ(upgrade::key_id_text({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAB}), "AB07060504030201");
}

}  // namespace
