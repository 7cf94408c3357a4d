// Pieces shared by the chart builders of the dispatcher.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "form/Form.h"

namespace vlt::charts {

// The most rows one series (or surface) may hold: a window or a point count
// beyond it is cut to it, with a message.
inline constexpr int kMaxRows = 1'000'000;

// An empty chart form of the type, the root of its template.
inline std::shared_ptr<Form> NewChart(const char* type) {
  auto chart = std::make_shared<Form>(type);
  chart->subforms.SetParent(chart);
  return chart;
}

// hi − lo, but never below the float epsilon (nor NaN): data that do not
// span map to the bottom of the axis instead of dividing by zero.
inline float Span(float lo, float hi) {
  const float span = hi - lo;
  return span >= std::numeric_limits<float>::epsilon() ? span
                                                       : std::numeric_limits<float>::epsilon();
}

// The colour scale of a height map: 2 / the largest height, or 1 when no
// height is above zero.
inline float HeightmapMultiplier(const std::vector<float>& heights) {
  float highest = 0.0f;
  for (float h : heights) highest = std::max(highest, h);
  return highest > 0.0f ? 2.0f / highest : 1.0f;
}

// A "heightmap_color_multiplier" below the surface form with a row per
// height and the scale as its value.
inline void SetHeightmapMultiplier(Form& surface, const std::vector<float>& heights) {
  std::shared_ptr<Form> multiplier = surface.GetOrAddProperty("heightmap_color_multiplier");
  multiplier->FusedResize(static_cast<int>(heights.size()), true, false, false, false);
  if (multiplier->value.empty()) multiplier->value.push_back(0.0f);
  multiplier->value[0] = HeightmapMultiplier(heights);
}

// A form of the type with "x", "y", "z" (or "r", "g", "b") children of one row.
inline std::shared_ptr<Form> AddTriple(Form& parent, const char* type, const char* a, const char* b,
                                       const char* c) {
  std::shared_ptr<Form> triple = parent.GetOrAddProperty(type);
  for (const char* axis : {a, b, c}) triple->GetOrAddProperty(axis);
  return triple;
}

// The values of one child of a fused form (the rows of "x", say).
inline std::vector<float>& Rows(Form& parent, const char* type) {
  return parent.GetOrAddProperty(type)->value;
}

// The C library's rand() after srand(seed) as this platform computes it (an
// additive lagged Fibonacci generator over 31 words), kept by each chart, so
// that its random colours repeat and no other thread's draws change them.
class SeededRand {
 public:
  explicit SeededRand(std::uint32_t seed) {
    auto word = static_cast<std::int32_t>(seed == 0 ? 1 : seed);
    state_[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < kDegree; ++i) {
      // 16807 · word mod (2^31 − 1), without overflow.
      const std::int32_t hi = word / 127773;
      const std::int32_t lo = word % 127773;
      word = 16807 * lo - 2836 * hi;
      if (word < 0) word += 2147483647;
      state_[i] = static_cast<std::uint32_t>(word);
    }
    for (int i = 0; i < kDegree * 10; ++i) Next();
  }

  // 0 to 2^31 − 1.
  std::int32_t Next() {
    state_[front_] += state_[rear_];
    const auto result = static_cast<std::int32_t>(state_[front_] >> 1);
    front_ = (front_ + 1) % kDegree;
    rear_ = (rear_ + 1) % kDegree;
    return result;
  }

  // A draw divided by 2^31: 0 up to, not including, 1.
  float Unit() { return static_cast<float>(static_cast<double>(Next()) / 2147483648.0); }

 private:
  static constexpr int kDegree = 31;
  std::uint32_t state_[kDegree] = {};
  int front_ = 3;
  int rear_ = 0;
};

}  // namespace vlt::charts
