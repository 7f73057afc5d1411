// The export as a host sees it: loaded by path, bound by name.
#include "media_interface.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/loaded_library.h"

namespace {

// For each test, the fixture loads the library named by VIDARA_LIBRARY and binds
// getMediaInterface; SetUp stops the test when binding fails.
class MediaLibrary : public testing::Test {
 protected:
  void SetUp() override {
    library_.bind(get_, "getMediaInterface");
    ASSERT_TRUE(library_.complete()) << library_.problems();
  }
  ::testing::LoadedLibrary library_{VIDARA_LIBRARY};
  vidara::GetMediaInterfaceFunction get_ = nullptr;
};

TEST_F(MediaLibrary, ExportsOnlyGetMediaInterface) {
  // Looking up these internal names must find nothing in the loaded library.
  EXPECT_EQ(library_.symbol("_ZN6vidara12MediaService5serveEv"), nullptr);
  EXPECT_EQ(library_.symbol("cacheAgeFromArgument"), nullptr);
}

// What a case expects of the record afterwards: unchanged byte for byte, all zeros, or filled with
// a valid record.
enum Expect { Untouched, Zeroed, Filled };

// The size is checked before the version. A wrong size returns -1 without writing. The right size
// with a newer host version zeroes the record and returns -2, while an equal or older version
// succeeds.
TEST_F(MediaLibrary, GetMediaInterfaceChecksSizeThenVersion) {
  const std::uint32_t right = sizeof(vidara::MediaInterface);
  const struct {
    std::uint32_t size;
    std::int32_t hostVersion;
    int result;
    Expect record;
  } cases[] = {
      {right - 1, 1431, -1, Untouched},
      {12, 1431, -1, Untouched},  // the 32-bit record size is not this record's size
      {right, 1432, -2, Zeroed},
      {right, 1431, 0, Filled},
      {right, 1000, 0, Filled},
  };
  for (const auto& c : cases) {
    vidara::MediaInterface record;
    // The 0xAB fill makes any byte the call writes show up in the comparisons below.
    std::memset(&record, 0xAB, sizeof record);
    record.size = c.size;
    vidara::MediaInterface before = record;
    EXPECT_EQ(get_(0, c.hostVersion, &record), c.result) << c.size << " " << c.hostVersion;
    switch (c.record) {
      case Untouched:
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
        break;
      case Zeroed: {
        vidara::MediaInterface zero;
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
        break;
      }
      case Filled:
        EXPECT_EQ(record.size, right);
        ASSERT_NE(record.getVersion, nullptr);
        EXPECT_EQ(record.getVersion(), 1431);
        EXPECT_NE(record.run, nullptr);
        break;
    }
  }
  // A null record is rejected in the same way as a wrong size.
  EXPECT_EQ(get_(0, 1431, nullptr), -1);
}

TEST_F(MediaLibrary, RunReadsTheCommandLineOnlyOnce) {
  vidara::MediaInterface record{};
  record.size = sizeof record;
  ASSERT_EQ(get_(0, 1431, &record), 0);
  // This test program's own command line cannot start a service.
  const int first = record.run();
  EXPECT_LT(first, 0);
  EXPECT_NE(first, -100);
  // run's static flag lets the arguments be read only once per process, so the second call returns
  // -100 whatever the first returned.
  EXPECT_EQ(record.run(), -100);
}

}  // namespace
