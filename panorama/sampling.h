// Supersampling patterns and reconstruction filters: where inside an output
// pixel the samples lie, and how one input position is read.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "panorama/float_image.h"
#include "panorama/projection.h"

namespace orbisk {

struct SamplePattern {
  int count = 0;
  std::array<std::pair<float, float>, 16> offsets{};  // (row, column) from the pixel's corner
};

std::optional<SamplePattern> sample_pattern_from_name(std::string_view name);

enum class FilterKind { Nearest, Linear };

std::optional<FilterKind> filter_from_name(std::string_view name);

// Both filters add the value read at (a, b) to acc[0..kChannels).
struct NearestFilter {
  ORBISK_HOT_INLINE static void add(const FloatImage& image, float a, float b, float* acc) {
    const float ar = std::clamp(a - 0.5f, 0.0f, static_cast<float>(image.rows - 1));
    const float bc = std::clamp(b - 0.5f, 0.0f, static_cast<float>(image.cols - 1));
    // Halves go to the even neighbour: the current rounding mode is to-nearest-even.
    const float* p = image.pixel(static_cast<int>(std::nearbyint(ar)), static_cast<int>(std::nearbyint(bc)));
    static_assert(kChannels == 3);
    acc[0] += p[0], acc[1] += p[1], acc[2] += p[2];
  }
};

struct LinearFilter {
  ORBISK_HOT_INLINE static void add(const FloatImage& image, float a, float b, float* acc) {
    const float ar = std::clamp(a - 0.5f, 0.0f, static_cast<float>(image.rows - 1));
    const float bc = std::clamp(b - 0.5f, 0.0f, static_cast<float>(image.cols - 1));
    const float r0f = std::floor(ar), c0f = std::floor(bc);
    const int r0 = static_cast<int>(r0f), r1 = static_cast<int>(std::ceil(ar));
    const int c0 = static_cast<int>(c0f), c1 = static_cast<int>(std::ceil(bc));
    const float fa = ar - r0f, fb = bc - c0f;
    const float* p00 = image.pixel(r0, c0);
    const float* p01 = image.pixel(r0, c1);
    const float* p10 = image.pixel(r1, c0);
    const float* p11 = image.pixel(r1, c1);
    auto blend = [&](int k) {
      return (p11[k] * fb + p10[k] * (1.0f - fb)) * fa + (p01[k] * fb + p00[k] * (1.0f - fb)) * (1.0f - fa);
    };
    static_assert(kChannels == 3);  // written out: the channel loop must not stay a loop
    acc[0] += blend(0), acc[1] += blend(1), acc[2] += blend(2);
  }
};

void add_filtered(FilterKind kind, const FloatImage& image, float a, float b, float* acc);

}  // namespace orbisk
