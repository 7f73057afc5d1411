// Private-profile files: each call reads the whole file, works on its lines
// and, when something changed, writes the file anew beside the old one and
// renames it into place, so a crash never leaves half a settings file.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Encoding is chosen from the byte-order mark in parse_document. eight_bit covers files with or
// without a UTF-8 mark, and every line written back uses the file's own encoding.
enum class Encoding { eight_bit, utf16le, utf16be };

// A Line keeps its original bytes beside the decoded text, so untouched lines serialise back byte
// for byte. Only lines that apply_write builds or edits get new bytes.
struct Line {
  std::string body;        // the line's bytes without its terminator
  std::string terminator;  // its bytes of CR LF, LF or CR; empty on a last line without one
  std::u16string text;     // body decoded
};

// bom holds exactly the mark bytes that were skipped (none, two or three), and serialise writes
// them back first.
struct Document {
  Encoding encoding = Encoding::eight_bit;
  std::string bom;
  std::vector<Line> lines;
};

enum class Kind { blank, section, key };

// For a section, name is the text between the brackets. For a key, name and value are split at the
// first '='. A line without '=' is a key whose whole trimmed text is the name, with an empty
// value.
struct Parsed {
  Kind kind = Kind::blank;
  std::u16string name;
  std::u16string value;
};

// Windows serialises all profile access in a process; so do we.
std::mutex g_profile_mutex;

// The 0x1A unit also counts as blank, so trim strips it from either end of a line like whitespace.
bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x1A; }

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same_name(std::u16string_view a, std::u16string_view b) { return equal_nocase(a, b); }

// Examples: "  [ Main ]" gives section "Main", "[Main" with no ']' still gives "Main", and "key =
// a=b" gives key "key" with value "a=b".
Parsed parse_line(std::u16string_view text) {
  Parsed p;
  const auto t = trim(text);
  if (t.empty()) return p;
  if (t.front() == u'[') {
    p.kind = Kind::section;
    auto inner = t.substr(1);
    // rfind makes the last ']' close the name, so "[a]b]" names section "a]b"; text after that
    // bracket is dropped.
    const auto close = inner.rfind(u']');
    if (close != std::u16string_view::npos) inner = inner.substr(0, close);
    p.name = trim(inner);
    return p;
  }
  p.kind = Kind::key;
  const auto eq = t.find(u'=');
  if (eq == std::u16string_view::npos) {
    p.name = t;
  } else {
    p.name = trim(t.substr(0, eq));
    p.value = trim(t.substr(eq + 1));
  }
  return p;
}

// UTF-16 bodies are paired byte by byte in file order, so 41 00 in utf16le gives u'A'. An odd
// trailing byte is dropped by the i + 1 < size test.
std::u16string decode(const std::string& body, Encoding enc) {
  if (enc == Encoding::eight_bit) return utf8_to_utf16(body);
  std::u16string out;
  out.reserve(body.size() / 2);
  for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
    const auto a = static_cast<unsigned char>(body[i]);
    const auto b = static_cast<unsigned char>(body[i + 1]);
    out += static_cast<char16_t>(enc == Encoding::utf16le ? (a | (b << 8)) : ((a << 8) | b));
  }
  return out;
}

// encode is the inverse of decode: u'A' becomes 41 00 for utf16le and 00 41 for utf16be.
std::string encode(std::u16string_view text, Encoding enc) {
  if (enc == Encoding::eight_bit) return utf16_to_utf8(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    const char lo = static_cast<char>(c & 0xFF);
    const char hi = static_cast<char>(c >> 8);
    if (enc == Encoding::utf16le) {
      out += lo, out += hi;
    } else {
      out += hi, out += lo;
    }
  }
  return out;
}

