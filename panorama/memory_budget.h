// The memory a run may still take, so that pictures too large for it are
// refused from their headers before any decoding, and the way to find out how
// much that is on this machine for this process.
#pragma once

#include <atomic>
#include <cstdint>

namespace orbisk {

// Shared by the six face loaders: each reserves what its picture will need.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t bytes) : remaining_(bytes) {}
  bool reserve(std::uint64_t bytes);  // false (nothing reserved) when it does not fit
  void release(std::uint64_t bytes) { remaining_.fetch_add(bytes); }
  std::uint64_t remaining() const { return remaining_.load(); }

 private:
  std::atomic<std::uint64_t> remaining_;
};

// The least of: memory the system has available, what this process's cgroup
// still allows, and what its address-space and data limits leave.
std::uint64_t memory_available_to_process();

}  // namespace orbisk
