// The sampling run on synthetic panoramas: where each cube face lands in
// every output, rotation, identity, patterns, coverage and progress batches.
#include "panorama/sampler.h"

#include <gtest/gtest.h>

#include <sstream>

#include "panorama/cube_borders.h"
#include "panorama/test_support.h"

using namespace orbisk;
using orbisk::fixtures::face_colour_at;

namespace {

// Cube output gets six n x n faces, rect output one n x 2n picture and the disc outputs one n x n
// picture, all with three channels.
ImageSet output_set(Projection p, int n) {
  ImageSet out(p == Projection::Cube ? 6 : 1);
  for (auto& image : out) allocate_float_image(image, n, p == Projection::Rect ? 2 * n : n, 3);
  return out;
}

struct Converted {
  ImageSet images;
  std::string console;
};

// Runs a whole sampling pass with a batch size of two and a progress bar that has no display, and
// keeps the console text. Only the y angle can be set here.
Converted convert(const ImageSet& input, Projection in, Projection out, int n, const char* pattern = "cent",
                  FilterKind filter = FilterKind::Linear, float ay = 0) {
  SamplingSettings s;
  s.input = in;
  s.output = out;
  s.pattern = *sample_pattern_from_name(pattern);
  s.filter = filter;
  s.angle_y = ay;
  Converted result{output_set(out, n), {}};
  Progress progress;
  std::ostringstream console;
  // Passing the set's size as outputs makes every cube face get sampled, not just the first.
  run_sampling(input, result.images, s, static_cast<int>(result.images.size()), progress, console, 2);
  result.console = console.str();
  return result;
}

// Cube inputs are read through their one-pixel border, so the fixture cube is bordered before use.
ImageSet bordered_solid_cube(int n) { return *add_cube_borders(orbisk::fixtures::solid_cube(n)); }

struct Spot {
  // The face whose colour is expected at (row, col); -1 means the pixel must stay black.
  int row, col, face;  // face colour expected there, -1 black
};

}  // namespace

TEST(Sampling, SolidCubeFacesLandWhereEachOutputPutsThem) {
  struct Case {
    const char* what;
    Projection output;
    std::vector<Spot> spots;
  };
  // Rect output here is 32 x 64, so column 32 is front, 48 right, 16 left, and both 0 and 63 are
  // back. Row 0 is +y, which is the bottom face, and row 31 is the top face. On the discs, the
  // corners lie outside the circle and stay black.
  const Case cases[] = {
      {"rect", Projection::Rect,
       {{16, 32, kFront}, {16, 48, kRight}, {16, 16, kLeft}, {16, 0, kBack}, {16, 63, kBack},
        {0, 20, kBottom}, {31, 20, kTop}}},
      {"dome", Projection::Dome,
       {{16, 16, kBottom}, {30, 16, kFront}, {16, 30, kRight}, {16, 1, kLeft}, {1, 16, kBack}, {0, 0, -1},
        {31, 31, -1}}},
      {"hemi", Projection::Hemi,
       {{16, 16, kFront}, {30, 16, kTop}, {1, 16, kBottom}, {16, 30, kRight}, {16, 1, kLeft}, {0, 31, -1}}},
      {"ball", Projection::Ball,
       {{16, 16, kFront}, {24, 16, kTop}, {8, 16, kBottom}, {16, 24, kRight}, {16, 8, kLeft}, {16, 31, kBack},
        {31, 0, -1}}},
  };
  const ImageSet cube = bordered_solid_cube(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted out = convert(cube, Projection::Cube, c.output, 32);
    for (const Spot& s : c.spots)
      EXPECT_EQ(face_colour_at(out.images[0], s.row, s.col), s.face) << "at (" << s.row << ", " << s.col << ")";
  }
}

TEST(Sampling, NinetyDegreesAboutYPutsTheRightFaceAtTheCentreOfARect) {
  // The output's front direction is turned to the right before reading, so the right face lands at
  // the centre column and the back face a quarter turn further on.
  const Converted out = convert(bordered_solid_cube(16), Projection::Cube, Projection::Rect, 32, "rgss",
                                FilterKind::Linear, 90.0f);
  EXPECT_EQ(face_colour_at(out.images[0], 16, 32), kRight);
  EXPECT_EQ(face_colour_at(out.images[0], 16, 48), kBack);
}