// Line breaks are found per code unit, so in UTF-16 only a whole 0x000D or 0x000A unit splits a
// line, never a matching byte inside another character.
Document parse_document(const std::string& bytes) {
  Document doc;
  std::size_t pos = 0;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    doc.encoding = Encoding::utf16le;
    pos = 2;
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    doc.encoding = Encoding::utf16be;
    pos = 2;
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    pos = 3;
  }
  doc.bom = bytes.substr(0, pos);
  const std::size_t unit = doc.encoding == Encoding::eight_bit ? 1 : 2;
  auto unit_at = [&](std::size_t i) -> unsigned {
    const auto a = static_cast<unsigned char>(bytes[i]);
    if (unit == 1) return a;
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return doc.encoding == Encoding::utf16le ? (a | (b << 8)) : ((a << 8) | b);
  };
  std::size_t start = pos;
  std::size_t i = pos;
  while (i + unit <= bytes.size()) {
    const unsigned c = unit_at(i);
    if (c != '\r' && c != '\n') {
      i += unit;
      continue;
    }
    std::size_t end = i + unit;
    // A CR followed by LF forms one terminator, while a lone CR or LF ends a line by itself. So
    // "a\r\r\nb" gives "a" with CR, "" with CR LF, then "b".
    if (c == '\r' && end + unit <= bytes.size() && unit_at(end) == '\n') end += unit;
    Line line;
    line.body = bytes.substr(start, i - start);
    line.terminator = bytes.substr(i, end - i);
    line.text = decode(line.body, doc.encoding);
    doc.lines.push_back(std::move(line));
    start = i = end;
  }
  // Bytes after the last terminator form a final line with an empty terminator. An odd leftover
  // byte in UTF-16 also lands here, so serialise still writes it back.
  if (start < bytes.size()) {
    Line line;
    line.body = bytes.substr(start);
    line.text = decode(line.body, doc.encoding);
    doc.lines.push_back(std::move(line));
  }
  return doc;
}

// Joining the kept bytes reproduces an unchanged file exactly. write_all_changes relies on this to
// skip writing when nothing changed.
std::string serialise(const Document& doc) {
  std::string out = doc.bom;
  for (const auto& line : doc.lines) out += line.body + line.terminator;
  return out;
}

// New lines always end in CR LF, encoded in the document's encoding.
Line make_line(std::u16string_view text, Encoding enc) {
  Line line;
  line.text = text;
  line.body = encode(text, enc);
  line.terminator = encode(u"\r\n", enc);
  return line;
}

// A missing file (ENOENT) counts as an empty file, with exists left false. Any other open failure,
// or a read error, gives nullopt, so callers do not write over a file they could not read.
std::optional<std::string> read_bytes(const fs::path& path, bool& exists) {
  exists = false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return std::string();
    return std::nullopt;
  }
  exists = true;
  std::string bytes;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return bytes;
}

// Loops because write may accept only part of the data. EINTR retries, while an error or a
// zero-byte write returns false.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_bytes(const fs::path& path, const std::string& bytes) {
  fs::path target = path;
  struct stat lst {};
  // A symlinked profile is resolved first, so the rename replaces the link's target rather than
  // the link.
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    std::error_code ec;
    target = fs::weakly_canonical(path, ec);
    if (ec) return false;
  }
  // An existing file's permission bits carry over to the replacement. fchmod reapplies them after
  // open, whose mode the umask may reduce.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::random_device rd;
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Up to eight random names such as ".name.ini.1a2b3c4d" are tried in the target's own folder, so
  // rename stays within one filesystem. EEXIST means the name is taken, and another is drawn.
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", rd());
    const fs::path tmp = dir / ("." + target.filename().string() + suffix);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;  // folder not writable: fall back to writing in place
    }
    const bool ok = write_all(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // The temporary file replaces the target only after a full write, the mode change, fsync and a
    // clean close. On any failure it is unlinked and false is returned, with the target untouched.
    if (::close(fd) == 0 && ok && ::rename(tmp.c_str(), target.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
  }
  // Reached after eight name collisions or when the folder refuses new files. The target is then
  // truncated and rewritten directly, with no fsync.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool ok = write_all(fd, bytes);
  return ::close(fd) == 0 && ok;
}

// A Section spans its header and every line up to the next section header or the end of the file.
struct Section {
  std::size_t header;  // index of the section line
  std::size_t end;     // one past its last line
};

// The first header matching case-insensitively wins, so later sections with the same name are
// never read or changed.
std::optional<Section> find_section(const Document& doc, std::u16string_view name) {
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const auto p = parse_line(doc.lines[i].text);
    if (p.kind != Kind::section || !same_name(p.name, name)) continue;
    std::size_t end = i + 1;
    while (end < doc.lines.size() && parse_line(doc.lines[end].text).kind != Kind::section) ++end;
    return Section{i, end};
  }
  return std::nullopt;
}

