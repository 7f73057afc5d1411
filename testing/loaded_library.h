// For tests: a library loaded by path as its host loads it, with its exports
// bound by name; names that are missing are collected, so one check after
// binding tells what a library lacks.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/module.h"

namespace testing {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path, platform::Module::Flags flags = {}) { module_.open(path, flags); }

  bool loaded() const { return module_.is_open(); }
  // Why loading failed, then the names that could not be bound.
  std::string problems() const { return module_.is_open() ? missing_ : module_.error(); }
  bool complete() const { return loaded() && missing_.empty(); }

  void* symbol(const char* name) const { return module_.symbol(name); }
  // Binds `name` into `target`, noting it when missing.
  template <typename Pointer>
  bool bind(Pointer& target, const char* name) {
    if (module_.bind_to(target, name)) return true;
    missing_ += (missing_.empty() ? "missing " : ", ") + std::string(name);
    return false;
  }

  // `name` as a function of type F, for tests that stop at the first gap:
  // throws when the library did not load or lacks the name.
  template <typename F>
  F* fn(const char* name) const {
    if (!loaded()) throw std::runtime_error("cannot load the library: " + module_.error());
    F* p = module_.bind<F>(name);
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return p;
  }

 private:
  platform::Module module_;
  std::string missing_;
};

}  // namespace testing
