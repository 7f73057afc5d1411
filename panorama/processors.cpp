// Walks the logical-processor records and counts cores, packages, nodes and caches.
#include "panorama/processors.h"

#include <bit>
#include <cstdint>
#include <new>
#include <ostream>
#include <vector>

#include "platform/cpuinfo.h"

namespace orbisk {

// The count is the number of set bits over all core records' processor masks, not the number of
// cores; 0 whenever the records cannot be read.
int count_logical_processors(std::ostream& console, const std::string& root) {
  using platform::LogicalProcessorInformation;
  using platform::ProcessorRelationship;
  if (!platform::logical_processor_information_available(root)) {
    console << "\nGetLogicalProcessorInformation is not supported.\n" << std::flush;
    return 0;
  }
  std::vector<LogicalProcessorInformation> buffer;
  std::uint32_t length = 0, error = 0;
  // The first call has no buffer and a length of 0; a too-small buffer makes the call report the
  // byte length it needs, the buffer grows to fit and the call is repeated, while any other error
  // ends the count at 0.
  while (!platform::get_logical_processor_information(buffer.data(), &length, &error, root)) {
    if (error != platform::kErrorInsufficientBuffer) {
      console << "\nError " << error << "\n" << std::flush;
      return 0;
    }
    try {
      // Rounds the byte length up to whole records: with records of 24 bytes, a length of 100
      // gives (100 + 23) / 24 = 5.
      buffer.resize((length + sizeof(LogicalProcessorInformation) - 1) / sizeof(LogicalProcessorInformation));
    } catch (const std::bad_alloc&) {
      console << "\nError: Allocation failure\n" << std::flush;
      return 0;
    }
  }

  int nodes = 0, packages = 0, cores = 0, logical = 0, caches[3] = {0, 0, 0};
  // Only records lying wholly inside the returned length are read.
  const std::size_t records = length / sizeof(LogicalProcessorInformation);
  for (std::size_t i = 0; i < records; ++i) {
    const auto& r = buffer[i];
    switch (r.relationship) {
      case ProcessorRelationship::ProcessorCore:
        ++cores;
        // A core running two hardware threads has two mask bits set and adds 2 to the logical
        // count.
        logical += std::popcount(static_cast<std::uint64_t>(r.processor_mask));
        break;
      case ProcessorRelationship::NumaNode: ++nodes; break;
      case ProcessorRelationship::Cache:
        // Cache levels outside 1 to 3 are not counted.
        if (r.cache.level >= 1 && r.cache.level <= 3) ++caches[r.cache.level - 1];
        break;
      case ProcessorRelationship::ProcessorPackage: ++packages; break;
      // An unknown record is reported but the walk goes on.
      default: console << "\nError: Unsupported LOGICAL_PROCESSOR_RELATIONSHIP value.\n"; break;
    }
  }
  console << "\nLogical Processor Information results:\n"
          << "Number of NUMA nodes: " << nodes << "\n"
          << "Number of physical processor packages: " << packages << "\n"
          << "Number of processor cores: " << cores << "\n"
          << "Number of logical processors: " << logical << "\n"
          << "Number of processor L1/L2/L3 caches: " << caches[0] << "/" << caches[1] << "/" << caches[2] << "\n"
          << std::flush;
  return logical;
}

int count_logical_processors(std::ostream& console) {
  return count_logical_processors(console, platform::kSystemCpuRoot);
}

}  // namespace orbisk
