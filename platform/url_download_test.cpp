// Downloads from a loopback HTTP server: whole files, errors that leave the
// target alone, protocols other than HTTP(S), and cancelling.
#include "platform/url_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/http_test_server.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened reads as empty.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Download : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    // The process id in the folder name keeps parallel runs from sharing a target folder.
    dir_ = fs::path(testing::TempDir()) / ("download_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  platform::HttpTestServer server_;
  fs::path dir_;
};

TEST_F(Download, AWholeFileReplacesTheTarget) {
  std::string body(300000, '\0');
  // i * 7 wrapped to a char cycles through all 256 byte values, zero among them, so any text-mode
  // or NUL-ending handling would show in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  server_.serve("/song.mid", body, "audio/midi");
  const fs::path target = dir_ / "song.mid";
  // The target exists beforehand holding "old", so the download must replace it.
  std::ofstream(target) << "old";
  ASSERT_TRUE(platform::download_to_file(server_.url("/song.mid"), target.string()));
  EXPECT_EQ(read(target), body);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no partial file left
}

TEST_F(Download, FailuresLeaveTheTargetAsItWas) {
  const fs::path target = dir_ / "kept.mid";
  std::ofstream(target) << "old";
  // The flag is set before the call, so that transfer is cancelled at once and must fail.
  std::atomic<bool> cancel{true};
  server_.serve("/x.mid", "data", "audio/midi");
  const struct {
    std::string url;
    const std::atomic<bool>* cancel;
  } cases[] = {
      {server_.url("/missing.mid"), nullptr},        // 404
      {"file://" + target.string(), nullptr},        // not HTTP
      {"http://127.0.0.1:1/x.mid", nullptr},         // nobody listening
      {server_.url("/x.mid"), &cancel},              // cancelled
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(platform::download_to_file(c.url, target.string(), c.cancel)) << c.url;
    EXPECT_EQ(read(target), "old") << c.url;
  }
  // After all four failures the folder still holds only the target, so no partial file was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
