// Processor records and clocks from sysfs-like trees made in the test, and from this machine.
#include "platform/cpuinfo.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <vector>

#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using platform::LogicalProcessorInformation;
using platform::ProcessorRelationship;

namespace {

// A sysfs-like tree in a temporary folder.
class FakeSysCpu : public ::testing::Test {
 protected:
  // Declared before root_ so it is built first; root_ is initialised from it.
  const ::testing::TempFolder folder_{"cpuinfo_test"};
  const fs::path root_ = folder_.path();

  // Writes text plus a newline to a file under the fake root, creating its folders first, the way
  // sysfs files end in a newline.
  void put(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text << "\n";
  }
  // One cache index folder of a cpu in sysfs layout; associativity 8 and line size 64 are fixed,
  // and shared is a cpu list such as "0-1".
  void cache(int cpu, int index, int level, const std::string& type, const std::string& size,
             const std::string& shared) {
    const fs::path dir = fs::path("cpu" + std::to_string(cpu)) / "cache" / ("index" + std::to_string(index));
    put(dir / "level", std::to_string(level));
    put(dir / "type", type);
    put(dir / "size", size);
    put(dir / "ways_of_associativity", "8");
    put(dir / "coherency_line_size", "64");
    put(dir / "shared_cpu_list", shared);
  }

  // Uses the two-call pattern: a null buffer yields the needed size in length with
  // kErrorInsufficientBuffer, then a buffer of that many records is filled and trimmed to the
  // bytes used.
  std::vector<LogicalProcessorInformation> read() {
    std::uint32_t length = 0, error = 0;
    EXPECT_FALSE(platform::get_logical_processor_information(nullptr, &length, &error, root_.string()));
    EXPECT_EQ(error, platform::kErrorInsufficientBuffer);
    std::vector<LogicalProcessorInformation> records(length / sizeof(LogicalProcessorInformation));
    EXPECT_TRUE(platform::get_logical_processor_information(records.data(), &length, &error, root_.string()));
    records.resize(length / sizeof(LogicalProcessorInformation));
    return records;
  }

  static int count(const std::vector<LogicalProcessorInformation>& records, ProcessorRelationship rel) {
    int n = 0;
    for (const auto& r : records) n += r.relationship == rel;
    return n;
  }

};

}  // namespace

TEST_F(FakeSysCpu, TwoPackagesOfTwoHyperthreadedCores) {
  // cpus 0..7: package = cpu / 4, core = (cpu / 2) % 2, siblings share a core.
  put("online", "0-7");
  // For cpu 5 this writes package 1, core 0, a node1 folder, two L1 caches and an L2 shared by
  // "4-5", and an L3 shared by "4-7".
  for (int cpu = 0; cpu < 8; ++cpu) {
    const fs::path dir = "cpu" + std::to_string(cpu);
    put(dir / "topology" / "physical_package_id", std::to_string(cpu / 4));
    put(dir / "topology" / "core_id", std::to_string((cpu / 2) % 2));
    fs::create_directories(root_ / dir / ("node" + std::to_string(cpu / 4)));
    // The even cpu of the hyperthread pair: 5 gives 4, so pair is "4-5".
    const int first = cpu - cpu % 2;
    const std::string pair = std::to_string(first) + "-" + std::to_string(first + 1);
    cache(cpu, 0, 1, "Data", "32K", pair);
    cache(cpu, 1, 1, "Instruction", "32K", pair);
    cache(cpu, 2, 2, "Unified", "1024K", pair);
    cache(cpu, 3, 3, "Unified", "32M", cpu < 4 ? "0-3" : "4-7");
  }
  const auto records = read();
  // Four distinct (package, core) pairs: (0,0), (0,1), (1,0), (1,1).
  EXPECT_EQ(count(records, ProcessorRelationship::ProcessorCore), 4);
  EXPECT_EQ(count(records, ProcessorRelationship::ProcessorPackage), 2);
  EXPECT_EQ(count(records, ProcessorRelationship::NumaNode), 2);
  // Each core's L1 data, L1 instruction and L2 give 12; one L3 per package gives 2. The test
  // expects caches listed by several cpus with the same shared list to appear once.
  EXPECT_EQ(count(records, ProcessorRelationship::Cache), 4 * 3 + 2);

  int logical = 0;
  for (const auto& r : records) {
    if (r.relationship == ProcessorRelationship::ProcessorCore) {
      // Each core covers its two sibling cpus, so the masks add up to 8 bits.
      logical += std::popcount(r.processor_mask);
      // Flag 1 since every core here runs two logical processors.
      EXPECT_EQ(r.processor_core.flags, 1);
    }
    if (r.relationship == ProcessorRelationship::Cache && r.cache.level == 3) {
      // "32M" is read as 32 MiB.
      EXPECT_EQ(r.cache.size, 32u * 1024 * 1024);
      // cpus 0-3 give mask 0x0F, cpus 4-7 give 0xF0.
      EXPECT_TRUE(r.processor_mask == 0x0Fu || r.processor_mask == 0xF0u);
    }
    if (r.relationship == ProcessorRelationship::ProcessorPackage) {
      EXPECT_TRUE(r.processor_mask == 0x0Fu || r.processor_mask == 0xF0u);
    }
  }
  EXPECT_EQ(logical, 8);
}

