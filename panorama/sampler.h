// The sampling run: every output pixel becomes the average of its pattern's
// samples, each taken through output projection -> rotation -> input
// projection -> filter. One job per output row, run in batches of as many
// rows as there are logical processors, with the progress bar moved per batch.
#pragma once

#include <functional>
#include <iosfwd>
#include <vector>

#include "panorama/float_image.h"
#include "panorama/progress.h"
#include "panorama/projection.h"
#include "panorama/sampling.h"

namespace orbisk {

struct SamplingSettings {
  Projection input = Projection::Cube;
  Projection output = Projection::Rect;
  SamplePattern pattern;
  FilterKind filter = FilterKind::Linear;
  float angle_x = 0, angle_y = 0, angle_z = 0;  // degrees
};

// What every row job shares and nobody changes during the run.
struct RowContext {
  Rotation rotation;
  // Rect output only: sine and cosine of the longitude of column position
  // c + column offset k, at [(k * cols + c) * 2].
  std::vector<float> longitude;
};

struct RowJob {
  const ImageSet* input;
  ImageSet* output;
  const SamplePattern* pattern;
  float angle_x, angle_y, angle_z;
  FilterKind filter;
  Projection input_projection;
  Projection output_projection;
  int outputs;
  int row;
  const RowContext* context;
};

RowContext make_row_context(const SamplingSettings& settings, int output_cols);

// Fills row job.row of every output image.
void sample_row(const RowJob& job);

// Runs on `threads` processors (at least 2 are assumed, as the batch size);
// moves the bar from progress.counter to 90.
void run_sampling(const ImageSet& input, ImageSet& output, const SamplingSettings& settings, int outputs,
                  Progress& progress, std::ostream& console, int threads);

}  // namespace orbisk
