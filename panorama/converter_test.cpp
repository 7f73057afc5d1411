// Whole runs in-process: console lines, progress texts and values, pauses,
// exit codes and written files for the main path, the usage cases and failures.
#include "panorama/converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "panorama/options.h"
#include "panorama/picture_io.h"
#include "panorama/test_support.h"
#include "testing/temp_folder.h"

using namespace orbisk;
using ::testing::TempFolder;

namespace {

// A whole run in-process: console, pauses and the window are recorded.
struct Harness {
  // Console streams, recorded pauses and the display log of one run. A fresh Harness per case
  // keeps runs apart.
  std::ostringstream out, err;
  std::vector<unsigned> pauses;
  fixtures::DisplayLog log;
  // When display is false, open_window gives none, which is how a run without a display is
  // simulated. window records whether one was asked for and given.
  bool display = true;  // whether a window can be shown at all
  bool window = false;  // whether the run showed one
  // UINT64_MAX leaves the budget unlimited in practice unless a test lowers it.
  std::uint64_t memory = UINT64_MAX;

  int run(std::vector<std::string> args) {
    // The program name is prepended, so the usage text expected everywhere is
    // usage_text("orbisk").
    args.insert(args.begin(), "orbisk");
    Environment env;
    env.out = &out;
    env.err = &err;
    env.pause = [this](unsigned ms) { pauses.push_back(ms); };
    env.open_window = [this]() -> std::unique_ptr<StatusDisplay> {
      if (!display) return nullptr;
      window = true;
      return std::make_unique<fixtures::RecordingDisplay>(log);
    };
    // The same count, 2, on any machine.
    env.count_processors = [](std::ostream&) { return 2; };
    env.memory_available = [this] { return memory; };
    return run_converter(args, env);
  }
  bool printed(const std::string& line) const { return out.str().find(line) != std::string::npos; }
  // Empty when no text was shown, as in runs without a window.
  std::string last_text() const { return log.texts().empty() ? "" : log.texts().back(); }
};

// Six 8 x 8 faces named as a cube input expects, under base name <dir>/sky.
std::string write_cube(const TempFolder& dir, int size = 8) {
  // Faces are written in the cube's order. Odd-indexed ones are written as PNG data and even ones
  // as BMP, all under .bmp names, each in its own fixture colour.
  const char* names[] = {"right", "left", "bottom", "top", "front", "back"};
  for (int f = 0; f < 6; ++f)
    fixtures::write_picture(dir / (std::string("sky_face_") + names[f] + ".bmp"),
                           fixtures::solid(size, size, fixtures::kFaceColours[f]), f % 2 ? "PNG" : "BMP");
  return dir / "sky";
}

std::pair<int, int> jpeg_size(const std::string& path) {
  const LoadResult r = load_picture(path);
  // (0, 0) marks a file that does not load.
  return r.status == LoadStatus::Ok ? std::pair{r.image.cols, r.image.rows} : std::pair{0, 0};
}

}  // namespace

TEST(Run, UsageCasesPrintTheUsagePauseAndExitWithZero) {
  TempFolder dir;
  const std::string sky = write_cube(dir);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool window;            // option and filter errors come before the window
    const char* console;    // what was printed before the usage
  };
  // The console column shows how far each run got. An unknown input is found after "Loading...",
  // an unknown output only once the cube is loaded, and an unknown pattern only after the outputs
  // are allocated.
  const Case cases[] = {
      {"no arguments", {}, true, ""},
      {"one argument", {"a"}, true, ""},
      {"unknown option letter", {"-q", "1", "a", "b"}, false, ""},
      {"option without value after others", {"-o", "cube", "-p"}, false, ""},
      {"missing value at the end", {"-n"}, false, ""},
      {"unknown filter", {"-f", "cubic", "a", "b"}, false, ""},
      {"filter names are case-sensitive", {"-f", "Linear", "a", "b"}, false, ""},
      {"unknown input", {"-i", "sphere", "a", "b"}, true, "Loading...\n"},
      {"unknown output, found once the input is in", {"-o", "sphere", sky, dir / "out"}, true,
       "Loading...\nPreparing...\n"},
      {"unknown pattern", {"-p", "box5", "-n", "128", sky, dir / "out"}, true,
       "Loading...\nPreparing...\nProcessing...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    EXPECT_EQ(h.run(c.args), 0);
    EXPECT_EQ(h.err.str(), usage_text("orbisk"));
    EXPECT_EQ(h.out.str(), c.console);
    // Option and filter errors come before the window, so nobody would see a pause.
    EXPECT_EQ(h.pauses, c.window ? std::vector<unsigned>{5000} : std::vector<unsigned>{});
    EXPECT_EQ(h.window, c.window);
    if (c.window) {
      EXPECT_EQ(h.last_text(), "Failed!");
      // The usage shows its text at value 0.
      EXPECT_EQ(h.log.values().empty() ? 0 : h.log.values().back(), 0);
    }
  }
  // No usage case writes anything, not even the cases whose cube loaded.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.jpg"));
}

