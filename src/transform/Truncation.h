// Whole numbers read from form values. A count, index or limit comes from a
// file as a float: it is truncated towards zero, NaN reads as 0, and a value
// beyond the target type is held at the type's limit, so no conversion is
// ever undefined.
#pragma once

#include <cmath>
#include <limits>

namespace vlt {

template <typename Integer>
Integer TruncateTo(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLow = static_cast<double>(std::numeric_limits<Integer>::min());
  constexpr double kHigh = static_cast<double>(std::numeric_limits<Integer>::max());
  if (v <= kLow) return std::numeric_limits<Integer>::min();
  if (v >= kHigh) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(v);
}

}  // namespace vlt
