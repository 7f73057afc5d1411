// Available memory from /proc/meminfo, the cgroup (v2) memory.max and
// memory.current, and the address-space and data rlimits against current use.
#include "panorama/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

namespace orbisk {
namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

std::uint64_t meminfo_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib * 1024;
  return kUnlimited;
}

// A number from a cgroup file; "max" (no limit) or an unreadable file give kUnlimited.
std::uint64_t cgroup_value(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text == "max") return kUnlimited;
  try {
    return std::stoull(text);
  } catch (...) {
    return kUnlimited;
  }
}

std::uint64_t cgroup_room() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("0::", 0) == 0) {
      // Limits of every enclosing group apply; the tightest one counts.
      std::string group = line.substr(3);
      std::uint64_t room = kUnlimited;
      for (;;) {
        const std::string dir = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
        const std::uint64_t max = cgroup_value(dir + "/memory.max");
        if (max != kUnlimited) {
          const std::uint64_t current = cgroup_value(dir + "/memory.current");
          room = std::min(room, current == kUnlimited || current > max ? 0 : max - current);
        }
        if (group.empty() || group == "/") break;
        group.resize(group.rfind('/'));
      }
      return room;
    }
  return kUnlimited;
}

// Pages in use from /proc/self/statm: size (all mapped) and data (data + stack).
void statm_pages(std::uint64_t& size, std::uint64_t& data) {
  std::ifstream in("/proc/self/statm");
  std::uint64_t resident = 0, shared = 0, text = 0, lib = 0;
  size = data = 0;
  in >> size >> resident >> shared >> text >> lib >> data;
}

std::uint64_t rlimit_room(int resource, std::uint64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

bool MemoryBudget::reserve(std::uint64_t bytes) {
  std::uint64_t now = remaining_.load();
  do {
    if (bytes > now) return false;
  } while (!remaining_.compare_exchange_weak(now, now - bytes));
  return true;
}

std::uint64_t memory_available_to_process() {
  std::uint64_t size = 0, data = 0;
  statm_pages(size, data);
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return std::min({meminfo_available(), cgroup_room(), rlimit_room(RLIMIT_AS, size * page),
                   rlimit_room(RLIMIT_DATA, data * page)});
}

}  // namespace orbisk
