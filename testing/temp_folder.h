// For tests: a fresh, empty folder of their own under $TMPDIR (or /tmp),
// removed with everything in it when the fixture goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testing {

class TempFolder {
 public:
  // The folder's name starts with `prefix`; the rest makes it unique.
  explicit TempFolder(std::string_view prefix = "test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string file(std::string_view name) const { return (path_ / name).string(); }
  std::string operator/(std::string_view name) const { return file(name); }

 private:
  std::filesystem::path path_;
};

}  // namespace testing
