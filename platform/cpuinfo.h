// Processor information in place of GetLogicalProcessorInformation (one
// record per core, NUMA node, cache and package, each with the mask of the
// logical processors it covers) and of the registry's "~MHz" value of the
// first processor. Read from /sys/devices/system/cpu and /proc/cpuinfo.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class ProcessorRelationship : std::uint32_t {
  ProcessorCore = 0,
  NumaNode = 1,
  Cache = 2,
  ProcessorPackage = 3,
  Group = 4,
};

enum class ProcessorCacheType : std::uint32_t { Unified = 0, Instruction = 1, Data = 2, Trace = 3 };

struct CacheDescriptor {
  std::uint8_t level;
  std::uint8_t associativity;
  std::uint16_t line_size;
  std::uint32_t size;  // bytes
  ProcessorCacheType type;
};

struct LogicalProcessorInformation {
  std::uintptr_t processor_mask;  // bit k: logical processor k (the first 64 only)
  ProcessorRelationship relationship;
  union {
    struct {
      std::uint8_t flags;  // 1 when the core runs more than one logical processor
    } processor_core;
    struct {
      std::uint32_t node_number;
    } numa_node;
    CacheDescriptor cache;
    std::uint64_t reserved[2];
  };
};
static_assert(sizeof(LogicalProcessorInformation) == 32, "native size of the 64-bit record");

inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr const char* kSystemCpuRoot = "/sys/devices/system/cpu";
inline constexpr const char* kSystemCpuInfo = "/proc/cpuinfo";

// Whether processor information can be had at all (the stand-in for looking the
// call up at run time): false when the topology folder is absent.
bool logical_processor_information_available(const std::string& root = kSystemCpuRoot);

// Fills `buffer` with the records. `*length` is the buffer size in bytes on entry
// and the size used (or needed) on return. Returns false with *error set to
// kErrorInsufficientBuffer when the buffer is too small (or null), or to
// kErrorNotSupported when no processor could be read.
bool get_logical_processor_information(LogicalProcessorInformation* buffer, std::uint32_t* length,
                                       std::uint32_t* error, const std::string& root = kSystemCpuRoot);

// The first processor's rated clock in MHz (cpufreq's maximum), else the
// current one ("cpu MHz" of the processor list); 0 when the system does not tell.
std::uint32_t processor_mhz(const std::string& root = kSystemCpuRoot, const std::string& cpuinfo = kSystemCpuInfo);

}  // namespace platform
