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
  return row < form.value.size() ? form.value.Row(row) : fallback;
}

// The reads below come in two forms: from a form and the type of its
// property, and from the property itself (null when the form lacks it), for
// callers that found their properties at once (Properties).

// Value `row` of the property, or `fallback` when it or the row is missing.
inline float ValueOf(const Form* property, float fallback = 0.0f, std::size_t row = 0) {
  return property == nullptr ? fallback : RowValue(*property, row, fallback);
}

inline float ChildValue(const Form& form, std::string_view type, float fallback = 0.0f,
                        std::size_t row = 0) {
  return ValueOf(form.GetPropertyPointer(type), fallback, row);
}

// The first word of the property, or `fallback`.
inline const std::string& WordOf(const Form* property, const std::string& fallback) {
  return property == nullptr || property->word.empty() ? fallback : property->word[0];
}

inline const std::string& ChildWord(const Form& form, std::string_view type,
                                    const std::string& fallback) {
  return WordOf(form.GetPropertyPointer(type), fallback);
}

// A switch given as a word: on when the property is present and its first
// word is not "false".
inline bool SwitchOf(const Form* property) {
  return property != nullptr && (property->word.empty() || property->word[0] != "false");
}

inline bool IsSwitchedOn(const Form& form, std::string_view type) {
  return SwitchOf(form.GetPropertyPointer(type));
}

// Row `row` of the three children `a`, `b`, `c` of the property `type`
// ("position" -> "x", "y", "z"): `fallback` when the property is missing, and
// 0 for each missing child or row.
glm::vec3 Vec3Of(const Form* property, const glm::vec3& fallback, std::size_t row = 0,
                 const char* a = "x", const char* b = "y", const char* c = "z");

inline glm::vec3 ChildVec3(const Form& form, std::string_view type, const glm::vec3& fallback,
                           std::size_t row = 0, const char* a = "x", const char* b = "y",
                           const char* c = "z") {
  return Vec3Of(form.GetPropertyPointer(type), fallback, row, a, b, c);
}

inline glm::vec3 ChildXYZ(const Form& form, std::string_view type, const glm::vec3& fallback,
                          std::size_t row = 0) {
  return ChildVec3(form, type, fallback, row, "x", "y", "z");
}

inline glm::vec3 ChildRGB(const Form& form, std::string_view type, const glm::vec3& fallback,
                          std::size_t row = 0) {
  return ChildVec3(form, type, fallback, row, "r", "g", "b");
}

// "r", "g", "b", "a" of the property `type`, as ChildVec3 reads them.
glm::vec4 RGBAOf(const Form* property, const glm::vec4& fallback, std::size_t row = 0);

inline glm::vec4 ChildRGBA(const Form& form, std::string_view type, const glm::vec4& fallback,
                           std::size_t row = 0) {
  return RGBAOf(form.GetPropertyPointer(type), fallback, row);
}

// The properties of one form that a drawing reads, found in one walk over
// its children where one search per property would visit the same few
// children again and again. `Names` lists the types in the order the form
// keeps its children (byte-wise), which the declaration checks:
//
//   constexpr PropertyNames<3> kNames{{"color", "position", "width"}};
//   static_assert(kNames.Sorted());
//   const Properties<3> found(form, kNames);
//   ValueOf(found[kNames("width")]);
template <std::size_t N>
struct PropertyNames {
  std::array<std::string_view, N> names;

  consteval bool Sorted() const {
    for (std::size_t i = 1; i < N; ++i) {
      if (!(names[i - 1] < names[i])) return false;
    }
    return true;
  }
  // The index of a listed name; a name not listed does not compile.
  consteval std::size_t operator()(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return i;
    }
    throw "not a listed property";
  }
};

// Fills `found[i]` with the form's first child of type `names[i]` (null for
// none); `names` sorted as above.
void FindProperties(const Form& form, const std::string_view* names, std::size_t count,
                    const Form** found);

template <std::size_t N>
class Properties {
 public:
  Properties(const Form& form, const PropertyNames<N>& names) {
    FindProperties(form, names.names.data(), N, found_.data());
  }
  // The property at a name's index; null when the form lacks it.
  const Form* operator[](std::size_t index) const { return found_[index]; }

 private:
  std::array<const Form*, N> found_{};
};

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

// The pick id of row `row` of a form whose "uuid_to_render" is `redirect`
// (null without one): a number word names the id itself, a count of levels
// an ancestor's row (the walk stops at the topmost ancestor); otherwise the
// form's own row id.
std::uint64_t IdToRender(const Form& form, const Form* redirect, std::size_t row);

// The number of rows of a form: its value count.
inline std::size_t RowCount(const Form& form) {
  return form.value.size();
}

}  // namespace vlt::render
