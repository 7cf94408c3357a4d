// The older chart messages, kept in the protocol beside "Chart": the
// one-series chart, the 3D surface, the pie chart and the dial. They build
// the same chart words as the current charts; only the 3D surface updates in
// place through the chart updater, the others are replaced whole by a resend.
#include <cmath>
#include <iostream>
#include <map>

#include "api/ChartParts.h"
#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "ui/CoreForms.h"
#include "ui/Dashboard.h"
#include "veltra/proto/vobj.pb.h"

namespace {

using vlt::charts::AddTriple;
using vlt::charts::NewChart;
using vlt::charts::Rows;

// At most the rows a series can hold, with a message when there are more.
int CappedRows(int count, const char* what) {
  // A count exactly at the limit passes through silently. Callers size their columns and bound
  // their fill loops with the returned number, so points past the limit are never copied into
  // rows.
  if (count <= vlt::charts::kMaxRows) return count;
  std::cerr << "[!] " << what << ": " << count
            << " points are more than a chart can hold; the first " << vlt::charts::kMaxRows
            << " are shown." << std::endl;
  return vlt::charts::kMaxRows;
}

}  // namespace

// Builds the chart from the outside in: vertex rows first, then the drawing style under
// "renderable", then labels and border. Each flag is tested by itself, so one message can combine
// several styles, and the order of the blocks matters because smoothing clears what earlier blocks
// put under "renderable".
void DispatchUI::HandleChartDEPRECATED(const veltra::Vobj& request) {
  const veltra::ChartDEPRECATED& data = request.chartdeprecated();
  std::shared_ptr<Form> chart = NewChart("chart");
  std::shared_ptr<Form> vertex = chart->GetOrAddProperty("vertex");
  std::shared_ptr<Form> renderable = vertex->GetOrAddProperty("renderable");

  const int n = CappedRows(data.points_size(), "Chart");
  // Without points the vertex gets no position here, and the division by n below is never reached.
  if (n > 0) {
    // Compressed charts share 5 units among the points, so 100 points lie 0.05 apart and 10 points
    // lie 0.5 apart. Uncompressed charts use 0.5 per point and grow with the count.
    const float step = data.compress() ? 5.0f / static_cast<float>(n) : 0.5f;
    std::shared_ptr<Form> position = AddTriple(*vertex, "position", "x", "y", "z");
    // Appending keeps the vertex's own row (a new vertex has one) before the points.
    int rows = n;
    float start = 0.0f;
    if (data.has_append() && data.append().value() && !vertex->value.empty()) {
      const int existing = static_cast<int>(vertex->value.size());
      rows = existing + n;
      // The last x has to be read before the resize, while back() is still the final existing row.
      // The new points then begin one step after it.
      const std::vector<float>& x = Rows(*position, "x");
      start = (x.empty() ? 0.0f : x.back()) + step;
    }
    vertex->FusedResize(rows, true, false, true, true);
    std::vector<float>& x = Rows(*position, "x");
    std::vector<float>& y = Rows(*position, "y");
    // Index of the first new point. With 3 points and no append, rows is 3 and first is 0, giving
    // x of 0, 0.5 and 1. Appending to one existing row at x = 0 makes rows 4 and first 1, so row 0
    // stays and the points get 0.5, 1 and 1.5.
    const int first = rows - n;
    // The second condition ends the loop early if the resize gave fewer rows than asked for. It
    // tests only y, so x and y must have the same length.
    for (int i = 0; i < n && first + i < static_cast<int>(y.size()); ++i) {
      x[first + i] = start + static_cast<float>(i) * step;
      y[first + i] = data.points(i);
    }
  }

  if (data.heightmap()) {
    std::shared_ptr<Form> surface = renderable->GetOrAddProperty("as_surface");
    surface->GetOrAddProperty("chart1D");
    // Both sides must be non-zero. If either is missing, neither "width" nor "depth" is added.
    if (data.heightmap_width() != 0 && data.heightmap_length() != 0) {
      vlt::SetFirstValue(*surface->GetOrAddProperty("width"),
                         static_cast<float>(data.heightmap_width()));
      vlt::SetFirstValue(*surface->GetOrAddProperty("depth"),
                         static_cast<float>(data.heightmap_length()));
    }
    // The heights must already be in the y column, which is why this follows the point loop. A
    // chart without a position skips the multiplier.
    if (std::shared_ptr<Form> position = vertex->GetSharedProperty("position");
        position && position->HasProperty("y")) {
      vlt::charts::SetHeightmapMultiplier(*surface, Rows(*position, "y"));
    }
    if (data.wireframe()) surface->GetOrAddProperty("wireframe");
  }
  if (data.has_color()) {
    vertex->AddOrReplaceUniqueProperty(std::make_shared<Form>(
        CoreForms::BuildColor(data.color().x(), data.color().y(), data.color().z(), "color")));
  }
  if (data.smooth()) {
    // This removes everything under "renderable", including a surface added above, so the curve
    // starts from an empty holder. The style flags further down are applied after this point and
    // therefore survive it.
    renderable->DeleteChildren();
    vlt::SetFirstWord(*renderable->GetOrAddProperty("as_curve"), "smooth");
  }
  if (!data.labels_with_indices().empty()) {
    std::shared_ptr<Form> labels = chart->GetOrAddProperty("chart_labels");
    labels->AddOrReplaceUniqueProperty(
        std::make_shared<Form>(CoreForms::BuildPosition(0.0f, 0.0f, 0.0f)));
    // This quarter turn and the opposite one given to the chart after the loop cancel out, so the
    // text itself ends up unrotated while the chart is turned.
    labels->AddOrReplaceUniqueProperty(
        std::make_shared<Form>(CoreForms::BuildRotation(0.0f, 0.0f, 1.57f)));
    for (const auto& [label, index] : data.labels_with_indices()) {
      // The offset grows with the label's length in bytes and with its index: a 4-letter label at
      // index 0 is placed at (-0.6, -0.5), and one at index 3 at (-0.6, -2).
      const glm::vec3 at(-0.15f * static_cast<float>(label.size()),
                         -0.5f * static_cast<float>(index + 1), 0.0f);
      labels->AddFormMove(CoreForms::BuildText(label, at, glm::vec3(0.5f), 0.15f, "default"));
    }
    chart->AddOrReplaceUniqueProperty(
        std::make_shared<Form>(CoreForms::BuildRotation(0.0f, 0.0f, -1.57f)));
  }
  if (data.bar_graph()) renderable->GetOrAddProperty("as_bar_graph");
  if (data.color_floor()) renderable->GetOrAddProperty("color_floor");
  if (data.filled()) renderable->GetOrAddProperty("as_filled");
  // This keeps a surface that is already there with its settings. After smoothing has cleared
  // "renderable", it adds a plain one beside the curve.
  if (data.heightmap()) renderable->GetOrAddProperty("as_surface");

  if (data.add_border()) {
    // Half a unit per point, matching the uncompressed step: 40 points give a width of 20.
    const float width = static_cast<float>(data.points_size()) * 0.5f;
    Dashboard::BorderDEPRECATED(chart, "Graph", 15.0f, width, glm::vec3(0.3f, 0.3f, 0.8f), 0.2f);
    // With no points, minmax_element returns the end iterator, which must not be dereferenced.
    if (data.points_size() > 0) {
      const auto [lowest, highest] =
          std::minmax_element(data.points().begin(), data.points().end());
      // A tick is drawn only on the side of zero that the data reaches. Values from 2 to 5 get
      // "max" alone, -3 to -1 get "min" alone, and a row of zeros gets neither.
      if (*highest > 0.0f)
        Dashboard::TickMark(chart, "max", *highest, glm::vec3(0.3f, 0.5f, 0.3f), glm::vec3(0.0f));
      if (*lowest < 0.0f)
        Dashboard::TickMark(chart, "min", *lowest, glm::vec3(0.5f, 0.3f, 0.3f), glm::vec3(0.0f));
    }
    Dashboard::AddDivisions(chart, 1.0f, 15.0f, width, glm::vec3(0.15f, 0.0f, 0.0f));
    // The default floor is half of the 15 units given to the border, below zero. A floor the chart
    // already has is kept.
    if (!chart->HasProperty("floor")) chart->AddFormMove(Form("floor", -7.5f));
  }
  UpdateUI(chart, request);
}

