// Archive makers and small file helpers for tests.
#include "upgrade/testing/archives.h"

#include <minizip/zip.h>

#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/process.h"

namespace upgrade::testing {

namespace fs = std::filesystem;

// Returns the exit code, or -1 when the process cannot be started or no exit status arrives within
// the wait.
int run_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& working_directory) {
  platform::SpawnOptions options;
  options.working_directory = working_directory;
  const int pid = platform::spawn_detached(program, args, options);
  if (pid <= 0) return -1;
  return platform::wait_for_exit(pid, 120000).value_or(-1);
}

bool make_7z(const fs::path& folder, const fs::path& archive, const std::vector<std::string>& switches) {
  std::vector<std::string> args = {"a", "-bd", "-y"};
  args.insert(args.end(), switches.begin(), switches.end());
  // The archive path is made absolute because the program runs inside folder, and "." adds that
  // folder's contents.
  args.push_back(fs::absolute(archive).string());
  args.push_back(".");
  return run_program("/usr/bin/7zz", args, folder) == 0;
}

bool make_zip(const fs::path& archive, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const auto& e : entries) {
    zip_fileinfo info{};
    info.tmz_date = {0, 30, 12, 15, 5, 2023};  // 2023-06-15 12:30:00
    const bool dir = !e.name.empty() && e.name.back() == '/';
    // The high 16 bits hold the Unix file type (040000 directory, 0100000 regular) combined with
    // the entry's mode; 0x10 in the low bits marks a directory.
    info.external_fa = (static_cast<uLong>((dir ? 040000u : 0100000u) | e.mode) << 16) | (dir ? 0x10u : 0u);
    // Without Unix modes only the low attribute bits are set: 0x10 for a directory, 0x20 for a
    // file.
    if (!e.unix_modes) info.external_fa = dir ? 0x10u : 0x20u;
    // Raw deflate (-MAX_WBITS) or stored entries; "version made by" is 20, with 3 in the high byte
    // when Unix modes are used, which is the zip host code for Unix.
    ok = ok && zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       e.deflate ? Z_DEFLATED : 0, e.deflate ? Z_DEFAULT_COMPRESSION : 0, 0,
                                       -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                       e.unix_modes ? (3 << 8) | 20 : 20, 0, 0) == ZIP_OK;
    if (ok && !e.data.empty()) {
      ok = zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK;
    }
    // The entry is closed even when opening or writing failed, because the close comes first in
    // the expression.
    ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

std::string read_file(const fs::path& path) {
  // A missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& data) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace upgrade::testing
