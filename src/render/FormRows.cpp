#include "render/FormRows.h"

#include <charconv>
#include <memory>

#include "form/Prefetch.h"

namespace vlt::render {

namespace {

// Row `row` of each of the components `names` (any order) of a property,
// 0 for a missing component or row. A vector has a few children, lying apart
// on the heap: they are asked for together, each type is read once, and the
// components' values are asked for before the first is read.
template <std::size_t N>
std::array<float, N> Components(const Form& property, const std::array<const char*, N>& names,
                                std::size_t row) {
  std::array<const Form*, N> found{};
  const auto& children = property.subforms.children;
  if (children.size() > 2 * N) {
    for (std::size_t k = 0; k < N; ++k) found[k] = property.GetPropertyPointer(names[k]);
  } else {
    for (const auto& child : children) vlt::Prefetch(child.get());
    // The children are sorted by type, so the first of a type is the property.
    for (const auto& child : children) {
      if (child == nullptr) continue;
      const std::string_view type = child->type;
      for (std::size_t k = 0; k < N; ++k) {
        if (found[k] == nullptr && type == names[k]) found[k] = child.get();
      }
    }
  }
  for (const Form* part : found) {
    // Only stored rows: the others are made on reading, not kept in memory.
    if (part != nullptr && row < part->value.stored())
      vlt::Prefetch(part->value.StoredData() + row);
  }
  std::array<float, N> out{};
  for (std::size_t k = 0; k < N; ++k) out[k] = ValueOf(found[k], 0.0f, row);
  return out;
}

}  // namespace

glm::vec3 Vec3Of(const Form* property, const glm::vec3& fallback, std::size_t row, const char* a,
                 const char* b, const char* c) {
  if (property == nullptr) return fallback;
  const std::array<float, 3> v = Components<3>(*property, {a, b, c}, row);
  return {v[0], v[1], v[2]};
}

glm::vec4 RGBAOf(const Form* property, const glm::vec4& fallback, std::size_t row) {
  if (property == nullptr) return fallback;
  const std::array<float, 4> v = Components<4>(*property, {"r", "g", "b", "a"}, row);
  return {v[0], v[1], v[2], v[3]};
}

namespace {

// Byte-wise order; names that differ in their first byte, the usual case, are
// told apart without a call into the library.
bool Before(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a.front() != b.front()) {
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
  }
  return a < b;
}

}  // namespace

void FindProperties(const Form& form, const std::string_view* names, std::size_t count,
                    const Form** found) {
  const auto& children = form.subforms.children;
  // A form with many children is searched name by name, since one walk would
  // visit them all.
  if (children.size() > 2 * count + 8) {
    for (std::size_t j = 0; j < count; ++j) found[j] = form.GetPropertyPointer(names[j]);
    return;
  }
  // The children are scattered on the heap: all of them are asked for before
  // the first is read, so that their reads overlap.
  for (const auto& child : children) vlt::Prefetch(child.get());
  // Both lists are sorted: each child's type is read once, and the first
  // child of a type is its property.
  std::size_t j = 0;
  for (std::size_t i = 0; i < children.size() && j < count; ++i) {
    const Form* child = children[i].get();
    if (child == nullptr) continue;
    const std::string_view type = child->type;
    while (j < count && Before(names[j], type)) found[j++] = nullptr;
    if (j < count && names[j] == type) found[j++] = child;
  }
  for (; j < count; ++j) found[j] = nullptr;
}

std::uint64_t IdToRender(const Form& form, const Form* redirect, std::size_t row) {
  if (redirect == nullptr) return RowId(form, row);

  // A word names the id itself; one that is not a number keeps the form's own.
  if (!redirect->word.empty() && !redirect->word[0].empty()) {
    const std::string& word = redirect->word[0];
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), id);
    return error == std::errc() ? id : RowId(form, row);
  }

  // No word: an ancestor, counted in levels up. The walk stops at the topmost
  // ancestor rather than running past the root.
  const float levels = RowValue(*redirect, 0);
  if (!(levels >= 1.0f)) return RowId(form, row);
  const auto count = levels >= 1e9f ? 1000000000L : static_cast<long>(levels);
  const Form* ancestor = &form;
  std::shared_ptr<const Form> holder;
  for (long step = 0; step < count; ++step) {
    std::shared_ptr<const Form> parent = ancestor->parent.lock();
    if (!parent) break;
    holder = std::move(parent);
    ancestor = holder.get();
  }
  return RowId(*ancestor, row);
}

Vec3Rows::Vec3Rows(const Form* holder, const char* a, const char* b, const char* c) {
  if (holder == nullptr || holder->IsNil()) return;
  present_ = true;
  parts_[0] = holder->GetPropertyPointer(a);
  parts_[1] = holder->GetPropertyPointer(b);
  parts_[2] = holder->GetPropertyPointer(c);
}

glm::vec3 Vec3Rows::at(std::size_t row) const {
  glm::vec3 out(0.0f);
  for (int i = 0; i < 3; ++i) {
    if (parts_[i] != nullptr) out[i] = RowValue(*parts_[i], row);
  }
  return out;
}

bool Vec3Rows::has(std::size_t row) const {
  for (const Form* part : parts_) {
    if (part != nullptr && row >= part->value.size()) return false;
  }
  return true;
}

RgbaRows::RgbaRows(const Form* holder) {
  if (holder == nullptr || holder->IsNil()) return;
  present_ = true;
  const char* names[4] = {"r", "g", "b", "a"};
  for (int i = 0; i < 4; ++i) parts_[i] = holder->GetPropertyPointer(names[i]);
}

glm::vec4 RgbaRows::at(std::size_t row) const {
  glm::vec4 out(0.0f);
  for (int i = 0; i < 4; ++i) {
    if (parts_[i] != nullptr) out[i] = RowValue(*parts_[i], row);
  }
  return out;
}

}  // namespace vlt::render
