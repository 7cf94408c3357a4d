// The statistics of the tensor inspector: mean, population standard
// deviation, bounds and a 50-bin histogram scaled for the bar graph. No
// state; any thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

namespace vlt::visual {

inline constexpr int kHistogramBins = 50;
// The height of the tallest bar.
inline constexpr float kTallestBar = 1.45f;

struct TensorStatistics {
  float mean = 0.0f;
  float stdev = 0.0f;
  float min = 0.0f;
  float max = 0.0f;
  // False when the bounds are equal (or their difference is NaN): no bars.
  bool has_histogram = false;
  // Bar heights; all 0 when no element falls inside the bounds.
  std::array<float, kHistogramBins> heights{};
};

// Statistics of the elements; a bound not given comes from the data. The
// bins span [min, max + 0.001); elements outside them are not counted.
// Throws std::invalid_argument when a bound is not finite and the histogram
// is asked for.
TensorStatistics ComputeStatistics(std::span<const float> data, std::optional<float> min,
                                   std::optional<float> max);

// "(1,3,224,224)": the sizes truncated to integers; "()" for none.
std::string ShapeText(std::span<const float> shape);

}  // namespace vlt::visual
