// Zip unpacking through minizip: a listing of the content into the log, then
// every entry in order. Entries that cannot be created are skipped (the old
// file stays); a read or write failure undoes the whole unpack.
#include <minizip/unzip.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include "upgrade/file_replacer.h"
#include "upgrade/unpack.h"

namespace upgrade {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRule = "----------------------------------------------------------------------------\n";
// Read size for each unzReadCurrentFile call in extract_entry. One buffer of this size is reused
// for every read of an entry, so a 20000-byte entry takes reads of 8192, 8192 and 3616 bytes, then
// a final read that returns 0.
constexpr std::size_t kBlock = 8192;

// Pairs minizip's metadata for the current entry with its name. Both are filled together by
// current_entry, and name is left empty when that lookup fails.
struct Entry {
  unz_file_info64 info{};
  std::string name;
};

// Reads the entry the zip cursor points at without moving the cursor. The vector starts zeroed and
// minizip is offered one byte less than its size, so the last byte stays zero and the name always
// ends there, even when truncated. Extra field and comment are not fetched, and minizip's code is
// returned so callers can log it.
int current_entry(unzFile zip, Entry& e) {
  std::vector<char> name(65536);
  const int r = unzGetCurrentFileInfo64(zip, &e.info, name.data(), name.size() - 1, nullptr, 0, nullptr, 0);
  e.name = r == UNZ_OK ? std::string(name.data()) : std::string();
  return r;
}

// Returns six-character labels for the listing column. For deflate, bits 1 and 2 of the general
// purpose flag hold the compression option. (flag & 0x6) / 2 gives 0 for normal, 1 for maximum and
// 2 or 3 for the fast variants. For example, flag 0x4 gives 2 and so "Defl:F".
const char* method_text(const unz_file_info64& info) {
  if (info.compression_method == 0) return "Stored";
  if (info.compression_method == Z_DEFLATED) {
    const auto level = (info.flag & 0x6) / 2;
    if (level == 0) return "Defl:N";
    if (level == 1) return "Defl:X";
    return "Defl:F";
  }
  if (info.compression_method == 12) return "BZip2 ";
  return "Unkn. ";
}

// Writes a table of every entry to the log before extraction. It leaves the cursor on the last
// listed entry, so the caller must rewind. Failures here only end the listing early: they are
// logged and the unpack still goes on.
void list_content(unzFile zip, UpgradeLog& log) {
  log.log("  Length  Method     Size Ratio   Date    Time   CRC-32     Name\n");
  log.log("  ------  ------     ---- -----   ----    ----   ------     ----\n");
  unz_global_info64 global{};
  int r = unzGetGlobalInfo64(zip, &global);
  if (r != UNZ_OK) {
    log.log("error %d in unzGetGlobalInfo \n", r);
  } else {
    // Walks by entry count instead of waiting for UNZ_END_OF_LIST_OF_FILE. The advance is skipped
    // after the last entry, so a three-entry archive makes two unzGoToNextFile calls.
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
      Entry e;
      if ((r = current_entry(zip, e)) != UNZ_OK) {
        log.log("Error %d in unzGetCurrentFileInfo\n", r);
        break;
      }
      const auto& info = e.info;
      // Gives the compressed size as an integer percentage of the uncompressed size, so 300 of
      // 1000 bytes gives 30. Empty files and directory entries report 0 instead of dividing by
      // zero.
      const unsigned long ratio =
          info.uncompressed_size > 0 ? static_cast<unsigned long>(info.compressed_size * 100 / info.uncompressed_size)
                                     : 0;
      // Each row after the first is preceded by a form feed.
      log.log(i == 0 ? "\n" : "\f\n");
      log.log("%7llu", static_cast<unsigned long long>(info.uncompressed_size));
      // The '*' after the method marks an encrypted entry, which is bit 0 of the flag.
      log.log("  %6s%c", method_text(info), (info.flag & 1) ? '*' : ' ');
      log.log("%7llu", static_cast<unsigned long long>(info.compressed_size));
      // The date prints as month-day-year with the year cut to two digits. tm_mon counts from 0,
      // hence the +1.
      log.log(" %3lu%%  %2.2lu-%2.2lu-%2.2lu  %2.2lu:%2.2lu  %8.8lx   %s", ratio,
              static_cast<unsigned long>(info.tmu_date.tm_mon + 1), static_cast<unsigned long>(info.tmu_date.tm_mday),
              static_cast<unsigned long>(info.tmu_date.tm_year % 100),
              static_cast<unsigned long>(info.tmu_date.tm_hour), static_cast<unsigned long>(info.tmu_date.tm_min),
              static_cast<unsigned long>(info.crc), e.name.c_str());
      if (i + 1 < global.number_entry && (r = unzGoToNextFile(zip)) != UNZ_OK) {
        log.log("Error %d in unzGoToNextFile\n", r);
        break;
      }
    }
  }
  log.log("\r");
  log.log("Listing content done.\n");
}

