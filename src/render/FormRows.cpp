#include "render/FormRows.h"

namespace vlt::render {

glm::vec3 ChildVec3(const Form& form, std::string_view type, const glm::vec3& fallback,
                    std::size_t row, const char* a, const char* b, const char* c) {
  const Form* property = form.GetPropertyPointer(type);
  if (property == nullptr) return fallback;
  return {ChildValue(*property, a, 0.0f, row), ChildValue(*property, b, 0.0f, row),
          ChildValue(*property, c, 0.0f, row)};
}

glm::vec4 ChildRGBA(const Form& form, std::string_view type, const glm::vec4& fallback,
                    std::size_t row) {
  const Form* property = form.GetPropertyPointer(type);
  if (property == nullptr) return fallback;
  return {ChildValue(*property, "r", 0.0f, row), ChildValue(*property, "g", 0.0f, row),
          ChildValue(*property, "b", 0.0f, row), ChildValue(*property, "a", 0.0f, row)};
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
