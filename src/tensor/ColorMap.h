// Colour tables: the colour of each operator family of a model graph, the
// colour of each operator type, and the palette of pie charts. Built during
// static initialisation and only read afterwards, from any thread.
#pragma once

#include <glm/vec3.hpp>
#include <map>
#include <string>
#include <vector>

namespace vlt {

// Category name to colour.
extern const std::map<std::string, glm::vec3> node_color_scheme;
// Operator type (ONNX or Keras name) to the colour of its category.
extern const std::map<std::string, glm::vec3> node_colors;
extern const std::vector<glm::vec3> pie_colors;

// The colour of an operator type; black for a type the table does not hold.
glm::vec3 NodeColor(const std::string& op_type);

}  // namespace vlt
