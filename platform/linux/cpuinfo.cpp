// Logical-processor records built from sysfs: cpuN/topology for cores and
// packages, cpuN/nodeM links for NUMA nodes, cpuN/cache/indexK for caches.
// Missing pieces (containers often hide topology) degrade to one core per
// processor, one package and one node, as a single-socket machine would report.
// On the real system only the processors this thread may run on (its affinity,
// which cpuset cgroups narrow too) are listed: the others cannot be used.
#include "platform/cpuinfo.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Returns the first line with trailing spaces, CR and newline removed. False when the file cannot
// be opened or has no line.
bool read_line(const fs::path& file, std::string& out) {
  std::ifstream in(file);
  if (!in || !std::getline(in, out)) return false;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\r')) out.pop_back();
  return true;
}

// Only the leading number is used, and any trailing text is ignored. out changes only on success.
bool read_number(const fs::path& file, long long& out) {
  std::string text;
  if (!read_line(file, text) || text.empty()) return false;
  try {
    std::size_t used = 0;
    out = std::stoll(text, &used);
    return used > 0;
  } catch (...) {
    return false;
  }
}

// "0-3,8,10-11" -> {0,1,2,3,8,10,11}; malformed parts are ignored.
std::set<int> parse_cpu_list(const std::string& text) {
  std::set<int> cpus;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(pos, end - pos);
    pos = end + 1;
    try {
      const std::size_t dash = part.find('-');
      const int first = std::stoi(part.substr(0, dash));
      const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
      // A reversed range adds nothing, and one range adds at most 65536 processors.
      for (int c = first; c <= last && c - first < 65536; ++c) cpus.insert(c);
    } catch (...) {
    }
  }
  return cpus;
}

// Processors numbered at or above the bit width of uintptr_t get no bit.
std::uintptr_t mask_of(const std::set<int>& cpus) {
  std::uintptr_t mask = 0;
  for (int c : cpus)
    if (c >= 0 && c < static_cast<int>(sizeof(mask) * 8)) mask |= std::uintptr_t{1} << c;
  return mask;
}

// Prefers the online list. When that file is missing or yields nothing, every cpuN directory
// counts as online.
std::set<int> online_cpus(const fs::path& root) {
  std::string text;
  if (read_line(root / "online", text)) {
    auto cpus = parse_cpu_list(text);
    if (!cpus.empty()) return cpus;
  }
  std::set<int> cpus;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 3 && name.compare(0, 3, "cpu") == 0 &&
        std::all_of(name.begin() + 3, name.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      cpus.insert(std::stoi(name.substr(3)));
  }
  return cpus;
}

// The online processors that the calling thread may run on.
std::set<int> usable_cpus(const std::set<int>& online) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // A pid of 0 reads the calling thread's mask. On failure, or when no online processor is in the
  // mask, all online processors are kept.
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return online;
  std::set<int> cpus;
  for (int c : online)
    if (c >= 0 && c < CPU_SETSIZE && CPU_ISSET(c, &allowed)) cpus.insert(c);
  return cpus.empty() ? online : cpus;
}

