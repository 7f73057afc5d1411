// The replacement journal: an ordered list of what the unpack did, undone in
// reverse, kept in memory and in a file beside the replaced files. Replaced
// files move with a rename, so they stay intact (and a program still holding
// one open keeps reading its old bytes).
#include "upgrade/file_replacer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace upgrade {

namespace fs = std::filesystem;

namespace {

constexpr const char* kJournal = "journal";

// Journal lines: a kind letter, a tab, the path relative to the root and, for
// a moved file, a tab and its name in the aside folder. Tabs, line breaks and
// "%" in names are escaped.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += "%25";
    else if (c == '\n') out += "%0A";
    else if (c == '\t') out += "%09";
    else out += c;
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const char hex[3] = {s[i + 1], s[i + 2], 0};
      out += static_cast<char>(std::strtol(hex, nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

FileReplacer::Recovery FileReplacer::recover(const fs::path& root) {
  const fs::path aside = root / kAsideFolder;
  std::error_code ec;
  if (!fs::exists(aside, ec)) return Recovery::none;
  struct Line {
    char kind;
    fs::path path;
    std::string aside;
  };
  std::vector<Line> lines;
  bool committed = false;
  std::ifstream in(aside / kJournal, std::ios::binary);
  for (std::string text; std::getline(in, text);) {
    if (in.eof()) break;  // a line cut short by the crash names nothing reliably
    if (text.size() < 2 || text[1] != '\t') {
      committed = committed || text == "C";
      continue;
    }
    const auto tab = text.find('\t', 2);
    lines.push_back({text[0], root / unescape(text.substr(2, tab == std::string::npos ? tab : tab - 2)),
                     tab == std::string::npos ? std::string() : unescape(text.substr(tab + 1))});
  }
  if (!committed) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (it->kind == 'F' || it->kind == 'D') {
        fs::remove(it->path, ec);  // a folder only goes when empty
      } else if (it->kind == 'M' && fs::exists(fs::symlink_status(aside / it->aside, ec))) {
        fs::rename(aside / it->aside, it->path, ec);
      }
    }
  }
  fs::remove_all(aside, ec);
  return committed ? Recovery::finished : Recovery::undone;
}

FileReplacer::FileReplacer(fs::path root) : root_(std::move(root)) {
  std::error_code ec;
  canonical_root_ = fs::weakly_canonical(fs::absolute(root_, ec), ec);
  root_ = canonical_root_;
  aside_dir_ = root_ / kAsideFolder;
  recover(root_);
  umask_ = ::umask(022);
  ::umask(umask_);
}

FileReplacer::~FileReplacer() {
  if (!done_) rollback();
  if (journal_fd_ >= 0) ::close(journal_fd_);
}

// Made before the first change; synced once, so that it exists whatever
// happens next. Later lines are written before (moves) or right after
// (creations) the change they name: a killed process leaves them behind.
bool FileReplacer::open_journal(int* error) {
  if (journal_fd_ >= 0) return true;
  std::error_code ec;
  fs::create_directory(aside_dir_, ec);
  if (ec) {
    if (error) *error = ec.value();
    return false;
  }
  journal_fd_ = ::open((aside_dir_ / kJournal).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (journal_fd_ < 0) {
    if (error) *error = errno;
    return false;
  }
  ::fsync(journal_fd_);
  const int dir = ::open(aside_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) ::fsync(dir), ::close(dir);
  return true;
}

void FileReplacer::journal(char kind, const fs::path& path, const std::string& aside) {
  if (journal_fd_ < 0) return;
  std::string line(1, kind);
  if (!path.empty()) {
    line += '\t' + escape(path.lexically_relative(root_).string());
    if (!aside.empty()) line += '\t' + escape(aside);
  }
  line += '\n';
  [[maybe_unused]] const auto n = ::write(journal_fd_, line.data(), line.size());
}

void FileReplacer::remove_aside_folder() {
  if (journal_fd_ >= 0) ::close(journal_fd_);
  journal_fd_ = -1;
  std::error_code ec;
  fs::remove_all(aside_dir_, ec);
}

std::optional<fs::path> FileReplacer::relative_path(std::string_view name, std::string* why) {
  std::string n(name);
  for (auto& c : n) {
    if (c == '\\') c = '/';
  }
  auto refuse = [&](const char* reason) -> std::optional<fs::path> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (!n.empty() && n.front() == '/') return refuse("absolute name");
  if (n.size() >= 2 && n[1] == ':' && std::isalpha(static_cast<unsigned char>(n[0]))) return refuse("drive name");
  fs::path rel;
  std::size_t start = 0;
  while (start <= n.size()) {
    std::size_t end = n.find('/', start);
    if (end == std::string::npos) end = n.size();
    const std::string part = n.substr(start, end - start);
    if (part == "..") return refuse("\"..\" in the name");
    if (rel.empty() && part == kAsideFolder) return refuse("reserved name");
    if (!part.empty() && part != ".") rel /= part;
    start = end + 1;
  }
  if (rel.empty()) return refuse("no name");
  return rel;
}

bool FileReplacer::inside_root(const fs::path& p) const {
  const std::string r = canonical_root_.string();
  const std::string s = p.string();
  return s == r || (s.size() > r.size() && s.compare(0, r.size(), r) == 0 && (r.back() == '/' || s[r.size()] == '/'));
}

FileReplacer::Folders FileReplacer::make_folders(const fs::path& rel, bool include_last, int* error) {
  fs::path current = root_;
  auto it = rel.begin();
  std::size_t count = static_cast<std::size_t>(std::distance(rel.begin(), rel.end()));
  if (!include_last) --count;
  for (std::size_t i = 0; i < count; ++i, ++it) {
    current /= *it;
    std::error_code ec;
    const auto st = fs::symlink_status(current, ec);
    if (fs::is_symlink(st)) {
      const fs::path target = fs::canonical(current, ec);
      if (ec || !inside_root(target)) return Folders::refused;
      if (!fs::is_directory(target, ec)) {
        if (error) *error = ENOTDIR;
        return Folders::failed;
      }
      continue;
    }
    if (fs::is_directory(st)) continue;
    if (fs::exists(st)) {
      if (error) *error = ENOTDIR;
      return Folders::failed;
    }
    if (!open_journal(error)) return Folders::failed;
    if (!fs::create_directory(current, ec)) {
      if (error) *error = ec.value();
      return Folders::failed;
    }
    steps_.push_back({Action::created_folder, current, {}});
    journal('D', current);
  }
  return Folders::ok;
}

bool FileReplacer::move_aside(const fs::path& rel, int* error) {
  const fs::path path = root_ / rel;
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (!fs::exists(st) && !fs::is_symlink(st)) return true;
  if (fs::is_directory(st)) {
    if (error) *error = EISDIR;
    return false;
  }
  if (!open_journal(error)) return false;
  const std::string name = std::to_string(++next_aside_);
  const fs::path aside = aside_dir_ / name;
  // Logged first: if the rename happens and the process dies, the next start puts the file back.
  journal('M', path, name);
  const auto mode = static_cast<unsigned>(st.permissions() & fs::perms::mask);
  fs::rename(path, aside, ec);
  if (ec) {
    if (error) *error = ec.value();
    return false;
  }
  steps_.push_back({Action::moved_aside, path, aside, mode});
  return true;
}

void FileReplacer::put_back(const fs::path& rel) {
  const fs::path path = root_ / rel;
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    if (it->action == Action::moved_aside && it->path == path) {
      std::error_code ec;
      fs::rename(it->aside, it->path, ec);
      if (!ec) steps_.erase(std::next(it).base());
      return;
    }
  }
}

std::FILE* FileReplacer::create_file(const fs::path& rel, int* error) {
  const fs::path path = root_ / rel;
  // Exclusive creation fails on anything already there, a link included.
  if (!open_journal(error)) return nullptr;
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) {
    if (error) *error = errno;
    return nullptr;
  }
  steps_.push_back({Action::created_file, path, {}});
  journal('F', path);
  return f;
}