TEST(Run, RectToRectWithItsConsoleLinesProgressAndOutputSize) {
  TempFolder dir;
  fixtures::write_picture(dir / "in.png", fixtures::solid(16, 32, {0.5f, 0.5f, 0.5f}), "PNG");
  Harness h;
  // With -o rect and -n 128 the output is 128 rows by 256 columns, which jpeg_size gives as (256,
  // 128), columns first.
  ASSERT_EQ(h.run({"-i", "rect", "-o", "rect", "-n", "128", "-p", "cent", dir / "in.png", dir / "dst"}), 0);
  EXPECT_EQ(h.out.str(),
            "Loading...\nPreparing...\nProcessing...\n\nSampling...\nCleanup...\nGenerate output image...\nFinished!\n");
  EXPECT_EQ(h.err.str(), "");
  EXPECT_EQ(h.pauses, std::vector<unsigned>{1500});
  const std::vector<std::string> texts = h.log.texts();
  EXPECT_EQ(texts, (std::vector<std::string>{"Loading image file...", "Preparing...", "Processing...",
                                              "Sampling panorama map...", "Sampling panorama map done", "Cleanup...",
                                              "Generate output image(s)...", "Finished!"}));
  const std::vector<int> values = h.log.values();
  ASSERT_GE(values.size(), 6u);
  // 2 and 4 are the +2 steps of Preparing and Processing. The last four are the end of sampling at
  // 90, Cleanup's +2, and the fixed 95 and 100.
  EXPECT_EQ((std::vector<int>(values.begin(), values.begin() + 3)), (std::vector<int>{2, 4, 5}));
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ((std::vector<int>(values.end() - 4, values.end())), (std::vector<int>{90, 92, 95, 100}));
  EXPECT_EQ(jpeg_size(dir / "dst.jpg"), (std::pair{256, 128}));
}

TEST(Run, CubeToCubeLoadsSixFacesWithTheirProgressAndWritesSixOutputs) {
  TempFolder dir;
  const std::string sky = write_cube(dir);
  Harness h;
  // The destination "pano.jpg" yields pano_0.jpg to pano_5.jpg, as the loop below expects.
  ASSERT_EQ(h.run({"-o", "cube", "-n", "128", "-p", "cent", "-f", "nearest", sky, dir / "pano.jpg"}), 0);
  const std::vector<int> values = h.log.values();
  ASSERT_GE(values.size(), 17u);
  // 1 at the start, 2 to 12 in steps of two as the six loaders start, 13 to 18 as they are joined,
  // 19 for the borders, and 21 and 23 for Preparing and Processing.
  EXPECT_EQ((std::vector<int>(values.begin(), values.begin() + 17)),
            (std::vector<int>{1, 2, 4, 6, 8, 10, 12, 13, 14, 15, 16, 17, 18, 19, 21, 23, 24}));
  const auto texts = h.log.texts();
  // 13 is the first text, plus one after each loader starts and one after each join.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Loading cube map..."), 13);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Adding borders to images..."), texts.end());
  for (int i = 0; i < 6; ++i) {
    const std::string name = dir / ("pano_" + std::to_string(i) + ".jpg");
    EXPECT_EQ(jpeg_size(name), (std::pair{128, 128})) << name;
    // Each output face shows its own input face's colour.
    const LoadResult face = load_picture(name);
    EXPECT_EQ(fixtures::face_colour_at(face.image, 64, 64), i);
  }
}

