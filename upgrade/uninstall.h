// "-uninstall": clears the two blocking entries (in "VAzedidi.ini" and in our
// stand-in for the machine registry) and deletes the installation folder's
// contents.
#pragma once

#include <filesystem>

namespace upgrade {

// The settings file that stands in for the registry key
// HKEY_LOCAL_MACHINE\SOFTWARE\Orvane\Browser:
// $XDG_CONFIG_HOME/Orvane/registry.ini (or ~/.config/...), one section per key.
std::filesystem::path registry_file();
inline constexpr const char* kRegistrySection = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Browser";

// False (and nothing deleted) when folder is the file-system root or the
// user's home folder: deleting those would never be an uninstall.
bool uninstall(const std::filesystem::path& folder, const std::filesystem::path& registry);

}  // namespace upgrade