TEST(Sampling, CubeToCubeOfTheSameSizeReadsEveryPixelBackExactly) {
  const int n = 8;
  ImageSet faces(6);
  for (int f = 0; f < 6; ++f) {
    allocate_float_image(faces[f], n, n, 3);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c)
        for (int k = 0; k < 3; ++k) faces[f].pixel(r, c)[k] = static_cast<float>((f * 64 + r * 8 + c) * 3 + k) / 1024;
  }
  const Converted out =
      convert(*add_cube_borders(faces), Projection::Cube, Projection::Cube, n, "cent", FilterKind::Nearest);
  ASSERT_EQ(out.images.size(), 6u);
  // Comparing against the unbordered faces also checks that the border offset is undone.
  for (int f = 0; f < 6; ++f) EXPECT_EQ(out.images[f].data, faces[f].data) << "face " << f;
}

// Each pattern's samples, for a cube face shrunk to one pixel, hit known
// pixels of the input face; the output is their plain average.
TEST(Sampling, PatternsAverageTheirSamples) {
  struct Case {
    const char* pattern;
    int n;                                   // input face size
    std::vector<std::pair<int, int>> hits;   // input (row, col) per sample, in pattern order
  };
  // With one output pixel per face, the sample offsets fall on fixed input pixels. rgss hits each
  // row and each column of a 4 x 4 face exactly once, and boxN hits every pixel of an N x N face
  // in row-major order.
  const Case cases[] = {
      {"rgss", 4, {{0, 2}, {1, 0}, {2, 3}, {3, 1}}},
      {"box2", 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"box3", 3, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}},
      {"box4", 4, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3},
                   {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}, {3, 1}, {3, 2}, {3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ImageSet faces(6);
    for (int f = 0; f < 6; ++f) {
      allocate_float_image(faces[f], c.n, c.n, 3);
      for (int r = 0; r < c.n; ++r)
        for (int col = 0; col < c.n; ++col) faces[f].pixel(r, col)[0] = static_cast<float>(f * 100 + r * 10 + col);
    }
    const Converted out =
        convert(*add_cube_borders(faces), Projection::Cube, Projection::Cube, 1, c.pattern, FilterKind::Nearest);
    for (int f = 0; f < 6; ++f) {
      float sum = 0;
      for (auto [r, col] : c.hits) sum += faces[f].pixel(r, col)[0];
      // The expected value is summed in the pattern's order and divided by the sample count, just
      // as the row worker does. This makes exact equality a fair test.
      EXPECT_EQ(out.images[f].pixel(0, 0)[0], sum / static_cast<float>(c.hits.size())) << "face " << f;
    }
  }
}

TEST(Sampling, HalfSphereInputsLeaveWhatTheyDoNotCoverBlack) {
  const ImageSet white{orbisk::fixtures::solid(16, 16, {1, 1, 1})};
  // Dome input covers y >= 0: the lower half of a rect (row 0 is +y).
  const Converted dome = convert(white, Projection::Dome, Projection::Rect, 32, "rgss");
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 64; c += 7) EXPECT_EQ(dome.images[0].pixel(r, c)[1], r < 16 ? 1.0f : 0.0f) << r << "," << c;
  // Hemi input covers z <= 0: the outer quarters of a rect (front is the middle half).
  const Converted hemi = convert(white, Projection::Hemi, Projection::Rect, 32, "cent");
  // Columns 16 to 47 of 64 are longitudes between -90 and +90 degrees, the front half that a hemi
  // input does not cover.
  for (int r = 1; r < 31; r += 5)
    for (int c = 0; c < 64; ++c)
      EXPECT_EQ(hemi.images[0].pixel(r, c)[1], c >= 16 && c < 48 ? 0.0f : 1.0f) << r << "," << c;
}

TEST(Sampling, BatchesFollowTheProcessorCountAndMoveTheBarTo90) {
  struct Case {
    int rows, threads;
    unsigned base;
    std::vector<int> values;
  };
  // Worked example: with 10 rows, 3 threads and base 4, the span is 86 and the first value is 5.
  // Rows 0 to 2 give 4 + 3 * 86 / 10 = 29, rows 3 to 5 give 55, rows 6 to 8 give 81, and row 9
  // gives 90. Repeated values appear once in the log.
  const Case cases[] = {
      {10, 3, 4, {5, 29, 55, 81, 90}},
      {4, 0, 4, {5, 47, 90}},          // count unknown: batches of two
      {4, 1, 23, {24, 56, 90}},        // a single processor still runs two at a time
      {3, 8, 23, {24, 45, 67, 90}},    // fewer rows than a batch: waited for one by one at the end
  };
  const ImageSet cube = bordered_solid_cube(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, " << c.threads << " threads");
    ImageSet out(1);
    // A square ball output of rows x rows, so the number of rows decides how many batches run.
    allocate_float_image(out[0], c.rows, c.rows, 3);
    SamplingSettings s;
    s.input = Projection::Cube;
    s.output = Projection::Ball;
    s.pattern = *sample_pattern_from_name("cent");
    orbisk::fixtures::DisplayLog log;
    orbisk::fixtures::RecordingDisplay display(log);
    Progress progress(&display);
    // The bar starts from this counter; run_sampling moves it from here to 90.
    progress.counter = c.base;
    std::ostringstream console;
    run_sampling(cube, out, s, 1, progress, console, c.threads);
    EXPECT_EQ(log.values(), c.values);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Sampling panorama map...", "Sampling panorama map done"}));
    EXPECT_EQ(progress.counter, 90u);
    EXPECT_EQ(console.str(), "\nSampling...\n");
  }
}

