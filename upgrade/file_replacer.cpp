// The replacement journal: an ordered list of what the unpack did, undone in
// reverse. Replaced files move with a rename, so they stay intact (and a
// program still holding one open keeps reading its old bytes).
#include "upgrade/file_replacer.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <random>

namespace upgrade {

namespace fs = std::filesystem;

FileReplacer::FileReplacer(fs::path root, fs::path temp_dir) : root_(std::move(root)), temp_dir_(std::move(temp_dir)) {
  std::error_code ec;
  canonical_root_ = fs::weakly_canonical(fs::absolute(root_, ec), ec);
  root_ = canonical_root_;
  umask_ = ::umask(022);
  ::umask(umask_);
}

FileReplacer::~FileReplacer() {
  if (!done_) rollback();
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
    if (!fs::create_directory(current, ec)) {
      if (error) *error = ec.value();
      return Folders::failed;
    }
    steps_.push_back({Action::created_folder, current, {}});
  }
  return Folders::ok;
}

fs::path FileReplacer::reserve_aside_name(const fs::path& dir, int* error) {
  static std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[24];
    std::snprintf(name, sizeof name, "del%08x.tmp", static_cast<unsigned>(rd()));
    const fs::path p = dir / name;
    // The empty placeholder keeps the name ours until the rename replaces it.
    if (std::FILE* f = std::fopen(p.c_str(), "wbx")) {
      std::fclose(f);
      return p;
    }
    if (errno != EEXIST) break;
  }
  if (error) *error = errno;
  return {};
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
  // The temporary folder first; beside the file when that is another file system.
  for (const fs::path& dir : {temp_dir_, path.parent_path()}) {
    const fs::path aside = reserve_aside_name(dir, error);
    if (aside.empty()) continue;
    const auto mode = static_cast<unsigned>(st.permissions() & fs::perms::mask);
    fs::rename(path, aside, ec);
    if (!ec) {
      steps_.push_back({Action::moved_aside, path, aside, mode});
      return true;
    }
    fs::remove(aside);
    if (error) *error = ec.value();
    if (ec.value() != EXDEV) return false;
  }
  return false;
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
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) {
    if (error) *error = errno;
    return nullptr;
  }
  steps_.push_back({Action::created_file, path, {}});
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
  std::error_code ec;
  fs::create_symlink(t, path, ec);
  if (ec) {
    if (error) *error = ec.value();
    return false;
  }
  steps_.push_back({Action::created_file, path, {}});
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
  for (const auto& s : steps_) {
    std::error_code ec;
    if (s.action == Action::moved_aside) fs::remove(s.aside, ec);
  }
  steps_.clear();
  done_ = true;
}

void FileReplacer::rollback() {
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    std::error_code ec;
    switch (it->action) {
      case Action::created_file:
      case Action::created_folder:
        fs::remove(it->path, ec);  // a folder only goes when empty
        break;
      case Action::moved_aside:
        fs::rename(it->aside, it->path, ec);
        break;
    }
  }
  steps_.clear();
  done_ = true;
}

}  // namespace upgrade
