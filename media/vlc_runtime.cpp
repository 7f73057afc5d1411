// Loading and unloading libVLC, and the list of live contexts.
#include "vlc_runtime.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "debug_output.h"
#include "platform/clock.h"

namespace vidara::vlc {
namespace {

// Process-wide libVLC state behind one recursive lock. `failed` is never cleared, so after one
// failed load every later load() returns false at once. `folder` stays empty when the system's
// library is used. `live` holds contexts by address only.
struct Runtime {
  std::recursive_mutex lock;
  platform::VlcLibrary library;
  std::string folder;
  bool failed = false;
  std::vector<const StreamContext*> live;
};

// Never destroyed: playback threads may still be winding down while the process ends.
Runtime& runtime() {
  // Allocated once and never deleted, so no destructor runs at process exit.
  static Runtime* r = new Runtime;
  return *r;
}

}  // namespace

std::recursive_mutex& globalLock() { return runtime().lock; }
const platform::VlcFunctions& api() { return runtime().library.functions(); }
const std::string& addonFolder() { return runtime().folder; }

void addLive(StreamContext* context) {
  std::lock_guard lock(globalLock());
  runtime().live.push_back(context);
}

// Removing a context that is not listed does nothing, so a second removal is harmless. Only the
// removal that empties the list unloads, and the 250 ms wait happens with the lock held, so every
// other caller of globalLock() waits too.
void removeLive(StreamContext* context) {
  Runtime& r = runtime();
  std::lock_guard lock(r.lock);
  auto it = std::find(r.live.begin(), r.live.end(), context);
  if (it == r.live.end()) return;
  r.live.erase(it);
  if (r.live.empty() && r.library.loaded()) {
    platform::sleep_ms(250);
    r.library.unload();
  }
}

bool isLive(const StreamContext* context) {
  std::lock_guard lock(globalLock());
  const auto& live = runtime().live;
  return std::find(live.begin(), live.end(), context) != live.end();
}

bool loaded() {
  std::lock_guard lock(globalLock());
  return runtime().library.loaded();
}

bool loadFailed() {
  std::lock_guard lock(globalLock());
  return runtime().failed;
}

bool load() {
  Runtime& r = runtime();
  std::lock_guard lock(r.lock);
  if (r.library.loaded()) return true;
  if (r.failed) return false;
  std::error_code error;
  // A failed current_path() or an unusable folder both fall back to the bare system library name.
  // The plugin folder is set before the library is loaded, and `folder` is recorded even if the
  // load then fails.
  std::string folder = std::filesystem::current_path(error).string() + "/addons/vlc";
  std::replace(folder.begin(), folder.end(), '\\', '/');
  if (error || !platform::vlc_folder_usable(folder)) folder.clear();
  r.folder = folder;
  if (!folder.empty()) platform::vlc_use_plugin_folder(folder);
  const std::string path = folder.empty() ? std::string(platform::kVlcLibraryName)
                                          : folder + "/" + platform::kVlcLibraryName;
  std::string why;
  if (!r.library.load(path, &why)) {
    debugOutput("vidara: libVLC not loaded from %s (%s)\n", path.c_str(), why.c_str());
    r.failed = true;
    return false;
  }
  return true;
}

}  // namespace vidara::vlc
