// For the BMP and PNG tests: real picture files written and decoded by tools
// of their own (GraphicsMagick's gm, Pillow under Debian's python3, netpbm,
// ffmpeg) in a folder that goes away with the test, and Images as RGBA bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/rw.h"

namespace rwtest {

struct Rgba {
  int width = 0;
  int height = 0;
  std::string mode;  // Pillow's name for what it decoded ("P", "RGB", ...); empty from gm
  std::vector<std::uint8_t> bytes;
};

class PictureFolder {
 public:
  PictureFolder();
  ~PictureFolder();
  PictureFolder(const PictureFolder&) = delete;
  PictureFolder& operator=(const PictureFolder&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs a shell command line; empty on success, else the exit code and what it printed.
std::string run_shell(const std::string& command);

// Pillow's picture_tool.py with its arguments, as a shell command line.
std::string pillow(const std::string& arguments);

// Decodes with Pillow, or with GraphicsMagick (which is told the size).
std::string pillow_decode(const std::string& file, Rgba* out);
std::string gm_decode(const std::string& file, int width, int height, Rgba* out);

// The Image's pixels as R, G, B, A bytes, through its palette where it has one.
std::vector<std::uint8_t> image_rgba(const RwImage* image);

// R, G, B of `got` agree with `want` in their top bits[c] bits and alpha fully;
// failures name the first pixel that differs.
::testing::AssertionResult same_pixels(const Rgba& want, const RwImage* got, const int bits[3]);

// The engine started on the scripted device, allocating through functions that
// remember the largest block asked for; a folder for the test's files.
class PictureEngine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static std::size_t largest_allocation();
  static void forget_allocations();
  static rw::ErrorRecord take_error() { return rw::error_take(); }
  PictureFolder dir_;
};

std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace rwtest
