// framix-host as a developer runs it, on a copy of libFramix.so in a folder of
// its own: the settings file holds exactly the options of the last run, and
// the recording it asked for is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/spawned_program.h"
#include "testing/temp_folder.h"

namespace {

struct HostFixture : ::testing::Test {
  ::testing::TempFolder dir;
  std::string library = dir.file("lib/libFramix.so");
  std::string ini = dir.file("lib/Framix.ini");

  void SetUp() override {
    std::filesystem::create_directories(dir.file("lib"));
    std::filesystem::copy_file(FRAMIX_LIBRARY, library);
  }

  // Runs the host for a moment with these options; its exit code.
  int run(std::vector<std::string> options) {
    std::vector<std::string> argv{FRAMIX_HOST, library};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--seconds", "0.2"});
    ::testing::SpawnedProgram host(argv);
    if (!host.wait(60000)) return -1;
    last_err = host.err();
    return host.exit_code();
  }

  std::string settings() const {
    std::ifstream in(ini, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string last_err;
};

TEST_F(HostFixture, EachRunWritesExactlyItsOptions) {
  ASSERT_EQ(run({"--save", dir.file("first.wmv"), "--no-audio"}), 0) << last_err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("first.wmv")));

  // The second run asks for shared memory only: the earlier file output is gone.
  ASSERT_EQ(run({"--shm", "6", "--title", "Opening night", "--genre", "Show"}), 0) << last_err;
  std::string text = settings();
  EXPECT_EQ(text.find("first.wmv"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Save]"), std::string::npos) << text;
  EXPECT_NE(text.find("Title=Opening night"), std::string::npos) << text;
  EXPECT_NE(text.find("Genre=Show"), std::string::npos) << text;

  // Push with its login: the library keeps only the credential of the password.
  ASSERT_EQ(run({"--push", "127.0.0.1:9", "--login", "user", "--password", "secret", "--no-audio"}), 0) << last_err;
  text = settings();
  EXPECT_NE(text.find("Host=127.0.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("Port=9"), std::string::npos) << text;
  EXPECT_NE(text.find("LoginName=user"), std::string::npos) << text;
  EXPECT_NE(text.find("LoginDigest=1bd1ead9e77b7a675c0d894543a587f6"), std::string::npos) << text;  // MD5 of "user/secret"
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("[SharedMem]"), std::string::npos) << text;
}

TEST_F(HostFixture, WithoutOptionsTheSettingsStayAsTheyWere) {
  std::ofstream(ini, std::ios::binary) << "[SharedMem]\r\nEnable=1\r\nID=8\r\n[ContentInfo]\r\nTitle=Kept\r\n";
  ASSERT_EQ(run({}), 0) << last_err;
  const std::string text = settings();
  EXPECT_NE(text.find("ID=8"), std::string::npos) << text;
  EXPECT_NE(text.find("Title=Kept"), std::string::npos) << text;
}

}  // namespace
