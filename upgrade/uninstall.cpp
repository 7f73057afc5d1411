// Uninstall mode. Links inside the folder are removed as links; what they
// point to is left alone.
#include "upgrade/uninstall.h"

#include <cstdlib>

#include "platform/profile.h"

namespace upgrade {

namespace fs = std::filesystem;

fs::path registry_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const fs::path base = config && *config ? fs::path(config) : fs::path(home ? home : ".") / ".config";
  return base / "Orvane" / "registry.ini";
}

bool uninstall(const fs::path& folder, const fs::path& registry) {
  std::error_code ec;
  // Resolving links and ".." first means that a folder such as "x/.." or a link to the home folder
  // is compared as what it leads to. A resolution error also refuses.
  const fs::path target = fs::weakly_canonical(folder, ec);
  const char* home = std::getenv("HOME");
  if (ec || target.empty() || target == target.root_path() ||
      (home && *home && fs::weakly_canonical(home, ec) == target)) {
    return false;
  }
  // The blocking entries are emptied before anything is deleted.
  const std::string ini = (folder / "VAzedidi.ini").string();
  platform::write_private_profile_string("Browser", "BLOCK1", "", ini.c_str());
  platform::write_private_profile_string("Browser", "BLOCK2", "", ini.c_str());

  // The registry file's folder may not exist yet. Failure here is not checked.
  fs::create_directories(registry.parent_path(), ec);
  platform::write_private_profile_string(kRegistrySection, "BLOCK1", "", registry.string().c_str());
  platform::write_private_profile_string(kRegistrySection, "BLOCK2", "", registry.string().c_str());

  // Only the folder's contents are removed, so the folder itself remains. If the folder cannot be
  // listed, the loop does nothing and true is still returned.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);  // what cannot be deleted stays
  }
  return true;
}

}  // namespace upgrade