bool FileReplacer::create_link(const fs::path& rel, const std::string& target, bool* refused, int* error) {
  *refused = false;
  const fs::path t(target);
  if (t.is_absolute() || target.empty() || !inside_root(resolve_target((root_ / rel).parent_path(), t))) {
    *refused = true;
    return false;
  }
  const fs::path path = root_ / rel;
  if (!open_journal(error)) return false;
  std::error_code ec;
  fs::create_symlink(t, path, ec);
  if (ec) {
    if (error) *error = ec.value();
    return false;
  }
  steps_.push_back({Action::created_file, path, {}});
  journal('F', path);
  return true;
}

// Follows target from dir as the system would, through links already on
// disk. A ".." after a part that does not exist yet cannot be resolved (a
// later entry could make that part a link), so it yields an empty path.
fs::path FileReplacer::resolve_target(const fs::path& dir, const fs::path& target) const {
  std::error_code ec;
  fs::path current = fs::canonical(dir, ec);
  if (ec) return {};
  bool missing = false;
  for (const auto& part : target) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (missing) return {};
      current = current.parent_path();
      continue;
    }
    current /= part;
    if (missing) continue;
    const auto st = fs::symlink_status(current, ec);
    if (fs::is_symlink(st)) {
      current = fs::canonical(current, ec);
      if (ec) return {};  // dangling or looping
    } else if (!fs::exists(st)) {
      missing = true;
    }
  }
  return current;
}

void FileReplacer::set_mode(const fs::path& rel, std::optional<unsigned> stored) {
  const fs::path path = root_ / rel;
  unsigned mode = 0;
  if (stored) {
    mode = *stored & 0777 & ~(umask_ | 022u);
  } else {
    auto it = std::find_if(steps_.rbegin(), steps_.rend(),
                           [&](const Step& s) { return s.action == Action::moved_aside && s.path == path; });
    if (it != steps_.rend()) {
      mode = it->mode;
    } else {
      const bool program = rel == "tessel" || rel == "upgrade";
      mode = (program ? 0755u : 0644u) & ~umask_;
    }
  }
  std::error_code ec;
  fs::permissions(path, static_cast<fs::perms>(mode), ec);
}

void FileReplacer::commit() {
  if (journal_fd_ >= 0) {
    // From here on the new installation stands: a later start only clears up.
    journal('C', {});
    ::fsync(journal_fd_);
  }
  steps_.clear();
  remove_aside_folder();
  done_ = true;
}

void FileReplacer::rollback() {
  bool kept_aside = false;
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    std::error_code ec;
    switch (it->action) {
      case Action::created_file:
      case Action::created_folder:
        fs::remove(it->path, ec);  // a folder only goes when empty
        break;
      case Action::moved_aside:
        fs::rename(it->aside, it->path, ec);
        kept_aside = kept_aside || ec;
        break;
    }
  }
  steps_.clear();
  // An old file that could not go back stays with the journal for the next start.
  if (!kept_aside) remove_aside_folder();
  done_ = true;
}

}  // namespace upgrade