// Only the first matching key in the section is returned, so later duplicates are never read or
// changed.
std::optional<std::size_t> find_key(const Document& doc, const Section& s, std::u16string_view key) {
  for (std::size_t i = s.header + 1; i < s.end; ++i) {
    const auto p = parse_line(doc.lines[i].text);
    if (p.kind == Kind::key && same_name(p.name, key)) return i;
  }
  return std::nullopt;
}

// Exactly one pair of matching quotes is stripped: 'x' becomes x, while "x' is kept as is. A lone
// quote survives because size must be at least 2.
std::u16string unquote(std::u16string_view v) {
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
    return std::u16string(v.substr(1, v.size() - 2));
  }
  return std::u16string(v);
}

fs::path to_path(std::u16string_view file) { return fs::path(utf16_to_utf8(file)); }

// A read failure sets ok to false and yields an empty Document, so lookups fall back to defaults.
// A missing file also yields an empty Document, but with ok true.
Document load(const fs::path& path, bool& ok) {
  bool exists = false;
  const auto bytes = read_bytes(path, exists);
  ok = bytes.has_value();
  return bytes ? parse_document(*bytes) : Document{};
}

// The names a listing query returns (sections or a section's keys), each once.
std::vector<std::u16string> list_names(const Document& doc, const char16_t* section) {
  std::vector<std::u16string> names;
  // Duplicates are compared case-insensitively, and the first spelling seen is kept.
  auto add = [&](const std::u16string& n) {
    for (const auto& have : names) {
      if (same_name(have, n)) return;
    }
    names.push_back(n);
  };
  // With a null section, every section header is listed in file order. Otherwise only the keys of
  // the first matching section are listed, leaving out keys with empty names such as "=x".
  if (!section) {
    for (const auto& line : doc.lines) {
      const auto p = parse_line(line.text);
      if (p.kind == Kind::section) add(p.name);
    }
    return names;
  }
  const auto s = find_section(doc, section);
  if (!s) return names;
  for (std::size_t i = s->header + 1; i < s->end; ++i) {
    const auto p = parse_line(doc.lines[i].text);
    if (p.kind == Kind::key && !p.name.empty()) add(p.name);
  }
  return names;
}

// Names are written NUL-separated with one extra NUL at the end. The return counts units before
// that final NUL: "a" and "bc" with size 10 give a\0bc\0\0 and return 5.
std::uint32_t copy_list(const std::vector<std::u16string>& names, char16_t* buffer, std::uint32_t size) {
  if (size == 0) return 0;
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  std::uint32_t used = 0;
  for (const auto& n : names) {
    // Each name needs its length, its own NUL and room for the final NUL, hence +2. With "abc"
    // then "defg" and size 6, "abc" leaves used at 4, "defg" fails the test, room is 0, and 4 is
    // returned with two NULs.
    if (used + n.size() + 2 > size) {
      // Truncated: as much of the name as fits, then the double terminator.
      const std::uint32_t room = size - 2 - used;
      std::copy_n(n.data(), room, buffer + used);
      buffer[size - 2] = 0;
      buffer[size - 1] = 0;
      return size - 2;
    }
    std::copy(n.begin(), n.end(), buffer + used);
    used += static_cast<std::uint32_t>(n.size());
    buffer[used++] = 0;
  }
  // With no names the buffer holds a single NUL and 0 is returned.
  buffer[used] = 0;
  return used == 0 ? 0 : used;
}

// A missing section or key, or an unreadable file, yields the default with only its trailing
// spaces removed. A found value comes back trimmed and unquoted.
std::u16string lookup(const char16_t* section, const char16_t* key, const char16_t* default_value,
                      const char16_t* file) {
  std::u16string def = default_value ? std::u16string(default_value) : std::u16string();
  while (!def.empty() && def.back() == u' ') def.pop_back();
  bool ok = false;
  const Document doc = load(to_path(file ? file : u""), ok);
  const auto s = find_section(doc, section);
  if (!s) return def;
  const auto k = find_key(doc, *s, key);
  if (!k) return def;
  return unquote(parse_line(doc.lines[*k].text).value);
}

std::u16string widen(const char* s) { return utf8_to_utf16(s ? s : ""); }

}  // namespace

