// Validation follows the dialog's data exchange: controls are taken in order,
// and the first value outside its limits stops OK with the standard message
// and the focus on that control.
#include "framegrab/dialog_model.h"

#include <algorithm>
#include <iterator>

#include "platform/text.h"

namespace framix {
namespace {

using platform::ControlKind;

// Turns a CConfig into the initial state of the dialog's controls and back again. open fills the
// lists, selections, checks and texts from the settings. ok checks each text against kLimits in
// table order and copies the values into the settings. It then requires a complete push connection
// and a file name when those are enabled, and finally writes the file, stopping at the first
// problem with a message and the control to focus. cancel discards changes by rereading the file,
// while layout, browse_request and browsed_name keep no state.
struct Limit {
  int id;
  unsigned min, max;  // numbers
  int chars;          // texts
};

// Entries with chars above zero are length limits on texts, and the others are inclusive number
// ranges. The table order is the order in which problems are reported, so a host that is too long
// is reported before a bad port.
constexpr Limit kLimits[] = {
    {kIdPushHost, 0, 0, 255},      {kIdPushPort, 1, 65534, 0},    {kIdPushLogin, 0, 0, 32},
    {kIdPushPassword, 0, 0, 32},   {kIdServerPort, 1, 65535, 0},  {kIdShmId, 1, 64, 0},
    {kIdFile, 0, 0, 255},          {kIdTitle, 0, 0, 255},         {kIdGenre, 0, 0, 255},
    {kIdCopyright, 0, 0, 255},     {kIdDescription, 0, 0, 255},   {kIdLogo, 0, 0, 16},
};

std::u16string number_text(unsigned n) { return platform::utf8_to_utf16(std::to_string(n)); }

// A whole unsigned number, blanks around it allowed.
bool parse_unsigned(const std::u16string& text, unsigned& value) {
  std::size_t i = 0, end = text.size();
  while (i < end && (text[i] == u' ' || text[i] == u'\t')) ++i;
  while (end > i && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  // Blank or empty text is rejected, so an emptied port field is not read as zero.
  if (i == end) return false;
  unsigned long long v = 0;
  for (; i < end; ++i) {
    // Signs and any other characters fail, so "-1" is refused rather than wrapped.
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + static_cast<unsigned>(text[i] - u'0');
    // The check runs after each digit, so the 64-bit sum cannot overflow: "4294967295" is accepted
    // and "4294967296" is refused.
    if (v > 0xFFFFFFFFull) return false;
  }
  value = static_cast<unsigned>(v);
  return true;
}

std::u16string fill(std::u16string pattern, const std::u16string& a, const std::u16string& b = {}) {
  auto put = [&](const std::u16string& key, const std::u16string& value) {
    // Only the first occurrence of each placeholder is replaced, and a pattern with no %2 ignores
    // b.
    if (auto at = pattern.find(key); at != std::u16string::npos) pattern.replace(at, key.size(), value);
  };
  put(u"%1", a);
  put(u"%2", b);
  return pattern;
}

}  // namespace

std::u16string DialogControls::selected_text(int id) const {
  const auto sel = selections.find(id);
  const auto list = items.find(id);
  // No selection, a missing list, or an index outside the list gives empty text, as with the -1
  // used when no capture device exists.
  if (sel == selections.end() || list == items.end() || sel->second < 0 ||
      sel->second >= static_cast<int>(list->second.size())) {
    return {};
  }
  return list->second[static_cast<std::size_t>(sel->second)];
}

ConfigDialogModel::ConfigDialogModel(CConfig& config, std::vector<std::u16string> capture_devices)
    : config_(config), devices_(std::move(capture_devices)) {}

const platform::DialogTemplate& ConfigDialogModel::layout() {
  using K = ControlKind;
  // The template is built once on first use and returned by reference, so every dialog shares it.
  static const platform::DialogTemplate t{
      u"Framix Configuration",
      321,
      342,
      {
          {0, K::group, u"Encoder Settings", 7, 7, 307, 46},
          {0, K::label, u"Video Height", 16, 19, 57, 10},
          {kIdResolution, K::drop_list, u"", 79, 18, 52, 70},
          {0, K::label_right, u"Aspect Ratio", 134, 19, 47, 10},
          {kIdAspect, K::drop_list, u"", 186, 18, 41, 70},
          {0, K::label_right, u"Quality", 226, 20, 28, 10},
          {kIdQuality, K::drop_list, u"", 258, 18, 49, 70},
          {kIdNoAudio, K::check, u"No Audio", 14, 37, 66, 11},
          {kIdCaptureDevice, K::drop_list, u"", 80, 35, 227, 70},
          {0, K::group, u"Send to Server", 7, 57, 307, 61},
          {kIdPushEnable, K::check, u"Enable Stream to be sent to server", 14, 68, 294, 12},
          {0, K::label, u"Host", 15, 83, 28, 10},
          {kIdPushHost, K::edit, u"", 48, 82, 162, 13, 255},
          {0, K::label_right, u"Port", 218, 82, 45, 12},
          {kIdPushPort, K::number_edit, u"", 269, 81, 36, 13},
          {0, K::label, u"Login  Name", 15, 101, 42, 10},
          {kIdPushLogin, K::edit, u"", 63, 100, 101, 12, 32},
          {0, K::label_right, u"Password", 164, 100, 38, 12},
          {kIdPushPassword, K::password_edit, u"", 207, 100, 98, 13, 32},
          {0, K::group, u"Act as Server", 7, 122, 307, 31},
          {kIdServerEnable, K::check, u"Enable Built-In Server on Port", 14, 134, 113, 12},
          {kIdServerPort, K::number_edit, u"", 127, 134, 37, 13},
          {0, K::group, u"Shared Memory Stream", 7, 153, 307, 31},
          {kIdShmEnable, K::check, u"Enable Frame Texture Sharing", 14, 166, 111, 12},
          {kIdShmId, K::number_edit, u"", 127, 165, 37, 13},
          {0, K::group, u"Save to File", 7, 184, 307, 32},
          {kIdSaveEnable, K::check, u"Enable Save to File", 14, 196, 80, 12},
          {kIdFile, K::edit, u"", 96, 196, 156, 13, 255},
          {kIdBrowse, K::button, u"Browse", 256, 195, 50, 14},
          {0, K::group, u"Content Info", 7, 220, 307, 96},
          {0, K::label, u"Title", 13, 233, 44, 10},
          {kIdTitle, K::edit, u"", 59, 231, 246, 13, 255},
          {0, K::label, u"Genre", 13, 249, 44, 10},
          {kIdGenre, K::edit, u"", 59, 247, 246, 13, 255},
          {0, K::label, u"Copyright", 13, 264, 44, 10},
          {kIdCopyright, K::edit, u"", 59, 262, 246, 13, 255},
          {0, K::label, u"Description", 13, 280, 44, 10},
          {kIdDescription, K::edit, u"", 60, 278, 245, 13, 255},
          {0, K::label, u"Logo Insert Text", 13, 296, 74, 10},
          {kIdLogo, K::edit, u"", 90, 294, 215, 13, 16},
          {kIdOk, K::default_button, u"OK", 204, 321, 50, 14},
          {kIdCancel, K::button, u"Cancel", 264, 321, 50, 14},
      }};
  return t;
}

DialogControls ConfigDialogModel::open() const {
  DialogControls c;
  auto list = [&](int id, const auto& names, int stored) {
    std::vector<std::u16string> items(std::begin(names), std::end(names));
    // An index outside the list is shown as entry 1, so a stored resolution of 20 appears as the
    // second resolution name.
    if (stored < 0 || stored >= static_cast<int>(items.size())) stored = 1;
    c.items[id] = std::move(items);
    c.selections[id] = stored;
  };
  list(kIdResolution, kResolutionNames, config_.resolution);
  list(kIdAspect, kAspectNames, config_.aspect_ratio);
  list(kIdQuality, kQualityNames, config_.quality);

  // The last device whose name matches the stored one is selected. With no match the first is
  // chosen, and with no devices at all -1, which selected_text turns into an empty name.
  int device = devices_.empty() ? -1 : 0;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i] == config_.capture_device) device = static_cast<int>(i);
  }
  c.items[kIdCaptureDevice] = devices_;
  c.selections[kIdCaptureDevice] = device;

  c.checks[kIdNoAudio] = config_.no_audio;
  // Pushing that was on until the login name changed stays shown on, so that OK asks for the password.
  c.checks[kIdPushEnable] = config_.push_enabled || config_.credential_stale;
  c.checks[kIdServerEnable] = config_.server_enabled;
  c.checks[kIdShmEnable] = config_.shm_enabled;
  c.checks[kIdSaveEnable] = config_.save_enabled;
  c.texts[kIdPushHost] = config_.push_host;
  c.texts[kIdPushPort] = number_text(config_.push_port);
  c.texts[kIdPushLogin] = config_.push_login;
  // The password itself is never kept, so an existing credential is shown as the kKeptPassword
  // placeholder, which ok treats as unchanged.
  c.texts[kIdPushPassword] = config_.has_password() ? kKeptPassword : u"";
  c.texts[kIdServerPort] = number_text(config_.server_port);
  c.texts[kIdShmId] = number_text(config_.shm_id);
  c.texts[kIdFile] = config_.file;
  c.texts[kIdTitle] = config_.title;
  c.texts[kIdGenre] = config_.genre;
  c.texts[kIdCopyright] = config_.copyright;
  c.texts[kIdDescription] = config_.description;
  c.texts[kIdLogo] = config_.logo;
  return c;
}

