// Settings file access through the private-profile layer. A password that an
// older file keeps in the clear ("LoginPassword") is turned into the
// credential ("LoginDigest") on reading and removed from the file; the login
// name the credential was made with ("LoginDigestName") is kept beside it.
#include "framegrab/config.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framegrab/credential.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace framix {
namespace {

// Reads and writes the frame grabber's settings through the platform's private-profile calls, and
// picks where the settings file lives. A CConfig gets its path at construction and reads the file
// only when that path has a folder. read turns a clear password into the credential, drops a
// stored credential whose recorded login differs, and ends with apply_invariants, which write also
// runs first. kTextLimit sizes the stack buffer that each text read uses.
constexpr std::uint32_t kTextLimit = 256;  // 255 characters and the terminator

std::u16string read_text(const char16_t* section, const char16_t* key, const std::u16string& file) {
  char16_t buffer[kTextLimit];
  const auto n = platform::get_private_profile_string(section, key, u"", buffer, kTextLimit, file.c_str());
  // The count returned by the profile call sizes the string, so no terminator scan is needed, and
  // a missing key gives an empty string.
  return std::u16string(buffer, n);
}

int read_int(const char16_t* section, const char16_t* key, int fallback, const std::u16string& file) {
  return platform::get_private_profile_int(section, key, fallback, file.c_str());
}

bool write_text(const char16_t* section, const char16_t* key, const std::u16string& value, const std::u16string& file) {
  return platform::write_private_profile_string(section, key, value.c_str(), file.c_str());
}

bool write_number(const char16_t* section, const char16_t* key, unsigned value, const std::u16string& file) {
  return write_text(section, key, platform::utf8_to_utf16(std::to_string(value)), file);
}

}  // namespace

std::string CConfig::settings_path(const std::string& library_folder, bool library_folder_writable,
                                   const char* xdg_config_home, const char* home) {
  // Each case falls through to the next. An empty or unwritable library folder tries
  // $XDG_CONFIG_HOME, then $HOME, and only absolute values count, so a relative XDG_CONFIG_HOME is
  // skipped.
  if (!library_folder.empty() && library_folder_writable) return library_folder + "/Framix.ini";
  if (xdg_config_home && xdg_config_home[0] == '/') return std::string(xdg_config_home) + "/Framix.ini";
  if (home && home[0] == '/') return std::string(home) + "/.config/Framix.ini";
  // When neither variable is usable, the library folder is used even if it cannot be written. With
  // no folder either, the result is empty, which the constructor marks as not valid.
  return library_folder.empty() ? std::string() : library_folder + "/Framix.ini";
}

