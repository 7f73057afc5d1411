// Where libVLC comes from: a usable copy in "addons/vlc" under the current
// folder is preferred to the system's; a load that failed fails every later
// playback of the process. Each test needs a process of its own (ctest runs
// them so): loading is process-wide.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/module.h"
#include "testing/test_media.h"
#include "vlc_runtime.h"

namespace {

namespace fs = std::filesystem;
using vidara_test::TestBlock;

std::string loadedFile(const char* name) {
  platform::Module library;
  if (!library.open(name, {.only_if_loaded = true}) && !library.open(name)) return {};
  const std::string path = platform::module_path_of(library.symbol(name[3] == 'v' ? "libvlc_get_version" : "cos"));
  return path.empty() ? path : fs::canonical(path).string();
}

TEST(VlcLoading, AUsableAddonFolderIsPreferred) {
  vidara_test::WorkFolder work;
  const std::string library = loadedFile("libvlc.so.5");
  ASSERT_FALSE(library.empty());
  const fs::path system = fs::path(library).parent_path();
  const fs::path addon = fs::path(work.path()) / "addons/vlc";
  fs::create_directories(addon);
  fs::create_symlink(library, addon / "libvlc.so.5");
  fs::create_symlink(fs::canonical(system / "libvlccore.so.9"), addon / "libvlccore.so.9");
  fs::create_symlink(system / "vlc/plugins", addon / "plugins");
  ASSERT_TRUE(vidara_test::makeVideoClip(work.file("clip.avi"), 0.5, 160, 96));

  TestBlock block;
  ASSERT_EQ(block.open("clip.avi"), 0u);  // a bare name plays from the current folder
  ASSERT_TRUE(block.waitForStatus(10000));
  EXPECT_EQ(block.status(), vidara::STATUS_DONE);
  EXPECT_EQ(vidara::vlc::addonFolder(), addon.string());
  const char* plugins = std::getenv("VLC_PLUGIN_PATH");
  ASSERT_NE(plugins, nullptr);
  EXPECT_EQ(std::string(plugins).rfind((addon / "plugins").string(), 0), 0u);
  EXPECT_FALSE(vidara::vlc::loaded()) << "unloaded with the last context";
}

TEST(VlcLoading, AFailedLoadFailsEveryLaterPlayback) {
  vidara_test::WorkFolder work;
  // A loadable library of this machine that is no libVLC.
  const std::string other = loadedFile("libm.so.6");
  ASSERT_FALSE(other.empty());
  const fs::path addon = fs::path(work.path()) / "addons/vlc";
  fs::create_directories(addon);
  fs::create_symlink(other, addon / "libvlc.so.5");
  ASSERT_TRUE(vidara_test::makeVideoClip(work.file("clip.avi"), 0.5, 160, 96));

  for (int attempt = 0; attempt < 2; ++attempt) {
    TestBlock block;
    std::u16string text;
    ASSERT_EQ(block.open(work.file("clip.avi")), 0u);
    ASSERT_TRUE(block.waitForStatus(10000, [&] {
      if (auto t = block.player.currentStatusText(); !t.empty()) text = t;
    }));
    EXPECT_EQ(block.status(), vidara::E_FAIL) << attempt;
    EXPECT_EQ(text, u"VLC: an internal creation error occurred") << attempt;
    EXPECT_TRUE(vidara::vlc::loadFailed());
    fs::remove_all(addon);  // the system's libVLC is not tried again either
  }
}

}  // namespace
