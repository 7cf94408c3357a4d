// The default panel form built in code: a rectangle in the window, a camera,
// a background and a border.
#pragma once

#include <vector>

#include "form/Form.h"

class CorePanels {
 public:
  // A "panel_single" of the rectangle (fractions of the window from its
  // bottom-left corner) with an orbiting 3D camera or a simple orthographic one.
  static Form BuildPanel(float x, float y, float width, float height, bool three_d);

  // "height", "width", "botLeftX" and "botLeftY", in this order.
  static std::vector<Form> BuildDefaultProps(float x, float y, float width, float height);

  // The left edge of the n-th panel of width w counted from the window's
  // right edge.
  static float CalculateXOffset(float width, float count);
};
