// The configuration dialog's logic without a toolkit: its controls and their
// order, texts and limits; what it shows when it opens; how OK validates,
// which message it shows and where the focus goes; Browse's file-name rules.
// A view shows `DialogControls` and hands back what the user left in them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framegrab/config.h"
#include "platform/ui.h"

namespace framix {

enum ControlId : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdBrowse = 3,
  kIdResolution = 1000,
  kIdNoAudio = 1001,
  kIdPushEnable = 1002,
  kIdPushHost = 1003,
  kIdPushPort = 1004,
  kIdPushLogin = 1005,
  kIdPushPassword = 1006,
  kIdServerEnable = 1007,
  kIdServerPort = 1008,
  kIdSaveEnable = 1009,
  kIdFile = 1010,
  kIdCaptureDevice = 1011,
  kIdTitle = 1012,
  kIdGenre = 1013,
  kIdCopyright = 1014,
  kIdDescription = 1015,
  kIdLogo = 1016,
  kIdAspect = 1017,
  kIdQuality = 1018,
  kIdShmEnable = 1020,
  kIdShmId = 1021,
};

// What the controls hold.
struct DialogControls {
  std::map<int, std::u16string> texts;  // edits
  std::map<int, bool> checks;
  std::map<int, int> selections;  // drop-down lists: index, -1 for none
  std::map<int, std::vector<std::u16string>> items;
  std::u16string selected_text(int id) const;
};

struct DialogOutcome {
  bool close = false;       // the dialog ends (settings written)
  std::u16string message;   // shown before staying open
  int focus = 0;            // control to focus when staying open
};

// Shown in the password field while the stored credential stands; the field
// counts as unchanged as long as it holds exactly this.
inline constexpr char16_t kKeptPassword[] = u"\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF";

inline constexpr char16_t kPushMessage[] = u"Can't enable Push Server Connection, fill in connection info.";
inline constexpr char16_t kLoginChangedMessage[] =
    u"The push login name has changed: enter the password again for the new name.";
inline constexpr char16_t kSettingsNotSavedMessage[] =
    u"The settings could not be saved: the settings file cannot be written.";
inline constexpr char16_t kSaveMessage[] = u"Can't enable Save To File, file name missing.";

class ConfigDialogModel {
 public:
  ConfigDialogModel(CConfig& config, std::vector<std::u16string> capture_devices);

  // Dialog 1007 as a template: caption, size and every control in order.
  static const platform::DialogTemplate& layout();

  // What the controls show when the dialog opens.
  DialogControls open() const;
  // OK with what the controls hold: on success the settings are taken over
  // and written; otherwise `controls` is updated (a switch turned off) and
  // the outcome says what to show and where to focus.
  DialogOutcome ok(DialogControls& controls);
  // Cancel: the settings are read again, edits forgotten.
  void cancel();

  // The save-file request for Browse, from the file name shown now.
  static platform::SaveFileRequest browse_request(const std::u16string& current);
  // The name Browse stores for a chosen one: its extension replaced by ".wmv".
  static std::u16string browsed_name(const std::u16string& chosen);

 private:
  CConfig& config_;
  std::vector<std::u16string> devices_;
};

}  // namespace framix
