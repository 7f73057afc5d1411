// Modules in place of LoadLibrary, GetProcAddress, FreeLibrary and
// GetModuleFileName: a shared library opened by path, its names bound to
// typed function pointers, and the path of the module holding an address
// (settings files sit beside a library).
#pragma once

#include <string>

namespace platform {

class Module {
 public:
  struct Flags {
    bool global = false;     // its names serve libraries loaded after it
    bool keep_mapped = false;  // never unmapped, even when closed
    bool only_if_loaded = false;  // succeeds only when the process has it already
  };

  Module() = default;
  ~Module();  // closes it
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Opens the library at `path` (a name without '/' is searched the system's
  // way), binding every name at once. False with error() set on failure.
  bool open(const std::string& path, Flags flags);
  bool open(const std::string& path) { return open(path, Flags{}); }
  void close();
  bool is_open() const { return handle_ != nullptr; }

  // The address of `name`, or null (error() then tells why).
  void* symbol(const char* name) const;
  // `name` bound to a pointer of the given function type; null when missing.
  template <typename Function>
  Function* bind(const char* name) const {
    return reinterpret_cast<Function*>(symbol(name));
  }
  // Binds into `target`; false when the name is missing.
  template <typename Pointer>
  bool bind_to(Pointer& target, const char* name) const {
    target = reinterpret_cast<Pointer>(symbol(name));
    return target != nullptr;
  }

  // Why the last open or lookup failed; empty after a success.
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  mutable std::string error_;
};

// Full path of the shared object (or program) that contains `address`;
// empty when it cannot be found.
std::string module_path_of(const void* address);

}  // namespace platform
