// Writes archive entries into the installation folder without ever leaving a
// half-upgraded installation: every file an entry replaces is moved aside
// (into the hidden folder ".upgrade-aside" of the installation, so on its file
// system) and only deleted once the whole unpack has succeeded; a failed
// unpack removes what it created and puts the old files back. A journal in
// that folder lets the next start finish or undo an unpack that was killed.
// Names that would lead outside the folder are refused.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace upgrade {

class FileReplacer {
 public:
  // root: the installation folder. An interrupted unpack found there is
  // finished or undone first.
  explicit FileReplacer(std::filesystem::path root);
  ~FileReplacer();  // rolls back unless committed
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // The entry name as a path relative to the root ("\" and "/" both
  // separate), or nullopt with the reason when it is absolute, has a drive,
  // a ".." part, or no name at all.
  static std::optional<std::filesystem::path> relative_path(std::string_view name, std::string* why);

  enum class Folders { ok, refused, failed };
  // Creates the folders leading to rel (or rel itself with include_last).
  // refused: an existing link on the way leads outside the root.
  Folders make_folders(const std::filesystem::path& rel, bool include_last, int* error);

  // Moves whatever file or link is at rel aside. True when rel is now free.
  bool move_aside(const std::filesystem::path& rel, int* error);
  // Undoes the last move_aside of rel (the new file could not be created).
  void put_back(const std::filesystem::path& rel);

  // Creates rel anew for writing; never follows a link.
  std::FILE* create_file(const std::filesystem::path& rel, int* error);
  // Creates a link at rel; refused (false, *refused set) when its target,
  // resolved through what is already on disk, leads outside the root.
  bool create_link(const std::filesystem::path& rel, const std::string& target, bool* refused, int* error);

  // Gives a written file its permissions. A stored mode loses set-id bits,
  // group and world write and what the umask removes; without one the file
  // keeps the mode of the file it replaced, or gets the installation's default
  // (executable for the browser program and the upgrader).
  void set_mode(const std::filesystem::path& rel, std::optional<unsigned> stored);

  static constexpr const char* kAsideFolder = ".upgrade-aside";
  enum class Recovery { none, undone, finished };
  // Finishes (the journal says committed) or undoes an unpack that was
  // interrupted in root; none when there was none.
  static Recovery recover(const std::filesystem::path& root);

  // Deletes the files moved aside.
  void commit();
  // Removes what was created and puts the moved files back, newest first.
  void rollback();

  const std::filesystem::path& root() const { return root_; }

 private:
  enum class Action { created_file, created_folder, moved_aside };
  struct Step {
    Action action;
    std::filesystem::path path;   // absolute
    std::filesystem::path aside;  // moved_aside only
    unsigned mode = 0;            // moved_aside only: the replaced file's permissions
  };
  bool inside_root(const std::filesystem::path& p) const;
  std::filesystem::path resolve_target(const std::filesystem::path& dir, const std::filesystem::path& target) const;
  bool open_journal(int* error);
  void journal(char kind, const std::filesystem::path& path, const std::string& aside = {});
  void remove_aside_folder();

  std::filesystem::path root_;
  std::filesystem::path canonical_root_;
  std::filesystem::path aside_dir_;
  int journal_fd_ = -1;
  unsigned next_aside_ = 0;
  unsigned umask_ = 022;
  std::vector<Step> steps_;
  bool done_ = false;
};

}  // namespace upgrade
