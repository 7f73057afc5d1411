// Named shared memory over POSIX shm_open/mmap.
#include "platform/shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

std::string shm_posix_name(std::string_view windows_name) {
  std::string name = "/";
  for (char c : windows_name) name += (c == '\\' || c == '/') ? '_' : c;
  return name;
}

SharedMemory::~SharedMemory() { close(); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept { *this = std::move(other); }

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    posix_name_ = std::move(other.posix_name_);
    owner_ = std::exchange(other.owner_, false);
  }
  return *this;
}

bool SharedMemory::create(std::string_view name, std::size_t size) {
  close();
  if (size == 0) return false;
  std::string posix = shm_posix_name(name);
  int fd = shm_open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    shm_unlink(posix.c_str());
    fd = shm_open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  }
  if (fd < 0) return false;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    shm_unlink(posix.c_str());
    return false;
  }
  fd_ = fd;
  posix_name_ = std::move(posix);
  owner_ = true;
  if (!map()) {
    close();
    return false;
  }
  return true;
}

bool SharedMemory::open(std::string_view name) {
  close();
  std::string posix = shm_posix_name(name);
  int fd = shm_open(posix.c_str(), O_RDWR, 0);
  if (fd < 0) return false;
  fd_ = fd;
  posix_name_ = std::move(posix);
  owner_ = false;
  return true;
}

bool SharedMemory::map() {
  if (fd_ < 0) return false;
  if (data_) return true;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || st.st_size <= 0) return false;
  void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return false;
  data_ = p;
  size_ = static_cast<std::size_t>(st.st_size);
  return true;
}

std::size_t SharedMemory::current_size() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::size_t>(st.st_size);
}

void SharedMemory::unmap() {
  if (data_) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

void SharedMemory::close() {
  unmap();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (owner_) shm_unlink(posix_name_.c_str());
  owner_ = false;
  posix_name_.clear();
}

}  // namespace platform
