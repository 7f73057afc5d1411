// Named shared memory in place of Windows named file mappings. The browser
// side creates the blocks and the media service opens and maps them by the
// same Windows-style name; this layer owns the naming rule and the lifetimes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The one naming rule both sides use: "/" followed by the Windows name with
// every '\' and '/' replaced by '_' ("Local\!mediaCtl!1a2b!" becomes
// "/Local_!mediaCtl!1a2b!"), so that a name never reaches into a folder.
std::string shm_posix_name(std::string_view windows_name);

// One named object and at most one view of all of it. Moves, never copies.
class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Creates the object, `size` zero bytes readable and writable by this user
  // only, and maps it. The creator owns the name and removes it when it
  // closes; a leftover object of the same name (its creator died) is replaced.
  bool create(std::string_view name, std::size_t size);

  // Opens an existing object for reading and writing (not yet mapped).
  bool open(std::string_view name);

  // Maps the whole object; its size is the object's real size. Fails for an
  // empty object.
  bool map();

  void unmap();
  // Unmaps, closes and, for the creator, removes the name.
  void close();

  bool is_open() const { return fd_ >= 0; }
  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The object's size now: POSIX objects can shrink under a mapping (Windows
  // sections cannot), and touching a mapped page past the end is a SIGBUS.
  // 0 when closed.
  std::size_t current_size() const;
  // Keeps this view usable when the object shrinks under it: a page past the
  // new end then reads as zeros and takes writes that go nowhere, instead of
  // ending the process with SIGBUS. For views of objects another process owns.
  bool guard_against_shrinking();

 private:
  int fd_ = -1;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::string posix_name_;
  bool owner_ = false;
};

}  // namespace platform
