// 7z unpacking through libarchive, restricted to the 7z format. The entries
// are counted in a first pass (headers only) so that progress can be given
// as a share of the entries; the second pass writes them.
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

#include "upgrade/file_replacer.h"
#include "upgrade/unpack.h"

namespace upgrade {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRule = "----------------------------------------------------------------------------\n";

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// 7z stores names as UTF-16 and the decoder converts them to the thread's
// character set; a UTF-8 one for this thread alone keeps every name whatever
// the process locale is, without touching other threads.
class Utf8Names {
 public:
  Utf8Names() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)), previous_(utf8_ ? uselocale(utf8_) : nullptr) {}
  ~Utf8Names() {
    if (!utf8_) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_;
};

// A header read that succeeded, perhaps with a warning (logged) that is no error.
bool header_read(archive* a, int r, UpgradeLog& log) {
  if (r == ARCHIVE_WARN) {
    const char* msg = archive_error_string(a);
    log.log("WARNING: %s\n", msg ? msg : "");
  }
  return r == ARCHIVE_OK || r == ARCHIVE_WARN;
}

// Null only when the decoder could not be made; *opened tells whether the file opened as 7z.
ArchivePtr open_7z(const std::string& name, bool* opened) {
  ArchivePtr a(archive_read_new());
  *opened = false;
  if (!a) return a;
  archive_read_support_format_7zip(a.get());
  *opened = archive_read_open_filename(a.get(), name.c_str(), 1 << 16) == ARCHIVE_OK;
  return a;
}

// The decoder's complaint as one of the result numbers the flow knows.
int classify(archive* a) {
  const char* msg = archive_error_string(a);
  const std::string text = msg ? msg : "";
  const int err = archive_errno(a);
  auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
  if (err == ENOMEM || has("memory") || has("Memory")) return 2;
  if (has("Unrecognized archive format") || has("Not 7-Zip")) return 17;
  if (has("CRC") || has("Decompression failed") || has("decompression failed") || has("Damaged")) return 3;
  if (has("nsupported") || has("not supported")) return 4;
  if (has("Truncated")) return 6;
  return 16;
}

std::string time_text(archive_entry* e) {
  if (!archive_entry_mtime_is_set(e)) return std::string(19, ' ');
  const std::time_t t = archive_entry_mtime(e);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// D R H S A from what the decoder exposes: the type, the write permission and
// the Windows flags it passes on ("rdonly", "hidden", "system"). It does not
// pass the archive flag; every file entry is shown with it, as archivers set it.
std::string attribute_text(archive_entry* e) {
  const bool dir = archive_entry_filetype(e) == AE_IFDIR;
  const char* flags = archive_entry_fflags_text(e);
  const std::string f = flags ? flags : "";
  const bool read_only = (archive_entry_perm(e) & 0222) == 0 || f.find("rdonly") != std::string::npos;
  std::string s = ".....";
  if (dir) s[0] = 'D';
  if (read_only) s[1] = 'R';
  if (f.find("hidden") != std::string::npos) s[2] = 'H';
  if (f.find("system") != std::string::npos) s[3] = 'S';
  if (!dir) s[4] = 'A';
  return s;
}

// Stored time and permissions on a written file. Archives made on Windows
// carry no Unix mode; the decoder then gives every file rw-rw-rw-, which is
// taken as "none stored" so that a replaced program stays executable.
void apply_stored(const fs::path& rel, archive_entry* e, FileReplacer& files) {
  const fs::path path = files.root() / rel;
  std::error_code ec;
  if (archive_entry_mtime_is_set(e)) {
    const auto when = std::chrono::system_clock::from_time_t(archive_entry_mtime(e)) +
                      std::chrono::nanoseconds(archive_entry_mtime_nsec(e));
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(when), ec);
  }
  const unsigned perm = archive_entry_perm(e) & 0777;
  files.set_mode(rel, perm == 0666 ? std::nullopt : std::optional<unsigned>(perm));
}

struct Failure {
  int result = 0;
  const char* what = nullptr;  // logged as "ERROR: %s\n" when set
  int system_error = 0;
  std::string detail;  // the file and system error, or the decoder's own text
};

