// Loading libVLC at run time: the system's library with every function
// bound, a library that lacks them, and a private folder beside the program.
#include "platform/vlc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Returns the canonical path of the file that holds libvlc_get_version in the system's library, or
// an empty string when that library does not load or no module path is found; the canonical form
// resolves any symlinks on the way.
std::string systemLibraryPath() {
  platform::VlcLibrary library;
  if (!library.load(platform::kVlcLibraryName)) return {};
  const std::string path =
      platform::module_path_of(reinterpret_cast<const void*>(library.functions().libvlc_get_version));
  return path.empty() ? path : fs::canonical(path).string();
}

TEST(VlcLibrary, TheSystemLibraryBindsEveryFunction) {
  platform::VlcLibrary library;
  std::string why;
  ASSERT_TRUE(library.load(platform::kVlcLibraryName, &why)) << why;
  const platform::VlcFunctions& f = library.functions();
  // The function table is read as a plain array of pointers, so the loop below relies on the slots
  // for the named functions coming first, in the order of vlc_function_names().
  const auto* slots = reinterpret_cast<void* const*>(&f);
  const std::size_t count = platform::vlc_function_names().size();
  // With N names the table must be N + 3 pointers wide; the loop covers only the first N slots.
  EXPECT_EQ(sizeof f / sizeof(void*), count + 3);  // and three optional
  EXPECT_NE(f.libvlc_video_get_size, nullptr);
  EXPECT_NE(f.libvlc_log_set, nullptr);
  EXPECT_NE(f.libvlc_log_unset, nullptr);
  for (std::size_t i = 0; i < count; ++i) EXPECT_NE(slots[i], nullptr) << platform::vlc_function_names()[i];
  EXPECT_EQ(std::string(f.libvlc_get_version()).substr(0, 2), "3.");

  // Unloading clears the table, which is why libvlc_new reads null afterwards.
  library.unload();
  EXPECT_FALSE(library.loaded());
  EXPECT_EQ(library.functions().libvlc_new, nullptr);
}

TEST(VlcLibrary, ALibraryWithoutTheFunctionsBindsNothing) {
  platform::VlcLibrary library;
  std::string why;
  // libm opens but has none of the libVLC functions: the reason names the first missing one, and a
  // failed bind leaves the library unloaded with an empty table.
  EXPECT_FALSE(library.load("libm.so.6", &why));
  EXPECT_EQ(why, "missing libvlc_errmsg");
  EXPECT_FALSE(library.loaded());
  EXPECT_EQ(library.functions().libvlc_errmsg, nullptr);
  // A path that cannot be opened fails too, and still gives a reason.
  EXPECT_FALSE(library.load("/no/such/folder/libvlc.so.5", &why));
  EXPECT_FALSE(why.empty());
}

TEST(VlcFolder, OnlyAFolderWithALoadableLibraryIsUsable) {
  const ::testing::TempFolder folder("vlc_folder");
  const fs::path root = folder.path();
  const fs::path empty = root / "empty", text = root / "text", good = root / "good";
  fs::create_directories(empty);
  fs::create_directories(text);
  fs::create_directories(good);
  // A file with the library's name but no library inside must make the folder unusable.
  std::ofstream(text / platform::kVlcLibraryName) << "not a library";
  const std::string system = systemLibraryPath();
  ASSERT_FALSE(system.empty());
  // The good folder gets a symlink to the system library so that it really loads.
  fs::create_symlink(system, good / platform::kVlcLibraryName);

  EXPECT_FALSE(platform::vlc_folder_usable(""));
  EXPECT_FALSE(platform::vlc_folder_usable(empty.string()));
  EXPECT_FALSE(platform::vlc_folder_usable(text.string()));
  EXPECT_TRUE(platform::vlc_folder_usable(good.string()));

  platform::VlcLibrary library;
  const std::string path = (good / platform::kVlcLibraryName).string();
  ASSERT_TRUE(library.load(path));
  // path() gives back the path passed to load, not the symlink's target.
  EXPECT_EQ(library.path(), path);
}

TEST(VlcFolder, ThePluginFolderIsListedOnce) {
  // An existing VLC_PLUGIN_PATH is kept after the folder's plugins subfolder. A second call with
  // the same folder adds nothing, and an empty folder leaves the value unchanged.
  setenv("VLC_PLUGIN_PATH", "/opt/other", 1);
  platform::vlc_use_plugin_folder("/x/addons/vlc");
  platform::vlc_use_plugin_folder("/x/addons/vlc");
  EXPECT_STREQ(std::getenv("VLC_PLUGIN_PATH"), "/x/addons/vlc/plugins:/opt/other");
  platform::vlc_use_plugin_folder("");
  EXPECT_STREQ(std::getenv("VLC_PLUGIN_PATH"), "/x/addons/vlc/plugins:/opt/other");
  // Unset so that later tests do not inherit the variable.
  unsetenv("VLC_PLUGIN_PATH");
}

}  // namespace
