// Colours of operator categories (model-graph nodes) and of pie-chart slices.
// Built during static initialisation and only read afterwards, from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace vlt {

// Category name -> colour (19 entries).
extern const std::map<std::string, glm::vec3> node_color_scheme;
// Operator type (ONNX operator or Keras layer class) -> its category's colour.
extern const std::map<std::string, glm::vec3> node_colors;
// Slice colours: the first five in turn, the sixth for the singled-out slice.
extern const std::vector<glm::vec3> pie_colors;

// The colour under `key`, black when the table has none; never inserts.
glm::vec3 ColorOf(const std::map<std::string, glm::vec3>& table, const std::string& key);

}  // namespace vlt