std::string file_detail(const fs::path& path, int error) { return path.string() + ": " + std::strerror(error); }

std::string decoder_detail(archive* a) {
  const char* msg = archive_error_string(a);
  return msg ? msg : "";
}

// Writes one file entry; the target's old file waits aside until the end.
Failure write_file(archive* a, archive_entry* e, const fs::path& rel, FileReplacer& files, UnpackContext& ctx) {
  int err = 0;
  files.move_aside(rel, &err);
  fs::path written = rel;
  std::FILE* out = files.create_file(rel, &err);
  if (!out) {
    files.put_back(rel);
    written = rel.parent_path() / (rel.stem().string() + ".new");
    files.move_aside(written, &err);
    out = files.create_file(written, &err);
  }
  if (!out) {
    ctx.log.log("\r");
    return {11, "can not open output file", err, file_detail(files.root() / written, err)};
  }
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t at = 0;
  int r;
  while ((r = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
    static const char zeros[4096] = {};
    bool written_ok = true;
    while (offset > at && written_ok) {  // a sparse gap
      const auto n = static_cast<std::size_t>(std::min<la_int64_t>(offset - at, sizeof zeros));
      written_ok = std::fwrite(zeros, 1, n, out) == n;
      at += static_cast<la_int64_t>(n);
    }
    if (!written_ok || std::fwrite(block, 1, size, out) != size) {
      const int error = errno;
      std::fclose(out);
      ctx.log.log("\r");
      return {11, "can not write output file", error, file_detail(files.root() / written, error)};
    }
    at += static_cast<la_int64_t>(size);
  }
  if (r != ARCHIVE_EOF) {
    std::fclose(out);
    return {classify(a), nullptr, 0, decoder_detail(a)};
  }
  if (std::fclose(out) != 0) {
    const int error = errno;
    ctx.log.log("\r");
    return {11, "can not close output file", error, file_detail(files.root() / written, error)};
  }
  apply_stored(written, e, files);
  return {};
}

void log_result(UnpackContext& ctx, const Failure& f, int system_error) {
  struct Row {
    int result;
    const char* logged;
    const char* reported;
  };
  static const Row rows[] = {
      {2, "can not allocate memory", "Can not allocate memory"},
      {3, "CRC error", "A checksum error occurred in the archive"},
      {4, "decoder doesn't support this archive", "Archive format unsupported"},
  };
  if (f.what) ctx.log.log("ERROR: %s\n", f.what);
  if (!f.detail.empty()) ctx.log.log("ERROR: %s\n", f.detail.c_str());
  for (const auto& row : rows) {
    if (row.result == f.result) {
      ctx.log.log("ERROR: %s\n", row.logged);
      ctx.report(kReportError, row.reported, system_error);
      return;
    }
  }
  if (f.result == 17) {
    ctx.log.log("%s\n", "Not in 7z format\n");
    ctx.report(kReportError, "Archive does not exist or is not in a desired format", system_error);
  } else {
    if (!f.what) ctx.log.log("ERROR #%d\n", f.result);
    std::string text = "An unspecified error occured, see upgrade log for details";
    if (!f.detail.empty()) text += " (" + f.detail + ")";
    ctx.report(kReportError, text, system_error);
  }
}

}  // namespace