// The mutex is held for the whole call. A null section or key switches to listing. Otherwise the
// value is cut to size - 1 units and NUL-terminated, so "hello" with size 4 gives "hel" and
// returns 3.
std::uint32_t get_private_profile_string(const char16_t* section, const char16_t* key,
                                         const char16_t* default_value, char16_t* buffer,
                                         std::uint32_t size, const char16_t* file) {
  std::lock_guard lock(g_profile_mutex);
  if (!buffer || size == 0) return 0;
  if (!section || !key) {
    bool ok = false;
    const Document doc = load(to_path(file ? file : u""), ok);
    return copy_list(list_names(doc, section), buffer, size);
  }
  const auto value = lookup(section, key, default_value, file);
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(value.size(), size - 1));
  std::copy_n(value.data(), n, buffer);
  buffer[n] = 0;
  return n;
}

// Takes no lock of its own; the wide overload it calls does the locking.
std::uint32_t get_private_profile_string(const char* section, const char* key, const char* default_value,
                                         char* buffer, std::uint32_t size, const char* file) {
  if (!buffer || size == 0) return 0;
  const auto wsection = widen(section);
  const auto wkey = widen(key);
  const auto wdef = widen(default_value);
  const auto wfile = widen(file);
  // The wide call fills at most 65535 units, so longer values or lists are cut there before the
  // narrow size limit applies.
  std::u16string wide(65536, u'\0');
  const auto n = get_private_profile_string(section ? wsection.c_str() : nullptr, key ? wkey.c_str() : nullptr,
                                            wdef.c_str(), wide.data(), static_cast<std::uint32_t>(wide.size()),
                                            wfile.c_str());
  // Lists hold NULs; convert piece by piece so that they survive.
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= n; ++i) {
    if (i == n || wide[i] == 0) {
      out += utf16_to_utf8(std::u16string_view(wide.data() + start, i - start));
      if (i < n) out += '\0';
      start = i + 1;
    }
  }
  // n excludes a list's final NUL, so one is appended here. Wide "a\0b" returned with n = 3
  // becomes "a\0b\0", and the return below is again 3.
  const bool list = !section || !key;
  if (list && !out.empty()) out += '\0';
  std::uint32_t copied = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), size - 1));
  std::copy_n(out.data(), copied, buffer);
  buffer[copied] = 0;
  // A list too long for the buffer ends with two NULs at size - 2 and size - 1 and returns size -
  // 2, as copy_list does.
  if (list && out.size() > size - 1 && size >= 2) {
    buffer[size - 2] = 0;
    copied = size - 2;
  } else if (list && copied > 0) {
    --copied;  // the list's final NUL is not counted
  }
  return copied;
}

// Section and key are never null here, so this form only looks up single values and never lists.
std::u16string get_private_profile_string(std::u16string_view section, std::u16string_view key,
                                          std::u16string_view default_value, std::u16string_view file) {
  std::lock_guard lock(g_profile_mutex);
  const std::u16string s(section), k(key), d(default_value), f(file);
  return lookup(s.c_str(), k.c_str(), d.c_str(), f.c_str());
}

// Converts to UTF-16 and back, so locking and matching follow the UTF-16 overload.
std::string get_private_profile_string(std::string_view section, std::string_view key,
                                       std::string_view default_value, std::string_view file) {
  return utf16_to_utf8(get_private_profile_string(utf8_to_utf16(section), utf8_to_utf16(key),
                                                  utf8_to_utf16(default_value), utf8_to_utf16(file)));
}

// A missing, empty or unreadable value gives the default. Otherwise leading blanks and one sign
// are skipped and digits are read up to the first non-digit: "-42kg" gives -42, but "abc" gives 0,
// not the default.
int get_private_profile_int(const char16_t* section, const char16_t* key, int default_value,
                            const char16_t* file) {
  if (!section || !key) return default_value;
  std::u16string value;
  {
    std::lock_guard lock(g_profile_mutex);
    value = lookup(section, key, u"", file);
  }
  if (value.empty()) return default_value;
  std::size_t i = 0;
  while (i < value.size() && is_blank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) negative = value[i++] == u'-';
  std::uint32_t n = 0;
  // Digits accumulate in unsigned 32-bit arithmetic, then the sign is applied and the result is
  // cast to int.
  for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) n = n * 10u + (value[i] - u'0');
  return static_cast<int>(negative ? 0u - n : n);
}

