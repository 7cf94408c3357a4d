// The frame around a chart form: background outline, axis labels, level
// marks and division lines. Safe to call again on the same chart.
#pragma once

#include <glm/vec3.hpp>
#include <memory>
#include <string>

#include "form/Form.h"

class Dashboard {
 public:
  // A labelled mark at height `value` above `origin`; a known name is moved.
  static void TickMark(std::shared_ptr<Form> chart, std::string name, float value, glm::vec3 color,
                       glm::vec3 origin);
  // The background of the older chart kind, built once.
  static void BorderDEPRECATED(std::shared_ptr<Form> chart, std::string title, float height,
                               float width, glm::vec3 color, float font_size);
  // The background of a line chart, built once.
  static void Border(std::shared_ptr<Form> chart, float height, float width, std::string x_label,
                     std::string y_label, glm::vec3 color, float label_offset);
  // Horizontal lines every 1 / per_unit up and down from `origin`, built once.
  static void AddDivisions(std::shared_ptr<Form> chart, float per_unit, float height, float width,
                           glm::vec3 origin);
};
