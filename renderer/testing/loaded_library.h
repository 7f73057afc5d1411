// A renderer library loaded by path as the host loads it (platform/module.h),
// its exports bound by name; a missing library or export throws, so a test
// stops at the first thing the library lacks.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/module.h"

namespace rwtest {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* path) {
    if (!module_.open(path)) throw std::runtime_error("cannot load " + std::string(path) + ": " + module_.error());
  }

  void* symbol(const char* name) const { return module_.symbol(name); }

  template <class F>
  F* fn(const char* name) const {
    F* p = module_.bind<F>(name);
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return p;
  }

 private:
  platform::Module module_;
};

// Binds an export to a pointer of the type its declaration in engine/rw.h has.
#define RW_BIND(lib, name) (lib).fn<decltype(::name)>(#name)

}  // namespace rwtest
