// The orbisk program as a user runs it: a whole conversion from the command
// line, and the progress window closed under the virtual X server.
#include <gtest/gtest.h>

#include <fstream>

#include "panorama/options.h"
#include "panorama/picture_io.h"
#include "panorama/test_support.h"
#include "testing/temp_folder.h"
#include "testing/window_probe.h"
#include "testing/spawned_program.h"

using namespace orbisk;
using ::testing::TempFolder;
using testing::SpawnedProgram;

namespace {

const std::string kProgram = ORBISK_PROGRAM;

std::string write_cube(const TempFolder& dir) {
  const char* names[] = {"right", "left", "bottom", "top", "front", "back"};
  for (int f = 0; f < 6; ++f)
    fixtures::write_picture(dir / (std::string("faces_face_") + names[f] + ".bmp"),
                           fixtures::solid(16, 16, fixtures::kFaceColours[f]), "BMP");
  return dir / "faces";
}

}  // namespace

TEST(OrbiskProgram, ConvertsACubeToARectWithoutADisplay) {
  TempFolder dir;
  const std::string faces = write_cube(dir);
  SpawnedProgram::Options no_display;
  no_display.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  SpawnedProgram run({kProgram, "-i", "cube", "-o", "rect", "-n", "128", faces, dir / "out.jpg"}, no_display);
  ASSERT_TRUE(run.wait(60000));
  EXPECT_EQ(run.exit_code(), 0) << run.err();
  const std::string& out = run.out();
  for (const char* line : {"Loading...\n", "Preparing...\n", "Processing...\n", "\nLogical Processor Information results:\n",
                           "Number of logical processors: ", "\nSampling...\n", "Cleanup...\n",
                           "Generate output image...\n", "Finished!\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(out.substr(0, 11), "Loading...\n");
  EXPECT_EQ(out.substr(out.size() - 10), "Finished!\n");
  const LoadResult result = load_picture(dir / "out.jpg");
  ASSERT_EQ(result.status, LoadStatus::Ok);
  EXPECT_EQ(result.image.cols, 256);
  EXPECT_EQ(result.image.rows, 128);
  EXPECT_EQ(fixtures::face_colour_at(result.image, 64, 128), kFront);
}

TEST(OrbiskProgram, ClosingTheWindowEndsItAtOnceWithZero) {
  if (!testing::window_probe::display_available()) GTEST_SKIP() << "no X display";
  // No arguments: the window shows "Failed!" and the program would pause for 5 s.
  SpawnedProgram run({kProgram});
  ASSERT_TRUE(testing::window_probe::wait_for_window("orbisk", 10000));
  ASSERT_TRUE(testing::window_probe::request_close("orbisk"));
  ASSERT_TRUE(run.wait(10000));
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_LT(run.seconds(), 4.5);
  EXPECT_EQ(run.err(), usage_text(kProgram));
}

TEST(OrbiskProgram, WithoutADisplayItNeverPauses) {
  // No arguments: the usage, which pauses 5 s only while its window is shown.
  SpawnedProgram::Options no_display;
  no_display.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  SpawnedProgram run({kProgram}, no_display);
  ASSERT_TRUE(run.wait(60000));
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(run.err(), usage_text(kProgram));
  EXPECT_LT(run.seconds(), 5.0);
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers' shadow memory does not fit under an address-space limit
TEST(OrbiskProgram, RefusesAPictureLargerThanItsAddressSpaceLimitBeforeDecoding) {
  TempFolder dir;
  // A BMP header of 8000 x 8000 pixels and no pixels: 768 MB as floats, against a limit of 400 MB.
  std::vector<std::uint8_t> header = {'B', 'M'};
  auto put32 = [&header](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header.push_back((v >> (8 * i)) & 0xFF);
  };
  put32(54 + 8000u * 8000u * 3), put32(0), put32(54), put32(40), put32(8000), put32(8000);
  header.insert(header.end(), {1, 0, 24, 0});
  for (int i = 0; i < 6; ++i) put32(0);
  const std::string big = dir / "big.bmp";
  std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char*>(header.data()), header.size());

  SpawnedProgram::Options no_display;
  no_display.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  SpawnedProgram run({"/bin/sh", "-c", "ulimit -v 400000 && exec \"$0\" \"$@\"", kProgram, "-i", "rect", "-n", "128",
                      big, dir / "out"},
                     no_display);
  ASSERT_TRUE(run.wait(60000));
  EXPECT_EQ(run.exit_code(), 255) << (run.signalled() ? "signalled" : "") << run.err();
  EXPECT_NE(run.err().find("big.bmp: the picture is 8000 x 8000, which needs"), std::string::npos) << run.err();
  EXPECT_NE(run.err().find("bytes this run can have"), std::string::npos) << run.err();
}
#endif
