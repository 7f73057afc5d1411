// libVLC loaded at run time, in place of loading libvlc.dll and binding its
// functions by name: the library from a folder or from the system, every
// function the media player calls bound in a fixed order, and unloading.
// The types are libVLC's own; nothing is linked against it.
#pragma once

#include <vlc/vlc.h>

#include <string>
#include <vector>

#include "platform/module.h"

namespace platform {

// The functions the media player binds, in the order they are bound; every one is required.
#define PLATFORM_VLC_FUNCTIONS(X)                                                                                 \
  X(libvlc_errmsg)                                                                                                \
  X(libvlc_clearerr)                                                                                              \
  X(libvlc_new)                                                                                                   \
  X(libvlc_add_intf)                                                                                              \
  X(libvlc_release)                                                                                               \
  X(libvlc_retain)                                                                                                \
  X(libvlc_set_exit_handler)                                                                                      \
  X(libvlc_get_version)                                                                                           \
  X(libvlc_get_compiler)                                                                                          \
  X(libvlc_get_changeset)                                                                                         \
  X(libvlc_set_user_agent)                                                                                        \
  X(libvlc_clock)                                                                                                 \
  X(libvlc_media_new_path)                                                                                        \
  X(libvlc_media_new_location)                                                                                    \
  X(libvlc_media_release)                                                                                         \
  X(libvlc_media_subitems)                                                                                        \
  X(libvlc_media_parse)                                                                                           \
  X(libvlc_media_add_option)                                                                                      \
  X(libvlc_media_get_mrl)                                                                                         \
  X(libvlc_media_duplicate)                                                                                       \
  X(libvlc_media_get_state)                                                                                       \
  X(libvlc_media_get_meta)                                                                                        \
  X(libvlc_media_list_count)                                                                                      \
  X(libvlc_media_list_lock)                                                                                       \
  X(libvlc_media_list_unlock)                                                                                     \
  X(libvlc_media_list_item_at_index)                                                                              \
  X(libvlc_media_list_remove_index)                                                                               \
  X(libvlc_media_list_release)                                                                                    \
  X(libvlc_media_player_new_from_media)                                                                           \
  X(libvlc_media_player_release)                                                                                  \
  X(libvlc_video_set_callbacks)                                                                                   \
  X(libvlc_video_set_format)                                                                                      \
  X(libvlc_video_set_format_callbacks)                                                                            \
  X(libvlc_media_player_play)                                                                                     \
  X(libvlc_media_player_stop)                                                                                     \
  X(libvlc_media_player_pause)                                                                                    \
  X(libvlc_media_player_set_pause)                                                                                \
  X(libvlc_media_player_set_media)                                                                                \
  X(libvlc_media_player_get_media)                                                                                \
  X(libvlc_media_player_is_playing)                                                                               \
  X(libvlc_media_player_get_state)                                                                                \
  X(libvlc_media_player_set_position)                                                                             \
  X(libvlc_media_player_get_position)                                                                             \
  X(libvlc_media_player_get_length)                                                                               \
  X(libvlc_media_player_get_time)                                                                                 \
  X(libvlc_audio_get_mute)                                                                                        \
  X(libvlc_audio_set_mute)                                                                                        \
  X(libvlc_audio_get_volume)                                                                                      \
  X(libvlc_audio_set_volume)                                                                                      \
  X(libvlc_audio_get_delay)                                                                                       \
  X(libvlc_audio_set_delay)                                                                                       \
  X(libvlc_audio_set_format)                                                                                      \
  X(libvlc_audio_set_callbacks)                                                                                   \
  X(libvlc_media_player_event_manager)                                                                            \
  X(libvlc_event_attach)                                                                                          \
  X(libvlc_event_detach)                                                                                          \
  X(libvlc_event_type_name)

// Bound when present, never required: libVLC 3 tells picture callbacks its
// decoder's padded size, and the first one the size actually shown; its
// error text is per thread, and its log is where errors of its own threads go.
#define PLATFORM_VLC_OPTIONAL_FUNCTIONS(X) X(libvlc_video_get_size) X(libvlc_log_set) X(libvlc_log_unset)

// A few of them are deprecated in libVLC 3 but still exported; the list is fixed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct VlcFunctions {
#define PLATFORM_VLC_POINTER(name) decltype(&::name) name = nullptr;
  PLATFORM_VLC_FUNCTIONS(PLATFORM_VLC_POINTER)
  PLATFORM_VLC_OPTIONAL_FUNCTIONS(PLATFORM_VLC_POINTER)
#undef PLATFORM_VLC_POINTER
};
#pragma GCC diagnostic pop

// The names of the required functions, in binding order.
const std::vector<const char*>& vlc_function_names();

// The library file name in a folder, and the one the system provides.
inline constexpr const char* kVlcLibraryName = "libvlc.so.5";

// True when `folder` holds a libVLC this process can load: a libvlc.so.5
// built for this machine (64-bit x86-64 ELF), in place of checking that
// vlc.exe there is a 32-bit Windows program.
bool vlc_folder_usable(const std::string& folder);

// Makes libVLC look for its plugins in `folder`/plugins before its own
// folder (libVLC 3 reads VLC_PLUGIN_PATH when an instance is made), in place
// of adding the add-on folder to PATH; a folder already listed is not added again.
void vlc_use_plugin_folder(const std::string& folder);

// One loaded libVLC and its bound functions. Not thread-safe: the caller
// serialises load and unload.
class VlcLibrary {
 public:
  VlcLibrary() = default;
  ~VlcLibrary();
  VlcLibrary(const VlcLibrary&) = delete;
  VlcLibrary& operator=(const VlcLibrary&) = delete;

  // Loads the library at `path` (a name without '/' is searched the
  // system's way). A libvlccore beside it is loaded first so that a private
  // copy finds its own core. Fails, with nothing bound and the library
  // released, when it cannot be loaded or any function is missing; `why`
  // then tells which.
  bool load(const std::string& path, std::string* why = nullptr);
  // Clears every binding and releases the library.
  void unload();

  bool loaded() const { return library_.is_open(); }
  const std::string& path() const { return path_; }
  const VlcFunctions& functions() const { return functions_; }

 private:
  Module library_;
  Module core_;
  std::string path_;
  VlcFunctions functions_;
};

}  // namespace platform