TEST(Run, FailuresEndWithTheirTextAPauseAndMinusOne) {
  TempFolder dir;
  const std::string sky = write_cube(dir);
  const std::string odd = dir / "odd";
  // odd has five good faces and a non-square back face, which the error reports as "back 6 x 8",
  // columns by rows.
  for (const char* f : {"right", "left", "bottom", "top", "front"})
    std::filesystem::copy_file(sky + "_face_" + f + ".bmp", odd + "_face_" + f + ".bmp");
  fixtures::write_picture(odd + "_face_back.bmp", fixtures::solid(8, 6, {1, 1, 1}), "BMP");
  // gappy lacks its back face, so loading fails on that one name.
  const std::string gappy = dir / "gappy";
  for (const char* f : {"right", "left", "bottom", "top", "front"})
    std::filesystem::copy_file(sky + "_face_" + f + ".bmp", gappy + "_face_" + f + ".bmp");
  // text.jpg is not a picture, and cut.jpg is a real JPEG truncated to half its bytes.
  std::ofstream(dir / "text.jpg") << "not a picture";
  fixtures::write_picture(dir / "whole.jpg", fixtures::solid(64, 128, {0.2f, 0.4f, 0.6f}), "JPEG");
  std::filesystem::copy_file(dir / "whole.jpg", dir / "cut.jpg");
  std::filesystem::resize_file(dir / "cut.jpg", std::filesystem::file_size(dir / "whole.jpg") / 2);
  // These folders take the rect output name taken.jpg and the first cube output name taken_0.jpg.
  std::filesystem::create_directory(dir / "taken.jpg");
  std::filesystem::create_directory(dir / "taken_0.jpg");

  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* status;
    std::string error;  // part of what goes to standard error
  };
  // Every load failure shows the memory text, whatever reason goes to standard error. Name and
  // output checks fail before any loading.
  const Case cases[] = {
      {"a missing back face", {gappy, dir / "o"}, "Failed. Not enough memory.", "gappy_face_back.bmp"},
      {"an unreadable single picture", {"-i", "rect", dir / "text.jpg", dir / "o"}, "Failed. Not enough memory.",
       "text.jpg"},
      {"faces of different sizes", {odd, dir / "o"}, "Failed. Cube faces differ in size.", "back 6 x 8"},
      {"an input name the system refuses", {"-i", "ball", dir / std::string(300, 'b'), dir / "o"},
       "Failed. Name too long.", "Name too long"},
      {"an output name the system refuses", {"-n", "128", sky, dir / std::string(300, 'o')}, "Failed. Name too long.",
       "Name too long"},
      {"a JPEG cut to half its size", {"-i", "rect", dir / "cut.jpg", dir / "o"}, "Failed. Not enough memory.",
       "Premature end of JPEG file"},
      {"a device as input", {"-i", "rect", "/dev/zero", dir / "o"}, "Failed. Not enough memory.",
       "/dev/zero: it is a device, not a regular file"},
      {"a folder as input", {"-i", "rect", dir.path().string(), dir / "o"}, "Failed. Not enough memory.",
       "it is a folder"},
      {"an input too large for the memory at hand", {"-i", "rect", "-n", "128", dir / "whole.jpg", dir / "o"},
       "Failed. Not enough memory.", "whole.jpg: the picture is 128 x 64, which needs"},
      {"an output folder that does not exist", {"-n", "128", "-p", "cent", sky, dir / "missing/out"},
       "Failed. Can not write the output.", "Can not write " + dir / "missing/out.jpg"},
      {"an output name taken by a folder", {"-n", "128", sky, dir / "taken"}, "Failed. Can not write the output.",
       "Can not write " + dir / "taken.jpg"},
      {"one of six cube outputs taken by a folder", {"-o", "cube", "-n", "128", sky, dir / "taken"},
       "Failed. Can not write the output.", "Can not write " + dir / "taken_0.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    // 32 KiB left once the 256 x 128 output is counted: enough for an 8 x 8 cube, not a 128 x 64 picture.
    h.memory = float_image_bytes(128, 256, 3) + 32768;
    EXPECT_EQ(h.run(c.args), -1);
    EXPECT_EQ(h.last_text(), c.status);
    EXPECT_EQ(h.pauses, std::vector<unsigned>{2500});
    EXPECT_NE(h.err.str().find(c.error), std::string::npos) << h.err.str();
    EXPECT_FALSE(h.printed("Finished!"));
    // Every case fails before sampling, and none finishes.
    EXPECT_FALSE(h.printed("Sampling"));
  }
  // No case gets as far as writing o.jpg.
  EXPECT_FALSE(std::filesystem::exists(dir / "o.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "taken_1.jpg"));  // the creation test leaves nothing behind
}

// Each exit is run with and without a display. The pause of the exit taken appears only when a
// window was given.
TEST(Run, PausesOnlyWhileTheWindowIsShown) {
  TempFolder dir;
  fixtures::write_picture(dir / "in.png", fixtures::solid(16, 32, {0.5f, 0.5f, 0.5f}), "PNG");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    unsigned pause;  // with the window shown
  };
  // absent.png fails at loading, and a single operand gives the usage after the window has opened.
  const Case cases[] = {
      {"finished", {"-i", "rect", "-n", "128", "-p", "cent", dir / "in.png", dir / "out"}, 0, 1500},
      {"failed", {"-i", "rect", dir / "absent.png", dir / "out"}, -1, 2500},
      {"usage", {"-i", "rect", dir / "in.png"}, 0, 5000},
  };
  for (const Case& c : cases)
    for (const bool display : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (display ? " with a window" : " without a display"));
      Harness h;
      h.display = display;
      EXPECT_EQ(h.run(c.args), c.exit_code);
      EXPECT_EQ(h.pauses, display ? std::vector<unsigned>{c.pause} : std::vector<unsigned>{});
    }
}