TEST_F(FakeSysCpu, BareProcessorFoldersStillGiveOneCoreEach) {
  // No online list, no topology, no caches: what a restricted container may show.
  fs::create_directories(root_ / "cpu0");
  fs::create_directories(root_ / "cpu1");
  fs::create_directories(root_ / "cpu2");
  // "cpufreq" begins with "cpu" but has no number; with it present the test still expects three
  // cores.
  fs::create_directories(root_ / "cpufreq");
  const auto records = read();
  // Without topology files each cpu folder counts as one core, in one package and one NUMA node.
  EXPECT_EQ(count(records, ProcessorRelationship::ProcessorCore), 3);
  EXPECT_EQ(count(records, ProcessorRelationship::ProcessorPackage), 1);
  EXPECT_EQ(count(records, ProcessorRelationship::NumaNode), 1);
  EXPECT_EQ(count(records, ProcessorRelationship::Cache), 0);
}

// The root exists, so the information counts as available, but with no cpu folders the call fails
// with kErrorNotSupported.
TEST_F(FakeSysCpu, NoProcessorsIsAnErrorAndAMissingFolderIsUnavailable) {
  std::uint32_t length = 0, error = 0;
  EXPECT_TRUE(platform::logical_processor_information_available(root_.string()));
  EXPECT_FALSE(platform::get_logical_processor_information(nullptr, &length, &error, root_.string()));
  EXPECT_EQ(error, platform::kErrorNotSupported);
  EXPECT_FALSE(platform::logical_processor_information_available((root_ / "absent").string()));
}

TEST(CpuInfo, ThisMachineHasAtLeastOneCore) {
  ASSERT_TRUE(platform::logical_processor_information_available());
  std::uint32_t length = 0, error = 0;
  // The return value is not checked; the error alone must report the needed size.
  platform::get_logical_processor_information(nullptr, &length, &error);
  ASSERT_EQ(error, platform::kErrorInsufficientBuffer);
  std::vector<LogicalProcessorInformation> records(length / sizeof(LogicalProcessorInformation));
  ASSERT_TRUE(platform::get_logical_processor_information(records.data(), &length, &error));
  int logical = 0;
  for (const auto& r : records)
    if (r.relationship == ProcessorRelationship::ProcessorCore) logical += std::popcount(r.processor_mask);
  EXPECT_GE(logical, 1);
}

TEST_F(FakeSysCpu, ProcessorClockPrefersTheRatedMaximum) {
  put("proc_cpuinfo", "processor\t: 0\ncpu MHz\t\t: 1796.512");
  const std::string cpuinfo = (root_ / "proc_cpuinfo").string();
  struct Case {
    const char* what;
    const char* rated_khz;  // null: no cpufreq
    std::uint32_t mhz;
  } const cases[] = {
      {"rated", "2400000", 2400},
      {"rated is zero: the current clock", "0", 1796},
      {"no cpufreq: the current clock", nullptr, 1796},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing cpu0 each round keeps the previous case's cpufreq file from lingering.
    fs::remove_all(root_ / "cpu0");
    if (c.rated_khz) put("cpu0/cpufreq/cpuinfo_max_freq", c.rated_khz);
    // cpuinfo_max_freq is in kHz: 2400000 gives 2400; a zero or missing value falls back to "cpu
    // MHz" 1796.512, truncated to 1796.
    EXPECT_EQ(platform::processor_mhz(root_.string(), cpuinfo), c.mhz);
  }
  // The last case left no cpufreq, and a missing cpuinfo leaves nothing to read: 0.
  EXPECT_EQ(platform::processor_mhz(root_.string(), (root_ / "missing").string()), 0u);
  put("proc_cpuinfo", "cpu MHz\t\t: unknown");
  // An unparsable "cpu MHz" also gives 0.
  EXPECT_EQ(platform::processor_mhz(root_.string(), cpuinfo), 0u);
}
