// Loads a renderer library with dlopen and binds its exports by name, as the host does.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace rwtest {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
  }
  ~LoadedLibrary() { dlclose(handle_); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  void* symbol(const char* name) const { return dlsym(handle_, name); }

  template <class F>
  F* fn(const char* name) const {
    void* p = symbol(name);
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<F*>(p);
  }

 private:
  void* handle_;
};

// Binds an export to a pointer of the type its declaration in engine/rw.h has.
#define RW_BIND(lib, name) (lib).fn<decltype(::name)>(#name)

}  // namespace rwtest
