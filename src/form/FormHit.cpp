/*
 * Hit testing over nested rectangles, each stored as fractions of its parent's rectangle. Clicked
 * starts from the w by h area, narrows it to the current form, and passes it to Contains for each
 * child until none holds the point.
 */
#include "form/Form.h"

namespace {

// The first value of a property, when the property holds one.
bool FirstValue(const Form& form, std::string_view property_type, float& out) {
  const Form* property = form.GetPropertyPointer(property_type);
  if (!property || property->value.empty()) return false;
  out = property->value.front();
  return true;
}

}  // namespace

// Edges count as inside; a form lacking any of the four values is never hit. In a parent spanning
// 0 to 200, botLeftX 0.25 and width 0.5 cover 50 to 150.
bool Form::Contains(float x, float y, float right, float left, float top, float bottom) const {
  float width = 0.0f;
  float height = 0.0f;
  float bot_left_x = 0.0f;
  float bot_left_y = 0.0f;
  if (!FirstValue(*this, "width", width) || !FirstValue(*this, "height", height) ||
      !FirstValue(*this, "botLeftX", bot_left_x) || !FirstValue(*this, "botLeftY", bot_left_y)) {
    return false;
  }
  const float extent_x = right - left;
  const float extent_y = top - bottom;
  const float rect_left = left + bot_left_x * extent_x;
  const float rect_right = rect_left + width * extent_x;
  const float rect_bottom = bottom + bot_left_y * extent_y;
  const float rect_top = rect_bottom + height * extent_y;
  return x >= rect_left && x <= rect_right && y >= rect_bottom && y <= rect_top;
}

Form::HitRecord Form::Clicked(float x, float y, float w, float h) {
  float left = 0.0f;
  float right = w;
  float bottom = 0.0f;
  float top = h;
  // The starting form is not tested, so it is the result even for a point outside it.
  Form* current = this;
  while (true) {
    float width = 0.0f;
    float offset = 0.0f;
    if (FirstValue(*current, "width", width) && FirstValue(*current, "botLeftX", offset)) {
      const float extent = right - left;
      // The extent is taken before left moves, so width stays a fraction of the parent's span.
      left = left + offset * extent;
      right = left + width * extent;
    }
    float height = 0.0f;
    if (FirstValue(*current, "height", height) && FirstValue(*current, "botLeftY", offset)) {
      const float extent = top - bottom;
      bottom = bottom + offset * extent;
      top = bottom + height * extent;
    }
    Form* next = nullptr;
    // Where children overlap, the first in container order wins.
    for (const auto& child : current->subforms.children) {
      if (child && child->Contains(x, y, right, left, top, bottom)) {
        next = child.get();
        break;
      }
    }
    if (!next || next == current) break;
    current = next;
  }
  return HitRecord{current, right - left, top - bottom, x - left, y - bottom};
}

glm::vec2 Form::LocalXY(float x, float y, float w, float h) const {
  // Maps 0 to w onto -1 to 1, so x = w / 2 gives 0.
  return glm::vec2(2.0f * x / w - 1.0f, 2.0f * y / h - 1.0f);
}