void DispatchUI::Handle3DChartDEPRECATED(const veltra::Vobj& request) {
  const veltra::Chart3D& data = request.chart3d();
  std::shared_ptr<Form> chart = NewChart("chart3D");
  ChartUpdater updater;
  // All three coordinate lists must have entries. Otherwise the chart stays without a vertex and
  // the updater lists no property to carry over.
  if (data.points_x_size() > 0 && data.points_y_size() > 0 && data.points_z_size() > 0) {
    std::shared_ptr<Form> vertex = chart->GetOrAddProperty("vertex");
    updater.properties.emplace_back("vertex");
    std::shared_ptr<Form> position = AddTriple(*vertex, "position", "x", "y", "z");
    std::shared_ptr<Form> color = AddTriple(*vertex, "color", "r", "g", "b");

    // The y list decides the row count; x and z may be shorter or longer.
    const int n = CappedRows(data.points_y_size(), "3D chart");
    // Appending keeps the vertex's own first row after the points.
    const int rows = n + (data.has_append() && data.append().value() ? 1 : 0);
    vertex->FusedResize(rows, true, false, true, true);
    std::vector<float>& x = Rows(*position, "x");
    std::vector<float>& y = Rows(*position, "y");
    std::vector<float>& z = Rows(*position, "z");
    std::vector<float>& r = Rows(*color, "r");
    std::vector<float>& g = Rows(*color, "g");
    std::vector<float>& b = Rows(*color, "b");
    // Only rows with all three coordinates are written. With 10 y, 8 x and 10 z values, rows 0 to
    // 7 are filled and the last two keep what the resize left in them. An appended row also lies
    // past this bound.
    const int covered =
        std::min({n, data.points_x_size(), data.points_z_size(), static_cast<int>(b.size())});
    for (int i = 0; i < covered; ++i) {
      x[i] = data.points_x(i);
      y[i] = data.points_y(i);
      z[i] = data.points_z(i);
      r[i] = 0.808f;
      g[i] = 0.704f;
      b[i] = 0.865f;
    }
    std::shared_ptr<Form> surface =
        vertex->GetOrAddProperty("renderable")->GetOrAddProperty("as_surface");
    // Called after the loop so that it receives the final heights.
    vlt::charts::SetHeightmapMultiplier(*surface, y);
    vlt::SetFirstWord(*surface, "wireframe");
  }
  UpdateUI(chart, request, Updater(std::move(updater)));
}