TEST(Run, EveryReadOfARectMirrorsFrontAndBackSoTwoReadsUndoIt) {
  TempFolder dir;
  const std::string sky = write_cube(dir);
  // Each conversion must succeed; otherwise its error stream is shown.
  auto convert = [](std::vector<std::string> args) {
    Harness h;
    ASSERT_EQ(h.run(args), 0) << h.err.str();
  };
  // once.jpg is the cube written as a rect, and twice.jpg is once.jpg read as a rect again and
  // written once more.
  convert({"-o", "rect", "-n", "128", "-p", "cent", "-f", "nearest", sky, dir / "once.jpg"});
  convert({"-i", "rect", "-o", "rect", "-n", "128", "-p", "cent", "-f", "nearest", dir / "once.jpg", dir / "twice.jpg"});
  struct Case {
    const char* rect;
    int faces[6];  // the input face each output face shows
  };
  // Read back into a cube, once.jpg puts the back face at output 4 and the front at 5. twice.jpg,
  // read as a rect twice before, has them in place again.
  const Case cases[] = {{"once.jpg", {kRight, kLeft, kBottom, kTop, kBack, kFront}},
                        {"twice.jpg", {kRight, kLeft, kBottom, kTop, kFront, kBack}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rect);
    convert({"-i", "rect", "-o", "cube", "-n", "128", "-p", "cent", "-f", "nearest", dir / c.rect, dir / "back.jpg"});
    for (int f = 0; f < 6; ++f) {
      // back_<f>.jpg is output face f, and its centre pixel tells which input face it shows.
      const LoadResult face = load_picture(dir / ("back_" + std::to_string(f) + ".jpg"));
      ASSERT_EQ(face.status, LoadStatus::Ok);
      EXPECT_EQ(fixtures::face_colour_at(face.image, 64, 64), c.faces[f]) << "face " << f;
    }
  }
}
