/*
 * Builds and updates a chart's frame as named child forms of the chart, so the chart itself
 * records what already exists. Backgrounds and division lines are made once and left alone on
 * later calls, while a tick mark is found by its name and moved. The two border methods share one
 * child, so whichever runs first on a chart decides its background. A null chart is ignored
 * throughout.
 */
#include "ui/Dashboard.h"

#include <cmath>

#include "form/FormFields.h"
#include "ui/CoreForms.h"

namespace {

using vlt::SetFirstValue;

// More division levels than any chart can show: a tiny step must not make
// the loop run for ever or build millions of lines.
constexpr long long kMaxDivisionLevels = 10000;

}  // namespace

void Dashboard::TickMark(std::shared_ptr<Form> chart, std::string name, float value,
                         glm::vec3 color, glm::vec3 origin) {
  if (!chart) return;
  std::shared_ptr<Form> tick = chart->GetOrAddProperty(name);
  std::shared_ptr<Form> vertex = tick->GetOrAddProperty("vertex");
  vertex->GetOrAddProperty("renderable")->GetOrAddProperty("as_tick");
  // Only y is written, on new and known ticks alike: origin.y 1 and value 2.5 put the mark at 3.5.
  // Colour and label are added when absent, so a later call with another colour changes nothing
  // there.
  SetFirstValue(*vertex->GetOrAddProperty("position")->GetOrAddProperty("y"), origin.y + value);
  if (!vertex->HasProperty("color")) {
    vertex->AddFormMove(CoreForms::BuildColor(glm::vec3(0.8f, 0.8f, 0.8f), "color"));
  }
  if (!tick->HasProperty("text")) {
    tick->AddFormMove(CoreForms::BuildText(name, glm::vec3(origin.x - 0.75f, origin.y, origin.z),
                                           color, 0.2f, "default"));
  }
  // The label is built at origin.y, so this step lifts a new one to its mark and keeps an old one
  // beside it.
  SetFirstValue(
      *tick->GetOrAddProperty("text")->GetOrAddProperty("position")->GetOrAddProperty("y"),
      origin.y + value);
}

void Dashboard::BorderDEPRECATED(std::shared_ptr<Form> chart, std::string title, float height,
                                 float width, glm::vec3 color, float font_size) {
  if (!chart || chart->HasProperty("background")) return;
  std::shared_ptr<Form> background = chart->AddFormMove(Form("background"));
  background->AddFormMove(CoreForms::BuildOutlineQuad(glm::vec3(0.0f, -height / 2.0f, 0.0f), width,
                                                      height, color, 0.15f));
  // The title sits above the top edge: height 10 and font_size 0.3 give x = 0.15 + 0.15 = 0.3 and
  // y = 5 + 0.15 + 0.3 = 5.45.
  background->AddFormMove(CoreForms::BuildText(
      title, glm::vec3(font_size / 2.0f + 0.15f, height / 2.0f + 0.15f + font_size, 0.0f), color,
      font_size, "default"));
  background->AddFormMove(Form("height", height));
  background->AddFormMove(Form("width", width));
}

void Dashboard::Border(std::shared_ptr<Form> chart, float height, float width, std::string x_label,
                       std::string y_label, glm::vec3 color, float label_offset) {
  if (!chart || chart->HasProperty("background")) return;
  std::shared_ptr<Form> background = chart->AddFormMove(Form("background"));
  background->AddFormMove(CoreForms::BuildOutlineChart(glm::vec3(-0.15f, -0.5f, 0.0f), width + 0.3f,
                                                       height, color, 0.15f));
  const auto y_label_height = static_cast<float>(static_cast<double>(label_offset) + 10.65);
  background->AddFormMove(CoreForms::BuildText(y_label, glm::vec3(0.0f, y_label_height, 0.0f),
                                               color, 0.25f, "default"));
  background->AddFormMove(
      CoreForms::BuildText(x_label, glm::vec3(width + 0.15f + label_offset / 2.0f, -0.25f, 0.0f),
                           color, 0.25f, "default"));
  background->AddFormMove(Form("height", height));
  background->AddFormMove(Form("width", width));
}

void Dashboard::AddDivisions(std::shared_ptr<Form> chart, float per_unit, float height, float width,
                             glm::vec3 origin) {
  if (!chart) return;
  std::shared_ptr<Form> divisions = chart->GetOrAddProperty("divisions");
  // The base line below is itself an edge, so its presence marks the divisions as built; a later
  // call with other sizes keeps the old lines.
  if (divisions->HasProperty("edge")) return;

  const double step = 1.0 / static_cast<double>(per_unit);
  const double half = static_cast<double>(height) * 0.5;
  const float x0 = origin.x;
  const float x1 = origin.x + width - 0.15f;
  const float y0 = origin.y;
  const float z = origin.z;
  // Leaving before the base line is added means a chart with zero, negative or NaN height can
  // still get its divisions on a later call.
  if (!(half > 0.0)) return;

  divisions->AddFormMove(CoreForms::BuildEdge(
      CoreForms::BuildColoredVertex(glm::vec3(x0, y0, z), glm::vec3(0.8f, 0.35f, 0.35f), true),
      CoreForms::BuildColoredVertex(glm::vec3(x1, y0, z), glm::vec3(0.8f, 0.35f, 0.35f), true)));

  auto level_line = [&](double y_level) {
    const auto y = static_cast<float>(y_level);
    Form left = CoreForms::BuildVertex(x0, y, z, true);
    Form right = CoreForms::BuildVertex(x1, y, z, true);
    // The end points of a level line lose their renderable mark, unlike those of the base line.
    left.DeleteAllPropertiesByType("renderable");
    right.DeleteAllPropertiesByType("renderable");
    divisions->AddFormMove(CoreForms::BuildEdge(left, right));
  };
  // Without a positive, finite step there are no levels to mark: only the
  // base line.
  if (!(step > 0.0) || !std::isfinite(step)) return;
  for (long long k = 1; k <= kMaxDivisionLevels; ++k) {
    const double offset = static_cast<double>(k) * step;
    // Lines stop short of half the height, but the first pair is drawn whatever the height. With
    // per_unit 2 and height 4, step is 0.5 and half is 2, giving pairs at 0.5, 1 and 1.5; k = 4
    // reaches 2 and ends the loop. Multiplying k by step keeps rounding errors from adding up.
    if (k > 1 && !(offset < half)) break;
    level_line(static_cast<double>(y0) + offset);
    level_line(static_cast<double>(y0) - offset);
  }
}
