// Run-time loading of libVLC through the module layer, and the folder checks.
#include "platform/vlc.h"

#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace platform {

// Built once from the required-function list by stringizing each entry, so it follows the same
// order as the binding in load().
const std::vector<const char*>& vlc_function_names() {
  static const std::vector<const char*> names = {
#define PLATFORM_VLC_NAME(name) #name,
      PLATFORM_VLC_FUNCTIONS(PLATFORM_VLC_NAME)
#undef PLATFORM_VLC_NAME
  };
  return names;
}

bool vlc_folder_usable(const std::string& folder) {
  if (folder.empty()) return false;
  std::ifstream in(folder + "/" + kVlcLibraryName, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
  // True only for a 64-bit little-endian x86-64 shared object or executable; a missing or too
  // short file fails the read.
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_machine == EM_X86_64 &&
         (header.e_type == ET_DYN || header.e_type == ET_EXEC);
}

void vlc_use_plugin_folder(const std::string& folder) {
  if (folder.empty()) return;
  const std::string plugins = folder + "/plugins";
  const char* old = std::getenv("VLC_PLUGIN_PATH");
  const std::string current = old ? old : "";
  // Entries are compared one colon-separated piece at a time, so a repeat call adds nothing; start
  // <= size also tests an empty last piece.
  for (std::size_t start = 0; start <= current.size();) {
    std::size_t end = current.find(':', start);
    if (end == std::string::npos) end = current.size();
    if (current.compare(start, end - start, plugins) == 0) return;
    start = end + 1;
  }
  // For folder "/opt/v" with "/x" already set, the result is "/opt/v/plugins:/x".
  const std::string value = current.empty() ? plugins : plugins + ":" + current;
  setenv("VLC_PLUGIN_PATH", value.c_str(), 1);
}

VlcLibrary::~VlcLibrary() { unload(); }

bool VlcLibrary::load(const std::string& path, std::string* why) {
  unload();
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    // A private libvlc.so.5 names its core by soname only; one already
    // loaded from the same folder satisfies that.
    core_.open(path.substr(0, slash + 1) + "libvlccore.so.9", {.global = true, .keep_mapped = true});
  }
  // Opened with local binding; keep_mapped leaves it mapped after close. On failure unload() drops
  // the core as well.
  if (!library_.open(path, {.global = false, .keep_mapped = true})) {
    if (why) *why = library_.error();
    unload();
    return false;
  }
  path_ = path;
// The first missing required name sets "missing <name>" and unloads, so no half-bound table
// remains.
#define PLATFORM_VLC_BIND(name)                     \
  if (!library_.bind_to(functions_.name, #name)) {  \
    if (why) *why = "missing " #name;               \
    unload();                                       \
    return false;                                   \
  }
  PLATFORM_VLC_FUNCTIONS(PLATFORM_VLC_BIND)
#undef PLATFORM_VLC_BIND
#define PLATFORM_VLC_BIND_OPTIONAL(name) library_.bind_to(functions_.name, #name);
  PLATFORM_VLC_OPTIONAL_FUNCTIONS(PLATFORM_VLC_BIND_OPTIONAL)
#undef PLATFORM_VLC_BIND_OPTIONAL
  return true;
}

// Pointers are cleared before the library goes, and the library closes before the core it names.
void VlcLibrary::unload() {
  functions_ = VlcFunctions{};
  path_.clear();
  library_.close();
  core_.close();
}

}  // namespace platform