// The row workers are specialised and take rect longitudes from a table; a
// plain per-sample evaluation through the run-time projections must give
// the very same bits.
TEST(Sampling, SpecialisedRowsMatchAPlainEvaluationBitForBit) {
  ImageSet faces(6);
  for (int f = 0; f < 6; ++f) {
    allocate_float_image(faces[f], 12, 12, 3);
    for (std::size_t i = 0; i < faces[f].data.size(); ++i)
      faces[f].data[i] = static_cast<float>((i * 37 + f * 11) % 97) / 97.0f;
  }
  const ImageSet cube = *add_cube_borders(faces);
  // A 10 x 20 rect input filled with its own pattern, for the cases that read a rect.
  const ImageSet rect{[] {
    FloatImage image;
    allocate_float_image(image, 10, 20, 3);
    for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<float>((i * 13) % 89) / 89.0f;
    return image;
  }()};
  struct Case {
    Projection in, out;
    const char* pattern;
    FilterKind filter;
    float ax, ay, az;
  };
  // The cases mix the rect output's longitude table, nonzero rotations on all three axes, both
  // filters, and disc and cube outputs.
  const Case cases[] = {
      {Projection::Cube, Projection::Rect, "rgss", FilterKind::Linear, 0, 0, 0},
      {Projection::Cube, Projection::Rect, "box3", FilterKind::Nearest, 10, -20, 30},
      {Projection::Rect, Projection::Dome, "box2", FilterKind::Linear, 0, 45, 0},
      {Projection::Rect, Projection::Cube, "cent", FilterKind::Linear, 5, 0, 0},
      {Projection::Cube, Projection::Ball, "box4", FilterKind::Linear, 0, 0, -60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const ImageSet& input = c.in == Projection::Cube ? cube : rect;
    SamplingSettings s;
    s.input = c.in, s.output = c.out, s.pattern = *sample_pattern_from_name(c.pattern), s.filter = c.filter;
    s.angle_x = c.ax, s.angle_y = c.ay, s.angle_z = c.az;
    ImageSet out = output_set(c.out, 16);
    Progress progress;
    std::ostringstream console;
    run_sampling(input, out, s, static_cast<int>(out.size()), progress, console, 2);

    // The reference applies the rotation unconditionally. This matches the worker only because a
    // zero rotation returns its input bit for bit.
    const Rotation rotation = Rotation::from_degrees(c.ax, c.ay, c.az);
    for (int f = 0; f < static_cast<int>(out.size()); ++f)
      for (int r = 0; r < out[0].rows; ++r)
        for (int col = 0; col < out[0].cols; ++col) {
          float want[3] = {0, 0, 0};
          int n = 0;
          for (int k = 0; k < s.pattern.count; ++k) {
            Direction d{};
            // The reference uses the run-time projection calls, one sample at a time, without the
            // longitude table.
            if (!pixel_to_direction(c.out, f, r + s.pattern.offsets[k].first, col + s.pattern.offsets[k].second,
                                    out[0].rows, out[0].cols, d))
              continue;
            d = rotation.apply(d);
            int g;
            float a, b;
            if (!direction_to_pixel(c.in, g, a, b, input[0].rows, input[0].cols, d)) continue;
            add_filtered(c.filter, input[g], a, b, want);
            ++n;
          }
          // The divide happens only when at least one sample was covered; otherwise the pixel
          // stays 0, as in the worker.
          for (int k = 0; k < 3 && n > 0; ++k) want[k] /= static_cast<float>(n);
          // Exact float equality, not closeness: any difference in evaluation order or in the
          // table's values fails here, and the first mismatch stops the test.
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(out[f].pixel(r, col)[k], want[k]) << "face " << f << " (" << r << ", " << col << ")";
        }
  }
}
