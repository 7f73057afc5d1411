// Settings and "Framix.ini": defaults, invariants, the round trip, and the
// password that never reaches the file.
#include "framegrab/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framegrab/credential.h"
#include "framegrab/testing/fixtures.h"
#include "testing/temp_folder.h"

namespace framix {
namespace {

using ::testing::TempFolder;

// Exercises CConfig against real files in a temporary folder. Each test writes raw text or
// settings, builds a CConfig on the path, and checks its fields, the file's text or the file's
// permissions. slurp and put move the file as bytes, so CRLF line ends are kept and the absence of
// a clear password can be checked exactly. Table tests use one temporary folder per case, and
// settings_path is checked without touching the disk.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(Config, MissingFileGivesTheDefaults) {
  TempFolder dir;
  CConfig c(dir.file("Framix.ini"));
  // A missing file still makes a valid object, because validity depends only on the path having a
  // slash, and every key falls back to its default.
  EXPECT_TRUE(c.valid());
  EXPECT_EQ(c.resolution, 2);
  EXPECT_EQ(c.aspect_ratio, 1);
  EXPECT_EQ(c.quality, 2);
  EXPECT_EQ(c.push_port, 8020u);
  EXPECT_EQ(c.server_port, 8282u);
  EXPECT_EQ(c.shm_id, 1u);
  EXPECT_FALSE(c.push_enabled || c.server_enabled || c.shm_enabled || c.save_enabled || c.no_audio);
  EXPECT_FALSE(CConfig("Framix.ini").valid());  // no folder
}

TEST(Config, InvariantsApplyOnReading) {
  TempFolder dir;
  const std::string ini = dir.file("Framix.ini");
  // Pushing and saving are enabled in the file but lack a password and a file name, while the
  // server has all it needs, so only the first two are turned off.
  put(ini, "[Save]\r\nEnable=1\r\n[Push]\r\nEnable=1\r\nHost=h\r\nLoginName=n\r\n[Server]\r\nEnable=1\r\nPort=9000\r\n");
  CConfig c(ini);
  EXPECT_FALSE(c.save_enabled);  // no file name
  EXPECT_FALSE(c.push_enabled);  // no password
  EXPECT_TRUE(c.server_enabled);
  EXPECT_EQ(c.server_port, 9000u);
}

TEST(Config, WrittenSettingsReadBackAndTheFileIsPrivate) {
  TempFolder dir;
  const std::string ini = dir.file("Framix.ini");
  CConfig c(ini);
  c.resolution = 7;
  c.aspect_ratio = 4;
  c.quality = 5;
  c.no_audio = true;
  c.capture_device = u"Mic";
  c.push_enabled = true;
  c.push_host = u"push.example";
  c.push_port = 1234;
  c.push_login = u"user";
  // The login is set before set_password, which makes the credential from it.
  c.set_password(u"secret");
  c.server_enabled = true;
  c.server_port = 65535;
  c.shm_enabled = true;
  c.shm_id = 64;
  c.save_enabled = true;
  c.file = u"/tmp/clip.wmv";
  c.title = u"T\u00e9";
  c.logo = u"Logo";
  ASSERT_TRUE(c.write());

  CConfig r(ini);
  EXPECT_EQ(r.resolution, 7);
  EXPECT_EQ(r.aspect_ratio, 4);
  EXPECT_EQ(r.quality, 5);
  EXPECT_TRUE(r.no_audio);
  EXPECT_EQ(r.capture_device, u"Mic");
  EXPECT_TRUE(r.push_enabled);
  EXPECT_EQ(r.push_host, u"push.example");
  EXPECT_EQ(r.push_port, 1234u);
  EXPECT_EQ(r.push_credential, "1b5b7fb859370c8a4c8b205903158aa6");  // MD5 of "user/secret"
  EXPECT_EQ(r.server_port, 65535u);
  EXPECT_EQ(r.shm_id, 64u);
  EXPECT_EQ(r.file, u"/tmp/clip.wmv");
  EXPECT_EQ(r.title, u"T\u00e9");
  EXPECT_EQ(r.logo, u"Logo");

  const std::string text = slurp(ini);
  // The password text must appear nowhere in the file; only the digest and the login it was made
  // with are kept.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find("LoginDigest=1b5b7fb859370c8a4c8b205903158aa6"), std::string::npos);
  EXPECT_NE(text.find("LoginDigestName=user"), std::string::npos);
  // Group and other bits must all be clear, because write creates the file with owner read and
  // write only.
  const auto perms = std::filesystem::status(ini).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST(Config, AClearPasswordFromAnOlderFileBecomesTheCredential) {
  TempFolder dir;
  const std::string ini = dir.file("Framix.ini");
  // This is an older file that keeps the password in the clear and has no LoginDigest key.
  put(ini, "[Push]\r\nEnable=1\r\nHost=h\r\nPort=8020\r\nLoginName=user\r\nLoginPassword=secret\r\n");
  CConfig c(ini);
  EXPECT_TRUE(c.push_enabled);
  EXPECT_EQ(c.push_credential, push_credential(u"user", u"secret"));
  const std::string text = slurp(ini);
  EXPECT_EQ(text.find("LoginPassword"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  // A second read finds no clear password and takes the stored digest, which shows that the
  // conversion was written back to the file.
  EXPECT_EQ(CConfig(ini).push_credential, c.push_credential);
}

// A credential stands only for the login name it was made with; a name edited
// by hand in the file drops it, and says so.
TEST(Config, AStoredCredentialNeedsTheLoginItWasMadeWith) {
  struct Case {
    const char* what;
    const char* digest_name;  // nullptr: a file from before the name was kept
    bool kept;
  };
  // Only a LoginDigestName that differs from LoginName drops the credential; a missing one keeps
  // it.
  const Case kCases[] = {
      {"same name", "user", true},
      {"name edited by hand", "someone", false},
      {"older file", nullptr, true},
  };
  const std::string digest = push_credential(u"user", u"secret");
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    TempFolder dir;
    const std::string ini = dir.file("Framix.ini");
    std::string text = "[Push]\r\nEnable=1\r\nHost=h\r\nPort=8020\r\nLoginName=user\r\nLoginDigest=" + digest + "\r\n";
    if (k.digest_name) text += "LoginDigestName=" + std::string(k.digest_name) + "\r\n";
    put(ini, text);
    ::testing::internal::CaptureStderr();
    CConfig c(ini);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.has_password(), k.kept);
    EXPECT_EQ(c.push_enabled, k.kept);
    // credential_stale is the opposite of kept in every case, and push_enabled follows the
    // credential through apply_invariants.
    EXPECT_EQ(c.credential_stale, !k.kept);
    EXPECT_EQ(log.find("push login name") != std::string::npos, !k.kept) << log;
  }
}

// A system-wide installation's folder cannot be written: the settings go to the user's folder.
TEST(Config, TheSettingsFileIsBesideTheLibraryWhenItCanBeWritten) {
  struct Case {
    bool writable;
    const char* xdg;
    const char* home;
    const char* path;
  };
  // The library folder wins when it can be written. Otherwise an absolute XDG_CONFIG_HOME is used,
  // then HOME with .config; a relative XDG value is ignored. With neither variable, the unwritable
  // library folder is the last resort.
  const Case kCases[] = {
      {true, "/x/cfg", "/home/u", "/opt/tessel/Framix.ini"},
      {false, "/x/cfg", "/home/u", "/x/cfg/Framix.ini"},
      {false, nullptr, "/home/u", "/home/u/.config/Framix.ini"},
      {false, "relative", "/home/u", "/home/u/.config/Framix.ini"},
      {false, nullptr, nullptr, "/opt/tessel/Framix.ini"},
  };
  for (const auto& k : kCases) {
    EXPECT_EQ(CConfig::settings_path("/opt/tessel", k.writable, k.xdg, k.home), k.path)
        << k.writable << " " << (k.xdg ? k.xdg : "-") << " " << (k.home ? k.home : "-");
  }
}

TEST(Config, WritingMakesTheUsersConfigurationFolder) {
  TempFolder dir;
  // The config subfolder does not exist yet, so write must create it before the file.
  const std::string ini = dir.file("config/Framix.ini");
  CConfig c(ini);
  c.title = u"kept";
  ASSERT_TRUE(c.write());
  EXPECT_EQ(CConfig(ini).title, u"kept");
}

TEST(Config, AMalformedStoredCredentialCountsAsNoPassword) {
  TempFolder dir;
  const std::string ini = dir.file("Framix.ini");
  put(ini, "[Push]\r\nEnable=1\r\nHost=h\r\nLoginName=user\r\nLoginDigest=not-a-digest\r\n");
  CConfig c(ini);
  EXPECT_TRUE(c.push_credential.empty());
  // A malformed digest counts as no password, so pushing that the file enables is turned off.
  EXPECT_FALSE(c.push_enabled);
}

TEST(Credential, DigestOfLoginAndPassword) {
  EXPECT_EQ(push_credential(u"user", u"secret"), "1b5b7fb859370c8a4c8b205903158aa6");
  EXPECT_TRUE(is_credential("1b5b7fb859370c8a4c8b205903158aa6"));
  // Uppercase digits and short text are rejected, so only the exact form that push_credential
  // produces is accepted.
  EXPECT_FALSE(is_credential("1BD70724E0D080C3EF00DFE04A155EEF"));
  EXPECT_FALSE(is_credential("1bd1"));
}

}  // namespace
}  // namespace framix