int unpack_7z(const std::string& name, UnpackContext& ctx) {
  ctx.log.log("%s", kRule);
  ctx.log.log("Working directory: %s\n", ctx.root.string().substr(0, 255).c_str());
  ctx.log.log("Archive filename : %s\n", name.c_str());

  if (std::FILE* probe = std::fopen(name.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    ctx.log.log("ERROR: %s\n", "can not open input file");
    return 1;
  }

  const Utf8Names utf8_names;
  // First pass: the number of entries, from the headers alone. A link stored
  // in solid data behind skipped entries cannot be read that way (the decoder
  // reports a truncated body), so such an archive is counted again decoding
  // everything.
  long count = 0;
  Failure failure;
  for (const bool decode : {false, true}) {
    count = 0;
    failure = {};
    bool opened = false;
    ArchivePtr a = open_7z(name, &opened);
    if (!a) {
      failure.result = 2;
      break;
    }
    archive_entry* e = nullptr;
    int r = opened ? ARCHIVE_OK : ARCHIVE_FATAL;
    while (r == ARCHIVE_OK) {
      r = archive_read_next_header(a.get(), &e);
      if (r == ARCHIVE_WARN) r = ARCHIVE_OK;
      if (r != ARCHIVE_OK) break;
      ++count;
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      while (decode && archive_read_data_block(a.get(), &block, &size, &offset) == ARCHIVE_OK) {
      }
    }
    if (r == ARCHIVE_EOF) break;
    failure.result = classify(a.get());
    failure.detail = decoder_detail(a.get());
    if (!opened || failure.result == 17) break;
  }
  if (failure.result != 0) {
    log_result(ctx, failure, 0);
    return failure.result;
  }

  bool opened = false;
  ArchivePtr a = open_7z(name, &opened);
  if (!a || !opened) {
    failure.result = a ? classify(a.get()) : 2;
    log_result(ctx, failure, 0);
    return failure.result;
  }
  if (!ctx.report(kReportStart, "", 0)) return kUnpackCancelled;

  FileReplacer files(ctx.root);
  archive_entry* e = nullptr;
  long i = 0;
  int r;
  while (header_read(a.get(), r = archive_read_next_header(a.get(), &e), ctx.log)) {
    const char* utf8 = archive_entry_pathname_utf8(e);
    if (!utf8) {
      failure.result = 2;
      break;
    }
    std::string entry_name = utf8;
    const bool dir = archive_entry_filetype(e) == AE_IFDIR;
    if (dir && !entry_name.empty() && entry_name.back() == '/') entry_name.pop_back();

    ctx.log.log(i == 0 ? "\n" : "\f\n");
    if (!ctx.report(kReportName, entry_name, 0) ||
        !ctx.report(kReportProgress, std::to_string((i + 1) * kProgressScale / count), 0)) {
      files.rollback();
      ctx.log.log("\r");
      ctx.log.log("Cancelled: the files written so far were removed and the old ones put back.\n");
      return kUnpackCancelled;
    }
    ++i;
    const std::string size = std::to_string(archive_entry_size(e));
    ctx.log.log("%s %s %10s  ", time_text(e).c_str(), attribute_text(e).c_str(), size.c_str());
    ctx.log.log("%s", entry_name.c_str());
    if (dir) ctx.log.log("/");

    std::string why;
    const auto rel = FileReplacer::relative_path(entry_name, &why);
    if (!rel) {
      ctx.log.log("\r");
      ctx.log.log("ERROR: refused %s: %s\n", entry_name.c_str(), why.c_str());
      continue;
    }
    int err = 0;
    const auto folders = files.make_folders(*rel, dir, &err);
    if (folders == FileReplacer::Folders::refused) {
      ctx.log.log("\r");
      ctx.log.log("ERROR: refused %s: a link on its way leads outside the installation\n", entry_name.c_str());
      continue;
    }
    if (dir) continue;

    const auto type = archive_entry_filetype(e);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink_utf8(e);
      bool refused = false;
      files.move_aside(*rel, &err);
      if (!files.create_link(*rel, target ? target : "", &refused, &err)) {
        files.put_back(*rel);
        ctx.log.log("\r");
        ctx.log.log("ERROR: refused link %s -> %s\n", entry_name.c_str(), target ? target : "");
      }
      continue;
    }
    if (type != AE_IFREG || archive_entry_hardlink(e)) {
      ctx.log.log("\r");
      ctx.log.log("ERROR: refused %s: not a plain file\n", entry_name.c_str());
      continue;
    }
    failure = write_file(a.get(), e, *rel, files, ctx);
    if (failure.result != 0) break;
  }
  if (failure.result == 0 && r != ARCHIVE_EOF && r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    failure.result = classify(a.get());
    failure.detail = decoder_detail(a.get());
  }

  if (failure.result == 0) {
    files.commit();
    ctx.log.log("\r");
    ctx.log.log("Everything is Ok\n");
    return 0;
  }
  files.rollback();
  log_result(ctx, failure, failure.system_error);
  return failure.result;
}

}  // namespace upgrade
