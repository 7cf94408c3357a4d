// The first word, value and uuid of a form, as most readers and writers want them: a form
// without one reads as empty or 0, and writing gives it its first one.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "form/Form.h"

namespace vlt {

inline const std::string& FirstWord(const Form& form) {
  static const std::string kEmpty;
  return form.word.empty() ? kEmpty : form.word[0];
}

inline float FirstValue(const Form& form) {
  return form.value.empty() ? 0.0f : form.value[0];
}

// 0 (no form) when the form has no uuid.
inline unsigned long long FirstUuid(const Form& form) {
  return form.uuid.empty() ? 0ULL : form.uuid[0];
}

inline void SetFirstWord(Form& form, std::string w) {
  if (form.word.empty()) {
    form.word.push_back(std::move(w));
  } else {
    form.word[0] = std::move(w);
  }
}

inline void SetFirstValue(Form& form, float v) {
  if (form.value.empty()) {
    form.value.push_back(v);
  } else {
    form.value[0] = v;
  }
}

// Sort keys read from form values: NaN after every number, so a sort is
// always well defined.
inline bool KeyLess(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// The places of the `kept` lowest keys (KeyLess), lowest first; equal keys keep the order of
// their places. Only the keys kept are sorted.
inline std::vector<std::size_t> LowestKeys(const std::vector<float>& keys, std::size_t kept) {
  std::vector<std::size_t> places(keys.size());
  for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
  const auto before = [&keys](std::size_t a, std::size_t b) {
    if (KeyLess(keys[a], keys[b])) return true;
    if (KeyLess(keys[b], keys[a])) return false;
    return a < b;
  };
  kept = std::min(kept, places.size());
  if (kept < places.size()) {
    std::partial_sort(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(kept),
                      places.end(), before);
    places.resize(kept);
  } else {
    std::sort(places.begin(), places.end(), before);
  }
  return places;
}

}  // namespace vlt
