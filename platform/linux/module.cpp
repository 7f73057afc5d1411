// Modules through dlopen, dlsym and dladdr. Module paths are made absolute so
// that a later change of the current folder cannot move a settings file.
#include "platform/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <utility>

namespace platform {

// Destruction closes the handle, so addresses obtained through symbol must not be used afterwards.
Module::~Module() { close(); }

// Moving leaves the source without a handle, so only one object ever calls dlclose for it.
Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool Module::open(const std::string& path, Flags flags) {
  close();
  // RTLD_NOW resolves every symbol at open, so unresolved dependencies fail here rather than at
  // first use.
  int mode = RTLD_NOW | (flags.global ? RTLD_GLOBAL : RTLD_LOCAL);
  if (flags.keep_mapped) mode |= RTLD_NODELETE;
  // With only_if_loaded, dlopen returns a handle only for a library that is already loaded and
  // never loads it.
  if (flags.only_if_loaded) mode |= RTLD_NOLOAD;
  handle_ = ::dlopen(path.c_str(), mode);
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = why ? why : "cannot open " + path;
    return false;
  }
  error_.clear();
  return true;
}

void Module::close() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

void* Module::symbol(const char* name) const {
  if (!handle_) {
    error_ = "no library open";
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) {
    const char* why = ::dlerror();
    error_ = why ? why : std::string("missing ") + name;
  } else {
    error_.clear();
  }
  return address;
}

std::string module_path_of(const void* address) {
  Dl_info info{};
  if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(info.dli_fname, ec);
  // If the path cannot be made absolute, the name as dladdr reported it is returned.
  return ec ? std::string(info.dli_fname) : absolute.string();
}

}  // namespace platform
