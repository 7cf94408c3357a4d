/*
 * Does the arithmetic and text parsing for showing a tensor as points: counting elements, choosing
 * dimensions and axes, scaling values for colouring and computing positions. SelectDims and
 * ParseAxisNames share one tokenizer for typed text. The names that ParseAxisNames accepts or
 * DefaultAxisNames makes are in the form LayOutPoints needs. LayOutPoints adds to the coordinates
 * it is given, so the caller must set their starting values first.
 */
#include "visual/TensorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace vlt::visual {
namespace {

// Below this many points the layout loop stays on the calling thread.
constexpr std::size_t kParallelPoints = 4096;

// A fixed set that does not depend on the locale and, unlike std::isspace, is defined for negative
// char values.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The comma-separated tokens of the text with its whitespace removed; empty
// places between commas give no token.
std::vector<std::string> Tokens(std::string_view typed) {
  // "0, 2,,1" gives "0", "2" and "1". Whitespace inside a token vanishes too, so "1 0" reads as
  // "10".
  std::vector<std::string> tokens;
  std::string current;
  for (char c : typed) {
    if (IsSpace(c)) continue;
    if (c == ',') {
      if (!current.empty()) tokens.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

}  // namespace

std::optional<std::uint64_t> ElementCount(std::span<const float> shape) {
  // An empty shape keeps this 1: a scalar has one element.
  std::uint64_t count = 1;
  for (float size : shape) {
    // Sizes between -1 and 0 pass, since they truncate to 0.
    if (!std::isfinite(size) || size <= -1.0f) return std::nullopt;
    const float truncated = std::trunc(size);
    // The bound is 2^64; converting a float that large to uint64_t would be undefined.
    if (truncated >= 18446744073709551616.0f) return std::nullopt;
    const auto dimension = static_cast<std::uint64_t>(truncated);
    // Tests by division before multiplying, so the product never wraps. The zero check guards the
    // division.
    if (dimension != 0 && count > std::numeric_limits<std::uint64_t>::max() / dimension)
      return std::nullopt;
    count *= dimension;
  }
  return count;
}

std::vector<float> SelectDims(std::string_view typed, std::size_t rank, bool& used) {
  std::vector<float> identity(rank);
  for (std::size_t i = 0; i < rank; ++i) identity[i] = static_cast<float>(i);
  std::vector<float> order;
  for (const std::string& token : Tokens(typed)) {
    long long value = 0;
    for (char c : token) {
      // Testing the value before each further digit keeps the multiplication within long long. A
      // sign or other character makes the whole text unusable, and the identity order is returned.
      if (c < '0' || c > '9' || value > std::numeric_limits<int>::max()) {
        used = false;
        return identity;
      }
      value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<int>::max()) {
      used = false;
      return identity;
    }
    order.push_back(static_cast<float>(value));
  }
  while (order.size() < rank) order.push_back(static_cast<float>(order.size()));
  // Missing places were filled with their own position before this step, so the result can be
  // shorter than the rank: "5, 0" for rank 3 becomes 5, 0, 2 and then 0, 2.
  std::erase_if(order, [rank](float axis) { return axis >= static_cast<float>(rank); });
  used = true;
  return order;
}

std::vector<std::string> DefaultAxisNames(std::size_t rank) {
  static const char* const kCycle[] = {"x", "-y", "z"};
  std::vector<std::string> names;
  names.reserve(std::max<std::size_t>(rank, 1));
  // Even rank 0 gets one name. Rank 4 gives x, -y, z, x.
  names.emplace_back("x");
  while (names.size() < rank) names.emplace_back(kCycle[names.size() % 3]);
  return names;
}

std::optional<std::vector<std::string>> ParseAxisNames(std::string_view typed, std::size_t rank) {
  std::vector<std::string> names = Tokens(typed);
  // The count must match exactly; neither missing nor surplus names are tolerated.
  if (names.size() != rank) return std::nullopt;
  for (const std::string& name : names) {
    if (name != "x" && name != "-x" && name != "y" && name != "-y" && name != "z" && name != "-z") {
      return std::nullopt;
    }
  }
  return names;
}

ValueRange FindRange(std::span<const float> data) {
  if (data.empty()) return {};
  // Starting from the first element instead of 0 keeps 0 out of the range of data that lies wholly
  // above or below it.
  ValueRange range{data[0], data[0]};
  for (float value : data) {
    if (value < range.min) range.min = value;
    if (value > range.max) range.max = value;
  }
  return range;
}

void ColourCoordinates(std::span<const float> data, ValueRange range, std::span<float> t) {
  // Only the shorter length is processed; further places in t keep their values.
  const std::size_t count = std::min(data.size(), t.size());
  const float width = std::fabs(range.max - range.min);
  // A constant tensor has no range to spread over: every element takes the
  // colour of the range's start instead of 0 / 0.
  if (width == 0.0f || !std::isfinite(width)) {
    std::fill_n(t.begin(), count, 0.0f);
    return;
  }
  // With a range of -1 to 3, the value 0 gives 1 / 4 = 0.25.
  for (std::size_t k = 0; k < count; ++k) t[k] = (data[k] - range.min) / width;
}

void LayOutPoints(std::span<const float> shape, const std::vector<std::string>& names,
                  std::span<float> x, std::span<float> y, std::span<float> z) {
  static constexpr float kSpacing[] = {0.1f, 0.1f, 1.0f, 1.0f, 1.0f, 1.0f};
  const std::size_t rank = shape.size();
  if (names.size() < rank)
    throw std::invalid_argument("the point layout needs one axis name per dimension");
  // Every name is checked before any point moves.
  for (std::size_t d = 0; d < rank; ++d) {
    const std::string& name = names[d];
    const bool known = (name.size() == 1 || (name.size() == 2 && name[0] == '-')) &&
                       name.back() >= 'x' && name.back() <= 'z';
    if (!known) throw std::invalid_argument("unknown axis name \"" + name + "\"");
  }
  // Each dimension's axis, step and stride; a dimension placed on an axis
  // starts after the extent of the one placed there before it.
  struct Placement {
    int slot;
    float step;
    std::uint64_t stride;
    std::uint64_t size;
  };
  std::vector<Placement> placements;
  float extent[3] = {0.0f, 0.0f, 0.0f};
  std::uint64_t stride = 1;
  for (std::size_t d = 0; d < rank; ++d) {
    const std::string& name = names[d];
    const int slot = name.back() - 'x';
    // Names run from the last dimension to the first, because the last varies fastest in the data.
    // For shape {2, 3} with names x, -y, the 3 goes along x and the 2 along -y.
    const float size_value = shape[rank - 1 - d];
    // The comparison is false for NaN, which therefore counts as size 0.
    const std::uint64_t size = size_value >= 1.0f ? static_cast<std::uint64_t>(size_value) : 0;
    if (size == 0) return;  // no element to place
    const float spacing = d < std::size(kSpacing) ? kSpacing[d] : 1.0f;
    // A second dimension on an axis steps over the whole earlier block: 3 points at step 0.1
    // extend 0.2, so a next spacing of 1 gives step 1.2. The minus sign turns only this
    // dimension's direction.
    const float step = (extent[slot] + spacing) * (name[0] == '-' ? -1.0f : 1.0f);
    extent[slot] = std::fabs(static_cast<float>(size - 1) * step);
    placements.push_back({slot, step, stride, size});
    // Any further dimension would have a stride beyond every possible point index, so its
    // coordinate would stay 0 and add nothing.
    if (stride > std::numeric_limits<std::uint64_t>::max() / size) break;
    stride *= size;
  }

  // One pass over the points, each thread a contiguous run of them. Within a
  // run the coordinates advance like an odometer, so only a run's first point
  // divides.
  float* const axes[3] = {x.data(), y.data(), z.data()};
  const auto points = static_cast<std::int64_t>(std::min({x.size(), y.size(), z.size()}));
#pragma omp parallel if (points > static_cast <std::int64_t>(kParallelPoints))
  {
    int threads = 1;
    int thread = 0;
#ifdef _OPENMP
    threads = omp_get_num_threads();
    thread = omp_get_thread_num();
#endif
    // Each run ends where the next begins, so no point is written by two threads: 10 points on 4
    // threads split at 0, 2, 5, 7 and 10.
    const std::int64_t begin = points * thread / threads;
    const std::int64_t end = points * (thread + 1) / threads;
    std::vector<std::uint64_t> coordinate(placements.size());
    for (std::size_t d = 0; d < placements.size(); ++d) {
      coordinate[d] =
          (static_cast<std::uint64_t>(begin) / placements[d].stride) % placements[d].size;
    }
    for (std::int64_t i = begin; i < end; ++i) {
      for (std::size_t d = 0; d < placements.size(); ++d) {
        // Adding lets several dimensions share an axis and keeps the starting values passed in.
        axes[placements[d].slot][i] += static_cast<float>(coordinate[d]) * placements[d].step;
      }
      for (std::size_t d = 0; d < placements.size(); ++d) {
        // Stops at the first dimension that does not wrap; a wrapped one returns to 0 and carries.
        // With sizes 3 and 2, (2, 0) is followed by (0, 1).
        if (++coordinate[d] < placements[d].size) break;
        coordinate[d] = 0;
      }
    }
  }
}

}  // namespace vlt::visual