std::string CConfig::default_path() {
  static const int anchor = 0;
  // The address of a static object in this library locates the module file it was loaded from, and
  // the folder is the text before the last slash.
  const std::string module = platform::module_path_of(&anchor);
  const auto slash = module.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : module.substr(0, slash);
  // A system-wide installation's folder is read-only: settings then go with the user.
  bool writable = false;
  if (!folder.empty()) {
    namespace fs = std::filesystem;
    const fs::path probe = fs::path(folder) / "Framix.ini";
    std::error_code ec;
    const bool existed = fs::exists(probe, ec);
    // Opening for append creates the file when it is missing but never truncates settings already
    // there, so the probe cannot damage an existing file.
    writable = static_cast<bool>(std::ofstream(probe, std::ios::binary | std::ios::app));
    // Only a file that the probe itself created is removed, so an existing settings file stays.
    if (writable && !existed) fs::remove(probe, ec);
  }
  return settings_path(folder, writable, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

CConfig::CConfig() : CConfig(default_path()) {}

CConfig::CConfig(std::string ini_path) : path_(std::move(ini_path)) {
  set_defaults();
  // A path without any slash, such as "Framix.ini" or the empty result of default_path, is not
  // valid, and read and write then do nothing.
  valid_ = path_.find('/') != std::string::npos;
  if (valid_) read();
}

void CConfig::set_defaults() {
  resolution = 2;
  aspect_ratio = 1;
  quality = 2;
  no_audio = false;
  capture_device.clear();
  push_enabled = false;
  push_host.clear();
  push_port = 8020;
  push_login.clear();
  push_credential.clear();
  push_credential_login.clear();
  credential_stale = false;
  server_enabled = false;
  server_port = 8282;
  shm_enabled = false;
  shm_id = 1;
  save_enabled = false;
  file.clear();
  title.clear();
  copyright.clear();
  genre.clear();
  description.clear();
  logo.clear();
}

void CConfig::set_password(std::u16string_view password) {
  // set_password reads push_login, so callers must set the login first. An empty password clears
  // the credential rather than digesting an empty text.
  push_credential = password.empty() ? std::string() : framix::push_credential(push_login, password);
  push_credential_login = push_login;
  credential_stale = credential_stale && password.empty();
}

void CConfig::apply_invariants() {
  // Pushing needs a host, a login and a credential, and saving needs a file name. Only the flags
  // are cleared, never the other fields.
  if (push_host.empty() || push_login.empty() || push_credential.empty()) push_enabled = false;
  if (file.empty()) save_enabled = false;
}

void CConfig::read() {
  if (!valid_) return;
  const std::u16string f = platform::utf8_to_utf16(path_);
  resolution = read_int(u"Codec", u"Resolution", 2, f);
  aspect_ratio = read_int(u"Codec", u"AspectRatio", 1, f);
  quality = read_int(u"Codec", u"Quality", 2, f);
  no_audio = read_int(u"Audio", u"NoAudio", 0, f) != 0;
  capture_device = read_text(u"Audio", u"CaptureDev", f);
  push_enabled = read_int(u"Push", u"Enable", 0, f) != 0;
  push_host = read_text(u"Push", u"Host", f);
  push_port = static_cast<unsigned>(read_int(u"Push", u"Port", 8020, f));
  push_login = read_text(u"Push", u"LoginName", f);
  const std::u16string clear = read_text(u"Push", u"LoginPassword", f);
  if (!clear.empty()) {
    // push_login has already been read here, so the credential is made with the file's own login
    // name.
    set_password(clear);
    // Keep the credential, forget the password.
    if (write_text(u"Push", u"LoginDigest", platform::utf8_to_utf16(push_credential), f)) {
      // The clear password is removed only after the digest has been written, so a failed write
      // leaves it for the next read. A null value removes the key.
      platform::write_private_profile_string(u"Push", u"LoginPassword", nullptr, f.c_str());
    }
  } else {
    const std::string stored = platform::utf16_to_utf8(read_text(u"Push", u"LoginDigest", f));
    // Anything other than 32 lowercase hexadecimal digits, such as "not-a-digest", counts as no
    // password.
    push_credential = is_credential(stored) ? stored : std::string();
    push_credential_login = push_login;
    // A file from before the name was kept says nothing: its credential is taken as it is.
    const std::u16string made_with = read_text(u"Push", u"LoginDigestName", f);
    // Example: LoginName=user with LoginDigestName=someone drops the credential, records someone
    // as its login and sets credential_stale. apply_invariants then turns pushing off.
    if (!push_credential.empty() && !made_with.empty() && made_with != push_login) {
      push_credential.clear();
      push_credential_login = made_with;
      credential_stale = true;
      std::fprintf(stderr, "Framix: the push login name in %s changed; enter the password again to push\n",
                   path_.c_str());
    }
  }
  server_enabled = read_int(u"Server", u"Enable", 0, f) != 0;
  server_port = static_cast<unsigned>(read_int(u"Server", u"Port", 8282, f));
  shm_enabled = read_int(u"SharedMem", u"Enable", 0, f) != 0;
  shm_id = static_cast<unsigned>(read_int(u"SharedMem", u"ID", 1, f));
  save_enabled = read_int(u"Save", u"Enable", 0, f) != 0;
  file = read_text(u"Save", u"File", f);
  title = read_text(u"ContentInfo", u"Title", f);
  copyright = read_text(u"ContentInfo", u"Copyright", f);
  genre = read_text(u"ContentInfo", u"Genre", f);
  description = read_text(u"ContentInfo", u"Description", f);
  logo = read_text(u"ContentInfo", u"LogoText", f);
  // This runs after every field is read, so a file that enables pushing or saving without what
  // they need reads back with them off.
  apply_invariants();
}

bool CConfig::write() {
  if (!valid_) return false;
  apply_invariants();
  // The credential stands for the password: the file is for its owner's eyes only.
  namespace fs = std::filesystem;
  std::error_code ec;
  // Only a new file is created here. Its folder is made and its permissions are set to owner-only
  // before any setting reaches it; an existing file keeps its permissions.
  if (!fs::exists(path_, ec)) {
    fs::create_directories(fs::path(path_).parent_path(), ec);
    std::ofstream(path_, std::ios::binary);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  }
  const std::u16string f = platform::utf8_to_utf16(path_);
  bool ok = true;
  // ok is combined with &= rather than &&, so every key is still written after one fails, and the
  // result is false if any write failed.
  ok &= write_number(u"Codec", u"Resolution", static_cast<unsigned>(resolution), f);
  ok &= write_number(u"Codec", u"AspectRatio", static_cast<unsigned>(aspect_ratio), f);
  ok &= write_number(u"Codec", u"Quality", static_cast<unsigned>(quality), f);
  ok &= write_number(u"Audio", u"NoAudio", no_audio ? 1 : 0, f);
  ok &= write_text(u"Audio", u"CaptureDev", capture_device, f);
  ok &= write_number(u"Push", u"Enable", push_enabled ? 1 : 0, f);
  ok &= write_text(u"Push", u"Host", push_host, f);
  ok &= write_number(u"Push", u"Port", push_port, f);
  ok &= write_text(u"Push", u"LoginName", push_login, f);
  ok &= write_text(u"Push", u"LoginDigest", platform::utf8_to_utf16(push_credential), f);
  // With no credential the name is written empty, so a later read has nothing to compare against.
  ok &= write_text(u"Push", u"LoginDigestName", push_credential.empty() ? std::u16string() : push_credential_login, f);
  platform::write_private_profile_string(u"Push", u"LoginPassword", nullptr, f.c_str());
  ok &= write_number(u"Server", u"Enable", server_enabled ? 1 : 0, f);
  ok &= write_number(u"Server", u"Port", server_port, f);
  ok &= write_number(u"SharedMem", u"Enable", shm_enabled ? 1 : 0, f);
  ok &= write_number(u"SharedMem", u"ID", shm_id, f);
  ok &= write_number(u"Save", u"Enable", save_enabled ? 1 : 0, f);
  ok &= write_text(u"Save", u"File", file, f);
  ok &= write_text(u"ContentInfo", u"Title", title, f);
  ok &= write_text(u"ContentInfo", u"Copyright", copyright, f);
  ok &= write_text(u"ContentInfo", u"Genre", genre, f);
  ok &= write_text(u"ContentInfo", u"Description", description, f);
  ok &= write_text(u"ContentInfo", u"LogoText", logo, f);
  return ok;
}

}  // namespace framix
