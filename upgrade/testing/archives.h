// Test support: real archives for the upgrader's tests. 7z archives are made
// by the 7zz tool from a folder; zip archives by minizip from a list of
// entries (names are written as given, so tests can make hostile ones).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace upgrade::testing {

// Runs 7zz a <archive> . in folder with the extra switches; true on success.
bool make_7z(const std::filesystem::path& folder, const std::filesystem::path& archive,
             const std::vector<std::string>& switches = {});

struct ZipEntry {
  std::string name;      // ending in "/" for a folder
  std::string data;
  unsigned mode = 0644;  // stored as made on Unix
  bool deflate = true;
  bool unix_modes = true;  // false: made on Windows, attributes only
};
bool make_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

// Runs a program and waits for it; its exit code (or -1).
int run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& working_directory = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);

}  // namespace upgrade::testing