// Groups processors by (package, core), by package, by NUMA node and by distinct cache, then emits
// one record per group.
std::vector<LogicalProcessorInformation> collect(const fs::path& root) {
  std::vector<LogicalProcessorInformation> records;
  const std::set<int> online = online_cpus(root);
  // A tree other than the system's describes another machine: no affinity applies to it.
  const std::set<int> cpus = root == fs::path(kSystemCpuRoot) ? usable_cpus(online) : online;
  if (cpus.empty()) return records;

  std::map<std::pair<long long, long long>, std::set<int>> cores;  // (package, core) -> cpus
  std::map<long long, std::set<int>> packages;
  std::map<long long, std::set<int>> nodes;
  using CacheKey = std::tuple<int, int, std::string>;  // level, type, sharing list
  std::map<CacheKey, std::pair<CacheDescriptor, std::set<int>>> caches;

  for (int cpu : cpus) {
    const fs::path dir = root / ("cpu" + std::to_string(cpu));
    // A missing or negative package id means package 0; a missing core id gives the processor a
    // core of its own, keyed by its number.
    long long package = 0, core = cpu;
    read_number(dir / "topology" / "physical_package_id", package);
    if (!read_number(dir / "topology" / "core_id", core)) core = cpu;
    if (package < 0) package = 0;
    cores[{package, core}].insert(cpu);
    packages[package].insert(cpu);

    bool has_node = false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.compare(0, 4, "node") == 0 &&
          std::all_of(name.begin() + 4, name.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        nodes[std::stoll(name.substr(4))].insert(cpu);
        has_node = true;
      }
    }
    // Processors with no nodeN link fall into node 0.
    if (!has_node) nodes[0].insert(cpu);

    // A missing cache directory adds no cache entries for this processor.
    for (const auto& entry : fs::directory_iterator(dir / "cache", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.compare(0, 5, "index") != 0) continue;
      long long level = 0, ways = 0, line = 0;
      std::string type_text, size_text, shared;
      if (!read_number(entry.path() / "level", level) || !read_line(entry.path() / "type", type_text)) continue;
      read_number(entry.path() / "ways_of_associativity", ways);
      read_number(entry.path() / "coherency_line_size", line);
      read_line(entry.path() / "size", size_text);
      // Without a sharing list, the cache counts as private to this processor.
      if (!read_line(entry.path() / "shared_cpu_list", shared)) shared = std::to_string(cpu);

      CacheDescriptor cache{};
      cache.level = static_cast<std::uint8_t>(std::clamp(level, 0LL, 255LL));
      cache.associativity = static_cast<std::uint8_t>(std::clamp(ways, 0LL, 255LL));
      cache.line_size = static_cast<std::uint16_t>(std::clamp(line, 0LL, 65535LL));
      long long size = 0;
      try {
        std::size_t used = 0;
        // Sizes look like "32K"; the suffix scales them to bytes, so "32K" becomes 32768 and "8M"
        // becomes 8388608. Unparsable text leaves 0.
        size = std::stoll(size_text, &used);
        const char unit = used < size_text.size() ? size_text[used] : ' ';
        if (unit == 'K') size *= 1024;
        if (unit == 'M') size *= 1024 * 1024;
      } catch (...) {
      }
      cache.size = static_cast<std::uint32_t>(std::clamp(size, 0LL, 0xFFFFFFFFLL));
      cache.type = type_text == "Data"          ? ProcessorCacheType::Data
                   : type_text == "Instruction" ? ProcessorCacheType::Instruction
                                                : ProcessorCacheType::Unified;
      // Processors that list the same level, type and sharing list share one entry, so a cache
      // shared by four processors yields one record with four mask bits.
      auto& slot = caches[{cache.level, static_cast<int>(cache.type), shared}];
      slot.first = cache;
      slot.second.insert(cpu);
    }
  }

  // Ordered as the system lists them: cores, then caches after each core's
  // first processor, packages and nodes; callers only count, so the order
  // within a kind is what matters.
  for (const auto& [key, members] : cores) {
    LogicalProcessorInformation r{};
    r.processor_mask = mask_of(members);
    r.relationship = ProcessorRelationship::ProcessorCore;
    // 1 marks a core that holds more than one logical processor.
    r.processor_core.flags = members.size() > 1 ? 1 : 0;
    records.push_back(r);
  }
  for (const auto& [key, cache] : caches) {
    LogicalProcessorInformation r{};
    r.processor_mask = mask_of(cache.second);
    r.relationship = ProcessorRelationship::Cache;
    r.cache = cache.first;
    records.push_back(r);
  }
  for (const auto& [id, members] : packages) {
    LogicalProcessorInformation r{};
    r.processor_mask = mask_of(members);
    r.relationship = ProcessorRelationship::ProcessorPackage;
    records.push_back(r);
  }
  for (const auto& [id, members] : nodes) {
    LogicalProcessorInformation r{};
    r.processor_mask = mask_of(members);
    r.relationship = ProcessorRelationship::NumaNode;
    r.numa_node.node_number = static_cast<std::uint32_t>(id);
    records.push_back(r);
  }
  return records;
}

}  // namespace

// True only when root names an existing directory.
bool logical_processor_information_available(const std::string& root) {
  std::error_code ec;
  return fs::is_directory(root, ec);
}

// Follows a size-query protocol. With a null or too-small buffer, length receives the record count
// times the record size and error becomes kErrorInsufficientBuffer. With no records, error becomes
// kErrorNotSupported and length is left unchanged.
bool get_logical_processor_information(LogicalProcessorInformation* buffer, std::uint32_t* length,
                                       std::uint32_t* error, const std::string& root) {
  const auto records = collect(root);
  if (records.empty()) {
    *error = kErrorNotSupported;
    return false;
  }
  const std::size_t needed = records.size() * sizeof(LogicalProcessorInformation);
  if (buffer == nullptr || *length < needed) {
    *length = static_cast<std::uint32_t>(needed);
    *error = kErrorInsufficientBuffer;
    return false;
  }
  std::memcpy(static_cast<void*>(buffer), records.data(), needed);
  *length = static_cast<std::uint32_t>(needed);
  *error = 0;
  return true;
}

// Prefers cpu0's rated maximum from cpufreq, given in kHz, so 3600000 becomes 3600. Otherwise it
// uses the first "cpu MHz" line in cpuinfo, truncated to whole MHz. Returns 0 when neither source
// gives a positive value.
std::uint32_t processor_mhz(const std::string& root, const std::string& cpuinfo) {
  std::ifstream rated(root + "/cpu0/cpufreq/cpuinfo_max_freq");
  unsigned long khz = 0;
  if (rated >> khz && khz > 0) return static_cast<std::uint32_t>(khz / 1000);
  std::ifstream info(cpuinfo);
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("cpu MHz", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return 0;
    try {
      const double mhz = std::stod(line.substr(colon + 1));
      return mhz > 0 ? static_cast<std::uint32_t>(mhz) : 0;
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

}  // namespace platform