DialogOutcome ConfigDialogModel::ok(DialogControls& c) {
  // 1. Take the values, in the controls' order, with their limits.
  unsigned numbers[3] = {};  // push port, server port, block number
  for (const auto& limit : kLimits) {
    // operator[] gives empty text for an id the caller left out, so that id is checked as empty.
    const std::u16string& text = c.texts[limit.id];
    if (limit.chars > 0) {
      // Length is counted in UTF-16 units, the units of the stored text.
      if (static_cast<int>(text.size()) > limit.chars) {
        return {false, fill(u"Please enter no more than %1 characters.", number_text(limit.chars)), limit.id};
      }
      continue;
    }
    unsigned value = 0;
    if (!parse_unsigned(text, value)) return {false, u"Please enter a positive integer.", limit.id};
    if (value < limit.min || value > limit.max) {
      return {false, fill(u"Please enter an integer between %1 and %2.", number_text(limit.min), number_text(limit.max)),
              limit.id};
    }
    // The three number limits map to slots by id: the push port goes to 0, the server port to 1,
    // and the remaining one to 2.
    numbers[limit.id == kIdPushPort ? 0 : limit.id == kIdServerPort ? 1 : 2] = value;
  }
  config_.no_audio = c.checks[kIdNoAudio];
  config_.capture_device = c.selected_text(kIdCaptureDevice);
  config_.push_enabled = c.checks[kIdPushEnable];
  config_.push_host = c.texts[kIdPushHost];
  config_.push_port = numbers[0];
  // From here the settings change before the checks in steps 2 and 3, so a failed OK leaves
  // config_ partly updated until cancel rereads the file.
  const std::u16string login = c.texts[kIdPushLogin];
  const std::u16string& password = c.texts[kIdPushPassword];
  // kept means the placeholder came back untouched. login_changed compares the entered name with
  // the login the current credential was made with.
  const bool kept = password == kKeptPassword;
  const bool login_changed = login != config_.push_credential_login;
  // The new login is stored before set_password, which makes the credential from push_login.
  config_.push_login = login;
  bool stale = false;
  if (!kept) {
    config_.set_password(password);
    // stale marks a password left empty after a login change that read had already flagged, so the
    // message can name the login change.
    stale = password.empty() && config_.credential_stale && login_changed;
  } else if (login_changed) {
    // The stored credential was made with the old name: the password is needed again.
    config_.push_credential.clear();
    c.texts[kIdPushPassword].clear();
    stale = true;
  }
  config_.server_enabled = c.checks[kIdServerEnable];
  config_.server_port = numbers[1];
  config_.shm_enabled = c.checks[kIdShmEnable];
  config_.shm_id = numbers[2];
  config_.save_enabled = c.checks[kIdSaveEnable];
  config_.file = c.texts[kIdFile];
  config_.title = c.texts[kIdTitle];
  config_.genre = c.texts[kIdGenre];
  config_.copyright = c.texts[kIdCopyright];
  config_.description = c.texts[kIdDescription];
  config_.logo = c.texts[kIdLogo];

  // 2. Pushing needs the whole connection.
  if (config_.push_enabled) {
    int missing = 0;
    if (config_.push_host.empty()) {
      missing = kIdPushHost;
    } else if (config_.push_port == 0) {
      missing = kIdPushPort;
    } else if (config_.push_login.empty()) {
      missing = kIdPushLogin;
    } else if (config_.push_credential.empty()) {
      missing = kIdPushPassword;
    }
    if (missing) {
      config_.push_enabled = false;
      c.checks[kIdPushEnable] = false;
      // The push box is unchecked both in the settings and in the controls, which the dialog
      // copies back to the window.
      return {false, missing == kIdPushPassword && stale ? kLoginChangedMessage : kPushMessage, missing};
    }
  }
  // 3. Saving needs a name.
  if (config_.save_enabled && config_.file.empty()) {
    config_.save_enabled = false;
    c.checks[kIdSaveEnable] = false;
    return {false, kSaveMessage, kIdFile};
  }
  // 4. Done.
  config_.resolution = c.selections[kIdResolution];
  config_.aspect_ratio = c.selections[kIdAspect];
  config_.quality = c.selections[kIdQuality];
  // Closing as if saved would lose the settings without a word.
  if (!config_.write()) return {false, kSettingsNotSavedMessage, kIdOk};
  return {true, {}, 0};
}

void ConfigDialogModel::cancel() {
  // set_defaults runs first, so that even a settings object that is not valid, for which read does
  // nothing, drops the edits a failed OK left behind.
  config_.set_defaults();
  config_.read();
}

platform::SaveFileRequest ConfigDialogModel::browse_request(const std::u16string& current) {
  platform::SaveFileRequest r;
  r.title = u"Save to File";
  r.filter = u"*.wmv";
  r.initial_folder = u"./";
  // An empty field proposes a default name; otherwise the current text is offered as it is.
  r.initial_name = current.empty() ? u"./MyFile.wmv" : current;
  r.confirm_overwrite = true;
  return r;
}

std::u16string ConfigDialogModel::browsed_name(const std::u16string& chosen) {
  const auto slash = chosen.find_last_of(u"\\/");
  const auto dot = chosen.rfind(u'.');
  std::u16string name = chosen;
  // A dot counts as an extension only after the last slash or backslash, so "/tmp/v.1/clip"
  // becomes "/tmp/v.1/clip.wmv" while "a.mp4" becomes "a.wmv".
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) name.erase(dot);
  return name + u".wmv";
}

}  // namespace framix
