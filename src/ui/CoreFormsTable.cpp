// The frame of a data table: a textured background quad that carries the
// cell content, sized from its row and column counts, with a row window.
#include <algorithm>
#include <cmath>

#include "ui/CoreForms.h"

namespace {

// A table never shows more rows at once than this.
constexpr int kMaxRowsInView = 100;

// The first value of the first form of that type below the content, cut to
// a whole number towards zero; 0 when there is none or it is not a number
// that fits.
int CountBelow(Form& content, const std::string& type) {
  std::shared_ptr<Form> form = content.GetSharedFormByType(type, false);
  if (!form || form->value.empty()) return 0;
  const float number = form->value[0];
  if (!std::isfinite(number) || number < 0.0f || number > 2.0e9f) return 0;
  return static_cast<int>(std::trunc(number));
}

}  // namespace

std::shared_ptr<Form> CoreForms::BuildTable(std::shared_ptr<Form> content) {
  auto table = std::make_shared<Form>("table", true);
  if (!content) content = std::make_shared<Form>("tablecell");

  const int rows = CountBelow(*content, "number_of_rows");
  const int columns = CountBelow(*content, "number_of_columns");
  const int rows_in_view = std::min(rows, kMaxRowsInView);

  content->AddFormMove(Form("row_view_index", 0.0f));
  content->AddFormMove(Form("row_view_size", static_cast<float>(rows_in_view)));

  table->AddFormMove(BuildPosition(0.05f, 0.0f, 0.001f));
  table->AddFormMove(BuildColor(1.0f, 1.0f, 1.0f, "color"));

  const float height =
      static_cast<float>(static_cast<double>(rows_in_view + 4) * static_cast<double>(0.05f));
  const float width =
      static_cast<float>(static_cast<double>(static_cast<float>(columns) * 0.3f) + 0.05);

  Form quad("quad_compact", true);
  quad.AddFormMove(Form("texture", std::string("images/ui/top_brush.png")));
  quad.AddFormMove(BuildColor(0.1f, 0.1f, 0.1f, "color"));
  quad.AddFormMove(BuildPosition(0.0f, 0.0f, 0.0f));
  quad.AddFormMove(Form("height", height));
  quad.AddFormMove(Form("width", width));
  quad.AddFormMove(Form("uuid_to_render", 1.0f));
  quad.AddFormMove(Form("unselectable"));
  quad.AddForm(content);
  table->AddFormMove(std::move(quad));
  return table;
}

Form CoreForms::BuildTableBackground(glm::vec3, glm::vec3, glm::vec3, glm::vec3, float r, float g,
                                     float b) {
  Form quad("quad_compact", true);
  quad.AddFormMove(BuildColor(r, g, b, "color_override"));
  return quad;
}

Form CoreForms::BuildTableBackWithBorders(float, float, float, float, float, float, float,
                                          float red, float green, float blue) {
  Form quad = BuildTableBackground({}, {}, {}, {}, red, green, blue);
  quad.AddFormMove(Form("texture", std::string("images/ui/top_brush.png")));
  return quad;
}
