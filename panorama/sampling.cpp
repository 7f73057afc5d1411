// The named sample patterns and filters.
#include "panorama/sampling.h"

namespace orbisk {

// Looks the name up among five fixed patterns. Offsets are (row, column) fractions of a pixel
// measured from its corner. Any other name gives nullopt.
std::optional<SamplePattern> sample_pattern_from_name(std::string_view name) {
  SamplePattern p;
  // Pairs every row step with every column step, so n steps give n*n offsets. The four steps of
  // box4 fill all 16 slots.
  auto grid = [&p](std::initializer_list<float> steps) {
    for (float r : steps)
      for (float c : steps) p.offsets[p.count++] = {r, c};
  };
  if (name == "cent") {
    p.offsets[p.count++] = {0.5f, 0.5f};
  } else if (name == "rgss") {
    // Four samples, with each row position and each column position used exactly once.
    for (auto o : {std::pair{0.125f, 0.625f}, {0.375f, 0.125f}, {0.625f, 0.875f}, {0.875f, 0.375f}})
      p.offsets[p.count++] = o;
  } else if (name == "box2") {
    grid({0.25f, 0.75f});
  } else if (name == "box3") {
    // Each step is the centre of one of three equal bands of the pixel.
    grid({1.0f / 6.0f, 0.5f, 5.0f / 6.0f});
  } else if (name == "box4") {
    grid({0.125f, 0.375f, 0.625f, 0.875f});
  } else {
    return std::nullopt;
  }
  return p;
}

std::optional<FilterKind> filter_from_name(std::string_view name) {
  if (name == "linear") return FilterKind::Linear;
  if (name == "nearest") return FilterKind::Nearest;
  return std::nullopt;
}

// Any kind other than Nearest reads through the linear filter.
void add_filtered(FilterKind kind, const FloatImage& image, float a, float b, float* acc) {
  if (kind == FilterKind::Nearest)
    NearestFilter::add(image, a, b, acc);
  else
    LinearFilter::add(image, a, b, acc);
}

}  // namespace orbisk
