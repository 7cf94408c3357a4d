// The cell grid of a "table" form: which cells of its "tablecell" data are in
// view, where each one sits, what it reads and whether it is marked.
#pragma once

#include <cstddef>
#include <glm/vec3.hpp>
#include <string>
#include <vector>

class Form;

namespace vlt::render {

struct TableCell {
  std::size_t index = 0;
  glm::vec3 position{0.0f};
  std::string text;
  bool highlighted = false;
};

// Rows are 0.05 apart and cells 0.3, from the top of the table's quad down.
inline constexpr float kTableRowStep = 0.05f;
inline constexpr float kTableColumnStep = 0.3f;

// Replaces `cells` with the visible cells of `table` (the list keeps its
// capacity). A table with fewer than one column has none.
void LayoutTableCells(const Form& table, std::vector<TableCell>& cells);

}  // namespace vlt::render
