// Checked reads of form properties for drawing. Every value the renderer
// takes from a form goes through these: a missing property, a missing child
// or a row past the end of a fused form reads as the fallback, never as an
// unchecked index.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <string>
#include <string_view>

#include "form/Form.h"

namespace vlt::render {

// The integer part of a value read from a form, saturated: values from forms
// may be huge, negative or NaN (which reads 0).
inline long long WholeValue(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<long long>(std::clamp(static_cast<double>(value), -1e15, 1e15));
}

// The same within the range of int.
inline int WholeInt(float value) {
  return static_cast<int>(std::clamp<long long>(WholeValue(value), INT_MIN, INT_MAX));
}

// Value `row` of the form itself, or `fallback` when it holds no such row.
inline float RowValue(const Form& form, std::size_t row, float fallback = 0.0f) {
  return row < form.value.size() ? form.value[row] : fallback;
}

// Value `row` of the child `type`, or `fallback` when the child or the row is
// missing.
inline float ChildValue(const Form& form, std::string_view type, float fallback = 0.0f,
                        std::size_t row = 0) {
  const Form* child = form.GetPropertyPointer(type);
  return child == nullptr ? fallback : RowValue(*child, row, fallback);
}

// The first word of the child `type`, or `fallback`.
inline const std::string& ChildWord(const Form& form, std::string_view type,
                                    const std::string& fallback) {
  const Form* child = form.GetPropertyPointer(type);
  return child == nullptr || child->word.empty() ? fallback : child->word[0];
}

// A switch given as a word: on when the property is present and its first
// word is not "false".
inline bool IsSwitchedOn(const Form& form, std::string_view type) {
  const Form* property = form.GetPropertyPointer(type);
  return property != nullptr && (property->word.empty() || property->word[0] != "false");
}

// Row `row` of the three children `a`, `b`, `c` of the property `type`
// ("position" -> "x", "y", "z"): `fallback` when the property is missing, and
// 0 for each missing child or row.
glm::vec3 ChildVec3(const Form& form, std::string_view type, const glm::vec3& fallback,
                    std::size_t row = 0, const char* a = "x", const char* b = "y",
                    const char* c = "z");

inline glm::vec3 ChildXYZ(const Form& form, std::string_view type, const glm::vec3& fallback,
                          std::size_t row = 0) {
  return ChildVec3(form, type, fallback, row, "x", "y", "z");
}

inline glm::vec3 ChildRGB(const Form& form, std::string_view type, const glm::vec3& fallback,
                          std::size_t row = 0) {
  return ChildVec3(form, type, fallback, row, "r", "g", "b");
}

// "r", "g", "b", "a" of the property `type`, as ChildVec3 reads them.
glm::vec4 ChildRGBA(const Form& form, std::string_view type, const glm::vec4& fallback,
                    std::size_t row = 0);

// Rows of three sibling values ("x", "y", "z" below "position") resolved once,
// read row by row with a bounds check: the per-row reads of fused forms.
class Vec3Rows {
 public:
  Vec3Rows() = default;
  // `holder` is the property ("position"); null or missing children read 0.
  Vec3Rows(const Form* holder, const char* a, const char* b, const char* c);

  // Row `row`, 0 for each component that lacks it.
  glm::vec3 at(std::size_t row) const;
  // Whether every component present has the row.
  bool has(std::size_t row) const;
  bool present() const { return present_; }

 private:
  const Form* parts_[3] = {nullptr, nullptr, nullptr};
  bool present_ = false;
};

// "r", "g", "b", "a" rows of a property, resolved once like Vec3Rows.
class RgbaRows {
 public:
  RgbaRows() = default;
  explicit RgbaRows(const Form* holder);

  // Row `row`, 0 for each channel that lacks it.
  glm::vec4 at(std::size_t row) const;
  bool present() const { return present_; }

 private:
  const Form* parts_[4] = {nullptr, nullptr, nullptr, nullptr};
  bool present_ = false;
};

// The id of one fused row of a form: a row past the end (or negative as a
// 32-bit number) selects the last; 0 for a form without ids.
inline std::uint64_t RowId(const Form& form, std::size_t row) {
  if (form.uuid.empty()) return 0;
  const auto index = static_cast<std::int32_t>(row);
  if (index < 0 || static_cast<std::size_t>(index) >= form.uuid.size()) return form.uuid.back();
  return form.uuid[static_cast<std::size_t>(index)];
}

// Calls `visit` with each direct child of type `type`, in child order.
template <typename Visit>
void ForEachChildOfType(const Form& form, std::string_view type, Visit&& visit) {
  const int first = form.subforms.FindFirst(type);
  if (first < 0) return;
  const auto& children = form.subforms.children;
  for (std::size_t i = static_cast<std::size_t>(first); i < children.size(); ++i) {
    if (!children[i] || children[i]->type != type) break;
    visit(*children[i]);
  }
}

// The first `out.size()` direct children of type `type`, in child order;
// returns how many there are in all (which may exceed what `out` holds).
template <std::size_t N>
std::size_t ChildrenOfType(const Form& form, std::string_view type,
                           std::array<const Form*, N>& out) {
  out.fill(nullptr);
  std::size_t count = 0;
  ForEachChildOfType(form, type, [&](const Form& child) {
    if (count < N) out[count] = &child;
    ++count;
  });
  return count;
}

// The number of rows of a form: its value count.
inline std::size_t RowCount(const Form& form) {
  return form.value.size();
}

}  // namespace vlt::render
