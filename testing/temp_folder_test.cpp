// Temporary folders: fresh and distinct, and gone with their contents.
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(TempFolder, IsFreshAndGoesWithItsContents) {
  fs::path kept;
  {
    // Two folders with the same prefix still get different paths.
    const testing::TempFolder a("temp_folder_test"), b("temp_folder_test");
    ASSERT_TRUE(fs::is_directory(a.path()));
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_empty(a.path()));
    // rfind at position 0 returning 0 tests for the prefix.
    EXPECT_EQ(a.path().filename().string().rfind("temp_folder_test_", 0), 0u);
    fs::create_directories(a.path() / "sub");
    std::ofstream(a / "sub/file.txt") << "x";
    EXPECT_EQ(a.file("sub/file.txt"), (a.path() / "sub/file.txt").string());
    kept = a.path();
  }
  // The destructor removed the folder along with its nested file.
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