// The entry's time (local time, as zip stores it) and, for archives made on
// Unix, its permissions; a DOS read-only flag otherwise.
void apply_stored(const fs::path& rel, const unz_file_info64& info, FileReplacer& files) {
  // FileReplacer works on paths relative to its root, but the filesystem calls below need the full
  // path.
  const fs::path path = files.root() / rel;
  std::tm tm{};
  tm.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
  tm.tm_min = static_cast<int>(info.tmu_date.tm_min);
  tm.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
  tm.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
  tm.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
  // tmu_date holds the full four-digit year while std::tm counts years from 1900. tm_isdst of -1
  // lets mktime decide daylight saving for that local time.
  tm.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
  tm.tm_isdst = -1;
  std::error_code ec;
  // mktime reads the fields as local time and returns -1 when it cannot convert them; in that case
  // the file keeps the time it was written with. The error_code overloads keep a failed time or
  // permission change from throwing, so the entry still counts as extracted.
  const std::time_t t = std::mktime(&tm);
  if (t != static_cast<std::time_t>(-1)) {
    // Goes through system_clock because file_time_type's clock is converted to and from it with
    // from_sys.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(t)), ec);
  }
  // For archives made on Unix, the upper 16 bits of the external attributes hold the st_mode. Only
  // the nine permission bits are kept, so a regular file stored with 0755 yields 0755.
  const auto mode = static_cast<unsigned>((info.external_fa >> 16) & 0777);
  // The upper byte of the "version made by" field is the host system, and 3 means Unix. Any other
  // host, or a zero mode, passes nullopt to set_mode.
  files.set_mode(rel, (info.version >> 8) == 3 && mode != 0 ? std::optional<unsigned>(mode) : std::nullopt);
  // Archives from other hosts carry DOS attributes in the low byte. Bit 0 is read-only and is
  // mapped to removing every write bit.
  if ((info.version >> 8) != 3 && (info.external_fa & 1)) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
  }
}

// Extracts the current entry; returns UNZ_OK or the error that ends the unpack.
int extract_entry(unzFile zip, const Entry& e, FileReplacer& files, UnpackContext& ctx) {
  const std::string& name = e.name;
  std::string why;
  // relative_path returns nothing for names it rejects and puts the reason in why. Such entries
  // are logged and skipped without failing the unpack.
  const auto rel = FileReplacer::relative_path(name, &why);
  // A name ending in either kind of slash is a directory entry. It is logged before the path
  // check, so refused directories appear in the log as well.
  const bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
  if (is_dir) ctx.log.log("creating directory: %s\n", name.c_str());
  if (!rel) {
    ctx.log.log("refused %s: %s\n", name.c_str(), why.c_str());
    return UNZ_OK;
  }
  int err = 0;
  if (is_dir) {
    // A directory entry only needs its folders. A refusal is logged, and every outcome lets the
    // unpack continue.
    if (files.make_folders(*rel, true, &err) == FileReplacer::Folders::refused) {
      ctx.log.log("refused %s: a link on its way leads outside the installation\n", name.c_str());
    }
    return UNZ_OK;
  }

  // The entry is opened before its folders or old file are touched, so an entry minizip cannot
  // open ends the unpack with nothing of it changed. A null password means no decryption.
  int r = unzOpenCurrentFilePassword(zip, nullptr);
  if (r != UNZ_OK) {
    ctx.log.log("Error %d in unzOpenCurrentFilePassword\n", r);
    return r;
  }
  // A refusal skips only this entry. A failure is only logged, and creating the file is still
  // attempted.
  const auto folders = files.make_folders(*rel, false, &err);
  if (folders == FileReplacer::Folders::refused) {
    ctx.log.log("refused %s: a link on its way leads outside the installation\n", name.c_str());
    unzCloseCurrentFile(zip);
    return UNZ_OK;
  }
  if (folders == FileReplacer::Folders::failed) {
    ctx.log.log("couldn't create directory %s\n", rel->parent_path().c_str());
  }
  // The old file is moved aside before the new one is created. When creation fails, put_back
  // restores it, so a skipped entry keeps its old file.
  files.move_aside(*rel, &err);
  std::FILE* out = files.create_file(*rel, &err);
  if (!out) {
    files.put_back(*rel);
    ctx.log.log("Error opening %s\n", name.c_str());
    unzCloseCurrentFile(zip);
    return UNZ_OK;
  }
  ctx.log.log(" extracting: %s\n", name.c_str());
  // The report callback may cancel. The open output and entry are closed and kUnpackCancelled is
  // returned, which makes unpack_zip roll back.
  if (!ctx.report(kReportName, name, 0)) {
    std::fclose(out);
    unzCloseCurrentFile(zip);
    return kUnpackCancelled;
  }
  std::vector<char> buffer(kBlock);
  int result = UNZ_OK;
  // Reads until minizip returns 0 for the end of the entry or a negative error. A short fwrite
  // count counts as a write failure. Either error becomes the result, ends the unpack and leads to
  // rollback.
  for (;;) {
    const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      ctx.log.log("Error %d in unzReadCurrentFile\n", n);
      result = n;
      break;
    }
    if (n == 0) break;
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) {
      ctx.log.log("Error in writing extracted file\n");
      result = UNZ_ERRNO;
      break;
    }
  }
  // fclose can report buffered data that failed to reach the disk. That counts as a write error
  // only if no earlier error is already kept.
  if (std::fclose(out) != 0 && result == UNZ_OK) {
    ctx.log.log("Error in writing extracted file\n");
    result = UNZ_ERRNO;
  }
  // Time and permissions are set only on a completely written file, and only after fclose, so
  // flushing cannot change the time again.
  if (result == UNZ_OK) apply_stored(*rel, e.info, files);
  // Closing an entry that was read to the end also checks its CRC, so a corrupted entry fails
  // here. The first error found is the one returned.
  r = unzCloseCurrentFile(zip);
  if (r != UNZ_OK) {
    ctx.log.log("Error %d in unzCloseCurrentFile\n", r);
    if (result == UNZ_OK) result = r;
  }
  return result;
}

}  // namespace