int get_private_profile_int(const char* section, const char* key, int default_value, const char* file) {
  // Null section or key is checked before widening, since widen turns null into an empty string; a
  // null file becomes an empty path.
  if (!section || !key) return default_value;
  return get_private_profile_int(widen(section).c_str(), widen(key).c_str(), default_value, widen(file).c_str());
}

namespace {

// One WritePrivateProfileString on a loaded document.
void apply_write(Document& doc, const char16_t* section, const char16_t* key, const char16_t* value) {
  // A null key removes the whole section. An existing key with a null value is deleted, and one
  // with a value is rewritten. A new key goes after the section's last non-blank line, and a
  // missing section is appended at the file's end. A null value for a missing key or section
  // changes nothing.
  const auto s = find_section(doc, section);
  // A line without a terminator gets CR LF before another line is placed after it; otherwise the
  // new line would join it.
  auto end_last_line = [&](std::size_t index) {
    auto& line = doc.lines[index];
    if (line.terminator.empty()) line.terminator = encode(u"\r\n", doc.encoding);
  };

  if (!key) {
    if (s) doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(s->header),
                           doc.lines.begin() + static_cast<std::ptrdiff_t>(s->end));
  } else if (s) {
    const auto k = find_key(doc, *s, key);
    if (k && !value) {
      doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(*k));
    } else if (k) {
      auto& line = doc.lines[*k];
      // The key keeps its spelling from the file. The value is stored as given, unquoted, with no
      // spaces around '=', and the line keeps its original terminator.
      const std::u16string text = parse_line(line.text).name + u"=" + value;
      line.text = text;
      line.body = encode(text, doc.encoding);
    } else if (value) {
      // For "[S]", "a=1", blank, blank, "[T]", after points at "a=1". The new key lands right
      // below it, and the blank lines stay before "[T]".
      std::size_t after = s->header;
      for (std::size_t i = s->header + 1; i < s->end; ++i) {
        if (parse_line(doc.lines[i].text).kind != Kind::blank) after = i;
      }
      end_last_line(after);
      doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(after + 1),
                       make_line(std::u16string(key) + u"=" + value, doc.encoding));
    }
  } else if (value) {
    if (!doc.lines.empty()) end_last_line(doc.lines.size() - 1);
    doc.lines.push_back(make_line(u"[" + std::u16string(section) + u"]", doc.encoding));
    doc.lines.push_back(make_line(std::u16string(key) + u"=" + value, doc.encoding));
  }
}

// Every write in the batch is applied to one in-memory copy under the mutex, then written once. A
// read failure writes nothing and returns false.
bool write_all_changes(const fs::path& path, const std::vector<ProfileWrite>& writes) {
  std::lock_guard lock(g_profile_mutex);
  bool exists = false;
  const auto bytes = read_bytes(path, exists);
  if (!bytes) return false;
  Document doc = parse_document(*bytes);
  const std::string before = serialise(doc);
  for (const auto& w : writes) {
    apply_write(doc, w.section.c_str(), w.key ? w.key->c_str() : nullptr, w.value ? w.value->c_str() : nullptr);
  }
  const std::string after = serialise(doc);
  // A file that did not exist is written even when nothing changed, so a batch that only deletes
  // creates an empty file.
  if (exists && after == before) return true;
  return write_bytes(path, after);
}

}  // namespace

bool write_private_profile_string(const char16_t* section, const char16_t* key, const char16_t* value,
                                  const char16_t* file) {
  if (!section || !file) return false;
  // An empty optional stands for a null key or value, which apply_write treats as a delete.
  ProfileWrite w{section, {}, {}};
  if (key) w.key = key;
  if (value) w.value = value;
  return write_all_changes(to_path(file), {w});
}

bool write_private_profile_strings(std::u16string_view file, const std::vector<ProfileWrite>& writes) {
  return write_all_changes(to_path(file), writes);
}

bool write_private_profile_string(const char* section, const char* key, const char* value,
                                  const char* file) {
  if (!section || !file) return false;
  const auto s = widen(section);
  const auto k = widen(key);
  const auto v = widen(value);
  // nullptr is passed through instead of the widened empty string, because for key and value an
  // empty string stores an empty value while null deletes.
  return write_private_profile_string(s.c_str(), key ? k.c_str() : nullptr, value ? v.c_str() : nullptr,
                                      widen(file).c_str());
}

}  // namespace platform
