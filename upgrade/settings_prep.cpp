// Settings preparation. Every key goes through the private-profile layer, so
// the merged values land in tessel.ini exactly as the browser will read them.
#include "upgrade/settings_prep.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/text.h"

namespace upgrade {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdateFile = "tessel_upd.ini";
constexpr const char* kDefaultFile = "tessel_default.ini";
constexpr const char* kWorkFile = "tessel_tmp_ascii.ini";
constexpr const char* kSettings = "tessel.ini";

std::string read_all(const fs::path& p, bool* ok = nullptr) {
  std::ifstream in(p, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool write_all(const fs::path& p, const std::string& bytes) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool copy_bytes(const fs::path& from, const fs::path& to) {
  bool ok = false;
  const std::string bytes = read_all(from, &ok);
  return ok && write_all(to, bytes);
}

// Blanks, control characters and byte-order marks (as decoded from 8-bit or
// UTF-16 text) that lines lose at their ends.
bool is_padding(char16_t c) { return c <= 0x20 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFD; }

std::u16string_view trim_start(std::u16string_view s) {
  while (!s.empty() && is_padding(s.front())) s.remove_prefix(1);
  return s;
}

std::u16string_view trim(std::u16string_view s) {
  s = trim_start(s);
  while (!s.empty() && is_padding(s.back())) s.remove_suffix(1);
  return s;
}

// Lines as a C runtime reads them: split after each line feed, each cut at
// its first NUL (so a UTF-16 file read as 8-bit yields no keys). Bytes that
// are not UTF-8 (a Latin-1 file) are kept as they are, not replaced.
std::vector<std::u16string> lines_8bit(const std::string& bytes) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    std::string line = bytes.substr(start, end - start);
    line = line.substr(0, line.find('\0'));
    lines.push_back(platform::bytes_to_utf16(line));
    start = end;
  }
  return lines;
}

std::vector<std::u16string> lines_utf16(const std::string& bytes) {
  std::u16string text;
  std::size_t i = 0;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    i = 2;
  }
  for (; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    end = end == std::u16string::npos ? text.size() : end + 1;
    std::u16string line = text.substr(start, end - start);
    line = line.substr(0, line.find(u'\0'));
    lines.push_back(std::move(line));
    start = end;
  }
  return lines;
}

int merge_lines(const std::vector<std::u16string>& lines, const fs::path& into) {
  const std::u16string target = platform::utf8_to_utf16(into.string());
  std::u16string section;
  bool have_section = false;
  bool started = false;
  std::vector<platform::ProfileWrite> writes;
  for (const auto& raw : lines) {
    if (!started) {
      if (raw.find(u'[') == std::u16string::npos) continue;
      started = true;
    }
    const std::u16string_view line = trim_start(raw);
    if (line.empty() || line.front() == u'#' || line.front() == u'/' || line.front() == u'\\') continue;
    if (line.front() == u'[') {
      std::u16string name;
      for (char16_t c : line) {
        if (c != u'[' && c != u']') name += c;
      }
      section = std::u16string(trim(name));
      have_section = true;
      continue;
    }
    const auto eq = line.find(u'=');
    if (eq == std::u16string_view::npos || !have_section) continue;
    const std::u16string key(trim(line.substr(0, eq)));
    if (key.empty()) continue;
    std::u16string value(line.substr(eq + 1));
    while (!value.empty() && (value.back() == u'\n' || value.back() == u'\r')) value.pop_back();
    writes.push_back({section, key, std::move(value)});
  }
  // One rewrite for all keys: a file of thousands of keys must not be renamed and synced thousands of times.
  if (writes.empty() || !platform::write_private_profile_strings(target, writes)) return 0;
  return static_cast<int>(writes.size());
}

// Rewrites tessel.ini from a fresh work copy; when that yields no key line
// the copy goes back, so the settings are never lost.
void normalise(const fs::path& settings, const fs::path& work) {
  if (!copy_bytes(settings, work)) return;
  if (rewrite_settings(work, settings) == 0) copy_bytes(work, settings);
}

}  // namespace

int merge_settings(const fs::path& from, const fs::path& into) {
  bool ok = false;
  const std::string bytes = read_all(from, &ok);
  if (!ok) return 0;
  const int n = merge_lines(lines_8bit(bytes), into);
  return n > 0 ? n : merge_lines(lines_utf16(bytes), into);
}

int rewrite_settings(const fs::path& work, const fs::path& into) {
  bool ok = false;
  const std::string bytes = read_all(work, &ok);
  if (!ok) return 0;
  std::u16string out = u"\uFEFF";
  int keys = 0;
  for (const auto& raw : lines_utf16(bytes)) {
    const auto line = trim(raw);
    if (line.empty()) continue;
    if (line.front() == u'[') {
      if (keys > 0) out += u"\r\n";
    } else {
      ++keys;
    }
    out += line;
    out += u"\r\n";
  }
  std::string encoded;
  encoded.reserve(out.size() * 2);
  for (char16_t c : out) {
    encoded += static_cast<char>(c & 0xFF);
    encoded += static_cast<char>(c >> 8);
  }
  if (!write_all(into, encoded)) return 0;
  if (keys > 0) {
    std::error_code ec;
    fs::remove(work, ec);
  }
  return keys;
}

bool prepare_settings(const fs::path& folder) {
  const fs::path settings = folder / kSettings;
  const fs::path work = folder / kWorkFile;
  std::error_code ec;
  if (!fs::is_regular_file(settings, ec)) return false;

  const std::string head = read_all(settings).substr(0, 2);
  if (head != "\xFF\xFE" && copy_bytes(settings, work)) {
    if (write_all(settings, "\xFF\xFE") && merge_settings(work, settings) > 0) {
      fs::remove(work, ec);
      normalise(settings, work);
    } else {
      // Nothing could be carried over: keep the file as it was rather than lose it.
      copy_bytes(work, settings);
      fs::remove(work, ec);
    }
  }

  const std::u16string wsettings = platform::utf8_to_utf16(settings.string());
  if (platform::get_private_profile_int(u"special", u"force_default_ini", 0, wsettings.c_str()) == 1) {
    if (fs::exists(folder / kDefaultFile, ec)) {
      merge_settings(folder / kDefaultFile, settings);
      normalise(settings, work);
    }
  } else if (fs::exists(folder / kUpdateFile, ec)) {
    merge_settings(folder / kUpdateFile, settings);
    fs::remove(folder / kUpdateFile, ec);
  }
  return true;
}

}  // namespace upgrade