// Returns 0 on success, 2 when the archive cannot be opened, kUnpackCancelled when a report is
// declined, or the minizip or extract error otherwise. Every file change goes through one
// FileReplacer. It is committed only when all entries succeeded and is rolled back otherwise.
int unpack_zip(const std::string& archive, UnpackContext& ctx) {
  ctx.log.log("%s", kRule);
  // The root path is cut to 255 characters for this log line.
  ctx.log.log("Working directory: %s\n", ctx.root.string().substr(0, 255).c_str());
  unzFile zip = unzOpen64(archive.c_str());
  if (!zip) {
    ctx.log.log("Cannot open %s for unpack.\n", archive.c_str());
    ctx.log.log("Unpacking archive %s returned error code %d\n", archive.c_str(), 2);
    return 2;
  }
  ctx.log.log("Opened file %s .\n", archive.c_str());
  // A false return from report means cancel. Nothing has been written yet, so only the archive
  // needs closing.
  if (!ctx.report(kReportStart, "", 0)) {
    unzClose(zip);
    return kUnpackCancelled;
  }
  ctx.log.log("Checking file content:\n");
  list_content(zip, ctx.log);
  ctx.log.log("Unpacking from file %s:\n", archive.c_str());
  // A cancel here still passes through the rollback at the end, which then has nothing to undo.
  int result = ctx.report(kReportName, "...", 0) ? UNZ_OK : kUnpackCancelled;

  FileReplacer files(ctx.root);
  unz_global_info64 global{};
  // number_entry is used only for progress. With the zero-initialised struct, a count of 0 turns
  // progress reports off.
  unzGetGlobalInfo64(zip, &global);
  // Rewinds after list_content moved the cursor. This is skipped when the unpack is already
  // cancelled.
  int r = result == UNZ_OK ? unzGoToFirstFile(zip) : UNZ_OK;
  if (r != UNZ_OK) result = r;
  // Runs while every step succeeds. The normal exit is UNZ_END_OF_LIST_OF_FILE after the last
  // entry, which leaves result at UNZ_OK.
  for (ZPOS64_T i = 0; result == UNZ_OK; ++i) {
    Entry e;
    r = current_entry(zip, e);
    if (r != UNZ_OK) {
      ctx.log.log("Error %d in unzGetCurrentFileInfo\n", r);
      result = r;
      break;
    }
    // Progress is (i + 1) * kProgressScale / count, sent as text before the entry is extracted.
    // For the second of four entries it is 2 * kProgressScale / 4.
    if (global.number_entry > 0 &&
        !ctx.report(kReportProgress, std::to_string((i + 1) * kProgressScale / global.number_entry), 0)) {
      result = kUnpackCancelled;
      break;
    }
    result = extract_entry(zip, e, files, ctx);
    if (result != UNZ_OK) break;
    r = unzGoToNextFile(zip);
    if (r == UNZ_END_OF_LIST_OF_FILE) break;
    if (r != UNZ_OK) {
      ctx.log.log("Error %d in unzGoToNextFile\n", r);
      result = r;
    }
  }
  // The archive is closed before the file changes are committed or rolled back.
  unzClose(zip);
  if (result == UNZ_OK) {
    files.commit();
    ctx.log.log("Unpacking archive %s was successful.\n", archive.c_str());
    return 0;
  }
  // Errors and cancels both undo every replaced file; only the log message differs.
  files.rollback();
  if (result != kUnpackCancelled) {
    ctx.log.log("Unpacking archive %s returned error code %d\n", archive.c_str(), result);
  } else {
    ctx.log.log("Cancelled: the files written so far were removed and the old ones put back.\n");
  }
  return result;
}

}  // namespace upgrade
