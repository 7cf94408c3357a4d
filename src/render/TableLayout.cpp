/*
 * Turns a table's view settings into placed cells in one pass. The view is first reduced to a
 * half-open range of indices into the data values, then a pen walks that range row by row. Text
 * and marking depend on a cell's index in the whole data, not on its place in the view.
 */
#include "render/TableLayout.h"

#include <algorithm>
#include <cmath>

#include "form/Form.h"
#include "render/FormRows.h"

namespace vlt::render {
void LayoutTableCells(const Form& table, std::vector<TableCell>& cells) {
  cells.clear();
  const Form& quad = table.GetPropertyReference("quad_compact");
  const Form& content = quad.GetPropertyReference("tablecell");
  const Form& data = content.GetPropertyReference("data");
  const long long count = static_cast<long long>(data.value.size());
  // Counts beyond the number of cells lay out the same cells, and keep the
  // products below from overflowing.
  const long long limit = count + 1;
  const long long columns = std::min(WholeValue(ChildValue(content, "number_of_columns")), limit);
  if (columns <= 0) return;

  const glm::vec3 offset = ChildXYZ(content, "offset", glm::vec3(0.0f));
  const long long view_index =
      std::min(WholeValue(ChildValue(content, "row_view_index", 0.0f)), limit);
  const long long view_rows =
      std::min(WholeValue(ChildValue(content, "row_view_size", 100.0f)), limit);
  const long long first = view_index < 0 ? 0 : std::min(view_index * columns, count);
  // With 10 values, 3 columns, view index 1 and view size 2, `first` is 3 and `end` is min(10, 3 +
  // 6) = 9, so cells 3 to 8 are laid out.
  const long long end = std::min(count, first + std::max(0LL, view_rows) * columns);
  if (first >= end) return;

  const float mark_start = ChildValue(content, "start_highlight", 0.0f);
  const float mark_end =
      ChildValue(content, "end_highlight", mark_start + static_cast<float>(columns));
  const glm::vec3 origin = ChildXYZ(table, "position", glm::vec3(0.0f));
  glm::vec3 pen(origin.x, origin.y + ChildValue(quad, "height"), origin.z + offset.z);

  for (long long i = first; i < end; ++i) {
    // Past the early return, `first` is a multiple of `columns`, so the first cell takes this
    // branch too and the top row lies one step below the starting pen.
    if (i % columns == 0) {
      pen = glm::vec3(origin.x, pen.y - kTableRowStep, pen.z);
    } else {
      pen.x += kTableColumnStep;
    }
    TableCell& cell = cells.emplace_back();
    const auto index = static_cast<std::size_t>(i);
    cell.index = index;
    // The x and y offsets are added to a copy, since adding them to the pen would accumulate from
    // cell to cell.
    cell.position = pen + glm::vec3(offset.x, offset.y, 0.0f);
    const bool has_word = index < data.word.size() && !data.word[index].empty();
    cell.text = has_word ? data.word[index] : std::to_string(data.value[index]);
    cell.highlighted = static_cast<double>(i) >= mark_start && static_cast<double>(i) < mark_end;
  }
}

}  // namespace vlt::render
