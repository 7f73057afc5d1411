// The disk cache of streamed media under "cache/vlc/": a location's cache
// file is named after the MD5 digest of the location and keeps its extension;
// a file counts while it is young enough and at least 1024 bytes long.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vidara {

inline constexpr std::int32_t kDefaultCacheMaxAge = 604800;  // seven days, in seconds
inline constexpr std::uintmax_t kMinCacheFileBytes = 1024;

// The cache bookkeeping of one playback.
struct CacheRecord {
  std::string url;        // the requested location
  std::string path;       // absolute path of the cache file
  std::string fileUrl;    // "file://" URL of `path`
  std::string drive;      // parts of the location
  std::string directory;
  std::string name;
  std::string extension;  // with its dot; decides whether the media is cached
  std::int32_t maxAge = kDefaultCacheMaxAge;

  void clear() {
    const std::int32_t age = maxAge;
    *this = CacheRecord{};
    maxAge = age;
  }
};

// 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view bytes);

// "file://" followed by the absolute path, with every byte outside the
// unreserved characters and "/" percent-encoded.
std::string fileUrlFor(const std::string& absolutePath);

// True for locations that name a local file: "file:" URLs and absolute paths.
bool isLocalLocation(std::string_view location);

// The extensions whose streams are recorded into the cache (".wav", ".mp3",
// ".wma", ".mid"; compared on their first four characters, any case).
bool isCachedAudioExtension(std::string_view extension);

// The extension of a location (from the last "." after the last "/" or "\"), or empty.
std::string locationExtension(std::string_view location);

// Makes "cache" and "cache/vlc" under the current folder; errors are ignored.
void makeCacheFolders();

// Looks `location` up. For a stream, the record is filled afresh (keeping
// maxAge) and the answer is whether its cache file is valid. For a "file:"
// URL the record is kept, and the answer is true only for the record's own
// cache file. A file older than maxAge is deleted.
bool cacheLookup(CacheRecord& record, std::string_view location);

// The file exists, is no folder, is not older than maxAge seconds (an older
// one is deleted) and holds at least 1024 bytes.
bool cacheFileValid(const std::string& path, std::int32_t maxAge);

}  // namespace vidara
