#pragma once

#include <cmath>

// A strict weak order over floats that sorts NaN after every number (and NaNs as equal), for
// sorting by a float key such as a transform's "order" value. The plain < is not an order once
// a NaN is present, and std::sort with it is undefined.
inline bool FloatOrderLess(float a, float b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return !a_nan && b_nan;
  return a < b;
}
