// libVLC for the whole library: loaded when the first StreamContext needs it
// (from "addons/vlc" under the current folder when that holds a usable copy,
// else the system's), unloaded when the last context goes, and never tried
// again in this process once loading failed. One process-wide lock guards the
// list of live contexts, loading, and starting and stopping playback.
#pragma once

#include <mutex>
#include <string>

#include "platform/vlc.h"

namespace vidara {

class StreamContext;

namespace vlc {

std::recursive_mutex& globalLock();

// The bound functions; valid while a live context holds the library.
const platform::VlcFunctions& api();

// Adds a context to the live list.
void addLive(StreamContext* context);
// Removes it; the last one unloads libVLC (after 250 ms, as its threads wind down).
void removeLive(StreamContext* context);
bool isLive(const StreamContext* context);

// Loads libVLC unless it is loaded; false when loading fails now or failed before.
bool load();
bool loaded();
bool loadFailed();

// The add-on folder ("<current folder>/addons/vlc"), or empty when the system's libVLC is used.
const std::string& addonFolder();

}  // namespace vlc
}  // namespace vidara
