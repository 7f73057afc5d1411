// CConfig: the frame grabber's settings, their defaults and invariants, and
// the settings file "Framix.ini" beside the library that keeps them. The
// push password never reaches the file: only the push credential does.
#pragma once

#include <string>

namespace framix {

class CConfig {
 public:
  // Reads "Framix.ini" in the library's own folder.
  CConfig();
  // Reads the given settings file (tools and tests).
  explicit CConfig(std::string ini_path);

  // The library's "Framix.ini": beside the library when that folder can be
  // written, else in the user's configuration folder; empty when neither is known.
  static std::string default_path();
  // The choice default_path makes: "Framix.ini" in the library's folder when it
  // is writable, else in $XDG_CONFIG_HOME (an absolute one), else in $HOME/.config.
  static std::string settings_path(const std::string& library_folder, bool library_folder_writable,
                                   const char* xdg_config_home, const char* home);

  // False when the path has no folder: the object then holds the defaults.
  bool valid() const { return valid_; }
  const std::string& path() const { return path_; }

  void set_defaults();
  void read();
  bool write();
  void apply_invariants();

  // The password as the user typed it, kept only as the credential.
  void set_password(std::u16string_view password);
  bool has_password() const { return !push_credential.empty(); }

  int resolution = 2;   // 360p
  int aspect_ratio = 1; // 16:9
  int quality = 2;      // Moderate
  bool no_audio = false;
  std::u16string capture_device;
  bool push_enabled = false;
  std::u16string push_host;
  unsigned push_port = 8020;
  std::u16string push_login;
  std::string push_credential;  // digest of login and password; empty: no password
  std::u16string push_credential_login;  // the login the credential was made with
  // The file's login name is not the one its credential was made with (edited
  // by hand): the credential was dropped and the password is needed again.
  bool credential_stale = false;
  bool server_enabled = false;
  unsigned server_port = 8282;
  bool shm_enabled = false;
  unsigned shm_id = 1;
  bool save_enabled = false;
  std::u16string file;
  std::u16string title, copyright, genre, description, logo;

 private:
  std::string path_;
  bool valid_ = false;
};

// Index lists of the dialog, in order.
inline constexpr const char16_t* kResolutionNames[] = {u"240p", u"320p", u"360p", u"480p", u"520p", u"576p",
                                                       u"640p", u"720p", u"768p", u"840p", u"1080p"};
inline constexpr const char16_t* kAspectNames[] = {u"4:3", u"16:9", u"16:10", u"2:1", u"3:2"};
inline constexpr const char16_t* kQualityNames[] = {u"Low", u"Fair", u"Moderate", u"Good", u"High", u"Extreme"};

}  // namespace framix
