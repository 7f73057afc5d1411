// Named shared memory over POSIX shm_open/mmap.
#include "platform/shm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// Guarded views, read by the SIGBUS handler: fixed slots of atomics, no locks.
struct GuardedView {
  // A slot is free while begin is zero. Registration stores size before begin, and forget_guard
  // clears size before begin, so a handler reading a slot mid-clear sees a zero size, which
  // matches no address.
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::size_t> size{0};
};
// At most 256 mappings can be guarded at once; guard_against_shrinking returns false once every
// slot is taken.
constexpr int kGuardedViews = 256;
GuardedView g_guarded[kGuardedViews];
// The SIGBUS disposition that was in place when on_sigbus was installed, used for faults that fall
// outside every guarded view.
struct sigaction g_previous {};
// Overwritten with the real page size when the handler is installed, and used to round a fault
// address down to its page.
std::uintptr_t g_page = 4096;

// A touch past the end of a shrunk object: the rest of that view becomes
// private zero pages and the access goes ahead. Anything else is not ours.
void on_sigbus(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardedView& view : g_guarded) {
    const std::uintptr_t begin = view.begin.load(std::memory_order_acquire);
    const std::size_t size = view.size.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= begin + size) continue;
    // Worked example: begin 0x10000, size 0x3000 and a fault at 0x11234 give page 0x11000, and the
    // replacement spans 0x11000 to 0x13000. Shared pages before the faulting one keep their
    // mapping.
    const std::uintptr_t page = address & ~(g_page - 1);
    // MAP_FIXED replaces the shared pages in place with private anonymous ones, so reads there see
    // zeros and writes stay in this process; the instruction that faulted is retried on return.
    if (mmap(reinterpret_cast<void*>(page), begin + size - page, PROT_READ | PROT_WRITE,
             MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED)
      return;
  }
  // Reached when no view holds the address or the mmap failed; the fault goes to whatever handled
  // SIGBUS before.
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) return g_previous.sa_sigaction(signal, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    return g_previous.sa_handler(signal);
  }
  sigaction(SIGBUS, &g_previous, nullptr);  // returning faults again, now as before
}

// Clears every slot holding this address, so a mapping registered twice is fully forgotten.
void forget_guard(void* data) {
  for (GuardedView& view : g_guarded)
    if (view.begin.load() == reinterpret_cast<std::uintptr_t>(data)) {
      view.size.store(0);
      view.begin.store(0);
    }
}

}  // namespace

// Separators become underscores and one leading slash is added, as shm_open expects. For example
// `Global\Job/1` becomes `/Global_Job_1`.
std::string shm_posix_name(std::string_view windows_name) {
  std::string name = "/";
  for (char c : windows_name) name += (c == '\\' || c == '/') ? '_' : c;
  return name;
}

SharedMemory::~SharedMemory() { close(); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept { *this = std::move(other); }

// close() first releases this object's own mapping, descriptor and name, unlinking the name when
// owned. The source is left empty so its destructor does nothing.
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
  // O_EXCL with one retry: a leftover object of the same name is unlinked and a fresh one is made,
  // so the creator starts at exactly `size` bytes. Processes that opened the old object keep that
  // object.
  int fd = shm_open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    shm_unlink(posix.c_str());
    fd = shm_open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  }
  if (fd < 0) return false;
  // The size is set before mapping because map() takes the length from fstat.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    shm_unlink(posix.c_str());
    return false;
  }
  fd_ = fd;
  posix_name_ = std::move(posix);
  // Ownership makes close() unlink the name, so only the creator removes it.
  owner_ = true;
  if (!map()) {
    close();
    return false;
  }
  return true;
}

// Opens an existing object without mapping it; map() must be called next. An opener never unlinks
// the name.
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

// Maps the whole object at its current size. When already mapped it does nothing, so size_ keeps
// the first length even if the object is later resized. An empty object fails.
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

// Reports the live size, which differs from size_ once another process resizes the object; returns
// 0 when closed or when fstat fails.
std::size_t SharedMemory::current_size() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::size_t>(st.st_size);
}

// Needs a mapping. The first call in the process reads the page size and installs on_sigbus; later
// calls only take a free slot. Guarding the same mapping twice uses two slots.
bool SharedMemory::guard_against_shrinking() {
  if (!data_) return false;
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
  });
  // Serializes registering writers only; the signal handler reads the slots without any lock.
  static std::mutex registering;
  std::lock_guard lock(registering);
  for (GuardedView& view : g_guarded) {
    if (view.begin.load() != 0) continue;
    view.size.store(size_, std::memory_order_release);
    view.begin.store(reinterpret_cast<std::uintptr_t>(data_), std::memory_order_release);
    return true;
  }
  return false;
}

void SharedMemory::unmap() {
  // The slot is freed before munmap, so the handler never maps over an address range that has
  // already been handed back.
  if (data_) forget_guard(data_);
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
