// Cache names, URLs and the validity rules of cache files.
#include "media_cache.h"

#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/text.h"

namespace vidara {
namespace {

namespace fs = std::filesystem;

// The extension as it may appear in a file name: the dot and the letters and
// digits after it, at most 16 of them. A location from outside never puts
// other characters (a query, path syntax) into the cache's file names.
std::string fileNameExtension(std::string_view extension) {
  std::string out;
  if (extension.empty() || extension[0] != '.') return out;
  out = ".";
  // The loop stops at the first character that is not a letter or digit, or once out holds 17
  // characters (the dot and 16 more), so ".mp3?x=1" gives ".mp3".
  for (std::size_t i = 1; i < extension.size() && out.size() <= 16; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(extension[i]))) break;
    out += extension[i];
  }
  // A dot with nothing usable after it, as in "." or ".?", gives an empty string rather than a
  // bare dot.
  return out.size() > 1 ? out : std::string();
}

}  // namespace

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest writes length bytes, 16 for MD5; if it fails, the result is an empty string.
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr)) return {};
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte becomes two lower-case digits, high nibble first: 0x3A gives "3a".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string fileUrlFor(const std::string& absolutePath) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolutePath) {
    // Letters, digits, "/", "-", "_", "." and "~" pass through. Every other byte, including each
    // byte of a multi-byte UTF-8 sequence, becomes %XX in upper case, so a space turns into "%20".
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool isLocalLocation(std::string_view location) {
  // The prefix test ignores case, so "FILE:" counts, while a relative path such as "a/b.mid" does
  // not.
  return platform::starts_with_nocase(location, "file:") || location.starts_with('/');
}

bool isCachedAudioExtension(std::string_view extension) {
  // Only the first four characters are compared, and there must be four of them: ".mp3x" and
  // ".MID" count, but ".mp" does not.
  const std::string_view head = extension.substr(0, 4);
  for (const char* e : {".wav", ".mp3", ".wma", ".mid"})
    if (head.size() == 4 && platform::starts_with_nocase(head, e)) return true;
  return false;
}

std::string locationExtension(std::string_view location) {
  const std::size_t separator = location.find_last_of("/\\");
  const std::size_t nameStart = separator == std::string_view::npos ? 0 : separator + 1;
  // The last dot counts only when it lies in the final path segment: "a.b/c" gives an empty string
  // and "a/c.tar.gz" gives ".gz".
  const std::size_t dot = location.rfind('.');
  if (dot == std::string_view::npos || dot < nameStart) return {};
  return std::string(location.substr(dot));
}

void makeCacheFolders() {
  std::error_code error;
  // The error-code overloads keep a failure from throwing, and an existing folder is simply left
  // as it is.
  fs::create_directory("cache", error);
  fs::create_directory("cache/vlc", error);
}

bool cacheFileValid(const std::string& path, std::int32_t maxAge) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status) || fs::is_directory(status)) return false;
  const auto written = fs::last_write_time(path, error);
  if (error) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - written);
  // Only a strictly greater age expires the file, so with maxAge 604800 a file exactly seven days
  // old is kept. The removal's own error is ignored.
  if (age.count() > maxAge) {
    fs::remove(path, error);
    return false;
  }
  const std::uintmax_t size = fs::file_size(path, error);
  // A file shorter than 1024 bytes stays on disk but is not counted as valid.
  return !error && size >= kMinCacheFileBytes;
}

bool cacheLookup(CacheRecord& record, std::string_view location) {
  if (platform::starts_with_nocase(location, "file:")) {
    // A file URL is ours only when it equals the record's own fileUrl and points into the vlc
    // cache folder. In this branch the record is left unchanged.
    const bool ours = !record.fileUrl.empty() && location == record.fileUrl &&
                      (location.find("cache/vlc/") != std::string_view::npos ||
                       location.find("cache\\vlc\\") != std::string_view::npos);
    return ours && cacheFileValid(record.path, record.maxAge);
  }
  // Every other location refills the record; clear keeps maxAge, so the caller's age limit
  // survives.
  record.clear();
  // The parts as the location's path syntax gives them; URLs have no drive.
  const std::size_t separator = location.find_last_of("/\\");
  const std::size_t nameStart = separator == std::string_view::npos ? 0 : separator + 1;
  std::size_t start = 0;
  if (location.size() >= 2 && location[1] == ':' && std::isalpha(static_cast<unsigned char>(location[0]))) {
    record.drive = std::string(location.substr(0, 2));
    start = 2;
  }
  // The directory runs from after the drive up to and including the last separator: "C:\m\a.mid"
  // gives "\m\", and a location with no separator gives an empty one.
  record.directory = std::string(location.substr(start, nameStart > start ? nameStart - start : 0));
  record.extension = locationExtension(location);
  record.name = std::string(location.substr(nameStart, location.size() - nameStart - record.extension.size()));
  record.url = std::string(location);

  std::error_code error;
  // The name comes from the digest of the whole location, so URLs that differ only in their query
  // get different files. The path is made absolute against the current folder.
  const fs::path base = fs::absolute(fs::path("cache/vlc") / md5Hex(location), error);
  if (error) return false;
  // Only the sanitised extension goes into the file name; record.extension keeps the raw text.
  record.path = base.string() + fileNameExtension(record.extension);
  record.fileUrl = fileUrlFor(record.path);
  return cacheFileValid(record.path, record.maxAge);
}

}  // namespace vidara
