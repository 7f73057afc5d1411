// Log line rules: a text ending in a line feed becomes one stamped line (or,
// ending in form feed + line feed, the start of the next stamped line); a lone
// carriage return ends the line; anything else is written as it is.
#include "upgrade/upgrade_log.h"

#include <cstdarg>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>

namespace upgrade {

namespace fs = std::filesystem;

UpgradeLog::UpgradeLog(fs::path file, fs::path old_file, StampFn stamp)
    : file_(std::move(file)), old_file_(std::move(old_file)), stamp_(std::move(stamp)) {}

void UpgradeLog::log(const char* format, ...) {
  char buffer[kMaxText];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  write_text(std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1)));
}

void UpgradeLog::write_text(std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\f') {
      append("\r\n" + stamp_() + ": ");
    } else if (!text.empty()) {
      append(stamp_() + ": " + std::string(text) + "\r\n");
    } else {
      append(stamp_() + ": ");
    }
  } else if (text == "\r") {
    append("\r\n");
  } else {
    append(std::string(text));
  }
}

void UpgradeLog::append(const std::string& bytes) {
  std::error_code ec;
  const auto size = fs::file_size(file_, ec);
  if (!ec && size >= kRollOverBytes) {
    fs::copy_file(file_, old_file_, fs::copy_options::overwrite_existing, ec);
    fs::resize_file(file_, 0, ec);
  }
  std::FILE* f = std::fopen(file_.c_str(), "ab");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string UpgradeLog::format_stamp(std::time_t utc_seconds, const std::locale& locale) {
  std::tm tm{};
  gmtime_r(&utc_seconds, &tm);
  std::ostringstream out;
  out.imbue(locale);
  out << std::put_time(&tm, "%X") << ' ' << std::put_time(&tm, "%a %b ");
  // Numbers outside the stream: a user locale would group the year's digits.
  return out.str() + std::to_string(tm.tm_mday) + ", " + std::to_string(tm.tm_year + 1900) + " VRT";
}

std::string UpgradeLog::current_stamp() {
  static const std::locale user = [] {
    try {
      return std::locale("");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return format_stamp(std::time(nullptr) - 7200, user);
}

}  // namespace upgrade