void DispatchUI::HandlePieChartDEPRECATED(const veltra::Vobj& request) {
  const auto& slices = request.pie().pielabels();
  // An empty message stops before UpdateUI, so it does not replace a pie that is already shown.
  if (slices.empty()) return;
  std::shared_ptr<Form> chart = NewChart("chart");
  std::shared_ptr<Form> vertex = chart->GetOrAddProperty("vertex");
  std::shared_ptr<Form> sectors = vertex->GetOrAddProperty("sectors");
  vertex->GetOrAddProperty("renderable")->GetOrAddProperty("as_pie_chart");
  // The message's map has no order; the sectors follow the names.
  const std::map<std::string, float> ordered(slices.begin(), slices.end());
  // Sectors are typed by position and carry their name as a word. Slices b = 2 and a = 1 become
  // Sector0 with "a" and 1, then Sector1 with "b" and 2.
  int k = 0;
  for (const auto& [name, share] : ordered) {
    std::shared_ptr<Form> sector = sectors->GetOrAddProperty("Sector" + std::to_string(k++));
    // A nameless slice shows its sector's type as its label.
    vlt::SetFirstWord(*sector, name.empty() ? sector->type : name);
    // The sign is dropped, so a share of -0.25 is stored as 0.25.
    vlt::SetFirstValue(*sector, std::fabs(share));
  }
  UpdateUI(chart, request);
}

void DispatchUI::HandleDialDEPRECATED(const veltra::Vobj& request) {
  const veltra::Dial& data = request.dial();
  std::shared_ptr<Form> chart = NewChart("dial");
  std::shared_ptr<Form> vertex = chart->GetOrAddProperty("vertex");
  // The reading is the vertex's own first value, while the upper end of the scale goes into a
  // "max" property below it.
  vlt::SetFirstValue(*vertex, data.current_value());
  vertex->GetOrAddProperty("renderable")->GetOrAddProperty("as_dial");
  vlt::SetFirstValue(*vertex->GetOrAddProperty("max"), data.max_value());
  UpdateUI(chart, request);
}
