// The orbisk program as a user runs it: a whole conversion from the command
// line, and the progress window closed under the virtual X server.
#include <gtest/gtest.h>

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
