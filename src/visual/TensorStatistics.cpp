/*
 * Reduces a span of floats to summary numbers and bar heights, and formats sizes as text.
 * ComputeStatistics settles the bounds first, because the early return, the finiteness check and
 * the bins all depend on them. The mean and deviation cover every element, even those that given
 * bounds keep out of the bars. Counting and scaling come last, once the bounds are known to be
 * finite and different.
 */
#include "visual/TensorStatistics.h"

#include <algorithm>
#include <boost/histogram/axis/regular.hpp>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace vlt::visual {

TensorStatistics ComputeStatistics(std::span<const float> data, std::optional<float> min,
                                   std::optional<float> max) {
  TensorStatistics stats;
  // A bound not given comes from one pass over the data.
  if (!min || !max) {
    float low = data.empty() ? 0.0f : data[0];
    float high = low;
    for (float value : data) {
      // A NaN fails both comparisons and is passed over, unless it is the first element, which
      // seeds both bounds.
      if (value < low) low = value;
      if (value > high) high = value;
    }
    if (!min) min = low;
    if (!max) max = high;
  }
  stats.min = *min;
  stats.max = *max;

  const auto n = static_cast<double>(data.size());
  double sum = 0.0;
  for (float value : data) sum += value;
  stats.mean = data.empty() ? 0.0f : static_cast<float>(sum / n);

  const float width = stats.max - stats.min;
  // The deviation stays 0 on this path, even if the caller gave equal bounds for varied data. Two
  // equal infinities differ by NaN and also return here instead of throwing.
  if (width == 0.0f || std::isnan(width)) return stats;
  if (!std::isfinite(stats.min) || !std::isfinite(stats.max)) {
    throw std::invalid_argument("the histogram bounds are not finite");
  }

  double squares = 0.0;
  for (float value : data) {
    const float deviation = value - stats.mean;
    squares += deviation * deviation;
  }
  stats.stdev = data.empty() ? 0.0f : static_cast<float>(std::sqrt(squares / n));

  // One regular axis over [min, max + 0.001); elements in its flow bins are
  // not shown. The axis places each element, a plain array counts.
  const boost::histogram::axis::regular<> axis(kHistogramBins, static_cast<double>(stats.min),
                                               static_cast<double>(stats.max) + 0.001);
  std::array<std::uint64_t, kHistogramBins> counts{};
  for (float value : data) {
    const int bin = axis.index(static_cast<double>(value));
    // The index is -1 below the range and 50 above it. With bounds 0 and 1 a bin is 0.02002 wide,
    // so the value 1 lands in bin 49; without the added 0.001 it would fall in the overflow bin.
    if (bin >= 0 && bin < kHistogramBins) ++counts[static_cast<std::size_t>(bin)];
  }
  float largest = 0.0f;
  for (int bin = 0; bin < kHistogramBins; ++bin) {
    stats.heights[bin] = static_cast<float>(counts[static_cast<std::size_t>(bin)]);
    largest = std::max(largest, stats.heights[bin]);
  }
  stats.has_histogram = true;
  // Nothing counted (bounds that exclude every element): flat bars rather than 0 / 0.
  if (largest > 0.0f) {
    // Counts of 10 and 5 become heights of 1.45 and 0.725.
    const float scale = kTallestBar / largest;
    for (float& height : stats.heights) height *= scale;
  }
  return stats;
}

std::string ShapeText(std::span<const float> shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ',';
    const float size = shape[i];
    // Casting a NaN or out-of-range float to an integer is undefined, so such a size prints as 0.
    const bool fits = std::isfinite(size) && size > -2147483649.0f && size < 2147483648.0f;
    text += std::to_string(fits ? static_cast<std::int32_t>(size) : 0);
  }
  return text + ")";
}

}  // namespace vlt::visual
