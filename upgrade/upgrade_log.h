// The installation log "upgrade.log": 8-bit text, time-stamped lines, opened
// for each write and rolled over to "upgrade_old.log" at 512 KiB. A log that
// cannot be written never stops the installation; the line is lost.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace upgrade {

class UpgradeLog {
 public:
  static constexpr std::uintmax_t kRollOverBytes = 524288;
  static constexpr std::size_t kMaxText = 1024;

  using StampFn = std::function<std::string()>;

  explicit UpgradeLog(std::filesystem::path file = "upgrade.log", std::filesystem::path old_file = "upgrade_old.log",
                      StampFn stamp = current_stamp);

  // Formats at most kMaxText - 1 bytes, then writes them by the line rules.
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void write_text(std::string_view text);

  // The current time minus two hours as universal time: the user's time
  // format, a blank, "ddd MMM d, yyyy", a blank and "VRT".
  static std::string current_stamp();
  static std::string format_stamp(std::time_t utc_seconds, const std::locale& locale);

 private:
  void append(const std::string& bytes);

  std::filesystem::path file_;
  std::filesystem::path old_file_;
  StampFn stamp_;
};

}  // namespace upgrade
