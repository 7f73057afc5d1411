// Module paths through dladdr; relative paths are made absolute so that a
// later change of the current folder cannot move the settings file.
#include "platform/framix_module.h"

#include <dlfcn.h>

#include <filesystem>

namespace platform {

std::string module_path_of(const void* address) {
  Dl_info info{};
  if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : absolute.string();
}

}  // namespace platform
