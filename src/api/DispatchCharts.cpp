// Chart requests: line, bar, surface and pie charts and dials built from a
// chart's series on the socket thread. A resend with the same id replaces the
// parts of the live chart that the new request rebuilt (the chart updater).
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>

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
using vlt::charts::Span;

const glm::vec3 kTitleColor(0.4f, 0.2f, 0.5f);
const glm::vec3 kGrey(0.5f, 0.5f, 0.5f);

// The request as the chart's job keeps it: the job reads its place and names;
// the points are in the chart's rows by then.
veltra::Vobj ForTheJob(const veltra::Vobj& request) {
  return DispatchUI::WithoutPayload(request, veltra::Vobj::kChartFieldNumber);
}

// Every attribute word becomes a child of that type; the builders test for
// some of them ("title", "background", "refresh_border", "wireframe").
void AddAttributes(Form& chart, const google::protobuf::RepeatedPtrField<std::string>& attributes) {
  for (const std::string& word : attributes) chart.AddFormMove(Form(word));
}

bool HasWord(const google::protobuf::RepeatedPtrField<std::string>& words, const char* word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Counts bytes, not letters: a two-byte UTF-8 letter counts twice in the offsets that place titles
// and labels.
float Length(const std::string& text) {
  return static_cast<float>(text.size());
}

// The title text below a "title" child, unless the chart has one already (an
// attribute "title" suppresses it). True when it was added.
bool AddTitle(Form& chart, const std::string& title, glm::vec3 position, glm::vec3 color,
              float size, const std::string& font) {
  // On false the callers leave "title" out of their updater's list, so a resend does not replace
  // the live chart's title.
  if (chart.HasProperty("title")) return false;
  chart.AddFormMove(Form("title"))
      ->AddFormMove(CoreForms::BuildText(title, position, color, size, font));
  return true;
}

glm::vec3 ColorOf(const veltra::Color& color) {
  return {color.vector().x(), color.vector().y(), color.vector().z()};
}

// The first series' own colour, when it names one.
glm::vec3 LeadColor(const veltra::Chart& chart, glm::vec3 fallback) {
  if (chart.metrics_size() == 0) return fallback;
  const veltra::Metric_Proto& lead = chart.metrics(0);
  // A random colour counts as none here and gives the fallback; random colours are drawn only in
  // HandleLineChart.
  return lead.has_color() && !lead.color().random_color() ? ColorOf(lead.color()) : fallback;
}

// A number in fixed notation with six decimals.
std::string Fixed(float value) {
  // The longest float in this notation has a sign, 39 digits, a point and six decimals, 47
  // characters, so it is not cut.
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

// The rows a window asks for; 0 (no window) for none. A window beyond what a
// series can hold is cut, with a message.
int WindowRows(const veltra::Chart& chart) {
  std::uint64_t window = 0;
  if (chart.data_case() == veltra::Chart::kSequentialWindow)
    window = chart.sequential_window().value();
  if (chart.data_case() == veltra::Chart::kSparseWindow) window = chart.sparse_window().value();
  // Compared in 64 bits before the cast, since a huge window could otherwise turn into a small or
  // negative int.
  if (window > static_cast<std::uint64_t>(vlt::charts::kMaxRows)) {
    std::cerr << "[!] Chart \"" << chart.title() << "\": a window of " << window
              << " rows is more than a series can hold; " << vlt::charts::kMaxRows
              << " rows are used." << std::endl;
    return vlt::charts::kMaxRows;
  }
  return static_cast<int>(window);
}

// The point count of a series as rows, cut to what a series can hold.
int PointRows(const veltra::Metric_Proto& series) {
  if (series.points_y_size() <= vlt::charts::kMaxRows) return series.points_y_size();
  std::cerr << "[!] Series \"" << series.label() << "\": " << series.points_y_size()
            << " points are more than a series can hold; the first " << vlt::charts::kMaxRows
            << " are shown." << std::endl;
  return vlt::charts::kMaxRows;
}

void WidenBy(float& lo, float& hi, const google::protobuf::RepeatedField<float>& values) {
  for (float v : values) {
    // One infinite value would make the span infinite and flatten the finite points or turn them
    // into NaN, so such values do not count towards the bounds.
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
}

// The drawing styles of a line-chart series from its attribute words.
void AddStyles(Form& renderable,
               const google::protobuf::RepeatedPtrField<std::string>& attributes) {
  // "points" wins over "filled". "linked" counts only beside "points", and "smooth" only when
  // neither "points" nor "filled" is there.
  const bool points = HasWord(attributes, "points");
  if (points) {
    renderable.AddFormMove(Form("as_points"));
    if (HasWord(attributes, "linked")) renderable.AddFormMove(Form("as_curve"));
  } else if (HasWord(attributes, "filled")) {
    renderable.AddFormMove(Form("as_filled"));
  } else {
    renderable.AddFormMove(Form("as_curve", HasWord(attributes, "smooth") ? "smooth" : ""));
  }
}

}  // namespace

void DispatchUI::HandleChart(const veltra::Vobj& request) {
  // The match is exact, case included; with any other visual_type no form is built and UpdateUI is
  // not called.
  const std::string& kind = request.chart().visual_type();
  if (kind == "Line")
    HandleLineChart(request);
  else if (kind == "Surface")
    HandleSurfaceChart(request);
  else if (kind == "Bar")
    HandleBarChart(request);
  else if (kind == "Pie")
    HandlePieChart(request);
  else if (kind == "Dial")
    HandleDial(request);
}

void DispatchUI::HandleLineChart(const veltra::Vobj& request) {
  const veltra::Chart& data = request.chart();
  // Random series colours repeat from message to message.
  vlt::charts::SeededRand random(13);

  std::shared_ptr<Form> chart = NewChart("line_chart");
  // Comes before AddTitle and the border tests further down, which look for these words among the
  // chart's children.
  AddAttributes(*chart, data.attributes());
  chart->AddFormMove(Form("compressed"));
  std::shared_ptr<Form> labels = chart->AddFormMove(Form("chart_labels"));
  labels->AddFormMove(CoreForms::BuildPosition(0.0f, 0.0f, 0.0f));
  // The list names the children of the chart that a resend replaces in the live one. Each step
  // below adds its type only once that part has been built, so a part that was skipped or dropped
  // is not handed over.
  ChartUpdater updater{{"chart_labels"}};
  if (AddTitle(*chart, data.title(), {10.0f - 0.25f * Length(data.title()), 12.5f, 0.0f},
               kTitleColor, 0.5f, "default")) {
    updater.properties.emplace_back("title");
  }

  // The bounds: the given domain and range, widened by the data.
  float x_lo = data.domain().min(), x_hi = data.domain().max();
  float y_lo = data.range().min(), y_hi = data.range().max();
  bool any_x = false;
  // All series are read before any is built, because the rows are stored already scaled and need
  // the final bounds. The given bounds only widen: a range of 0 to 10 with data from 2 to 15
  // becomes 0 to 15.
  for (const veltra::Metric_Proto& series : data.metrics()) {
    if (series.points_x_size() > 0) {
      WidenBy(x_lo, x_hi, series.points_x());
      any_x = true;
    }
    if (series.points_y_size() > 0) {
      WidenBy(y_lo, y_hi, series.points_y());
    } else {
      std::cerr << series.label() << " Chart contains empty points field." << std::endl;
    }
  }
  // One scale serves every series: y_lo to y_hi maps to 0 to 10, and x_lo to x_hi to 0 to 20.
  const float x_span = Span(x_lo, x_hi);
  const float y_span = Span(y_lo, y_hi);

  const int window = WindowRows(data);
  const bool sequential = window > 0 && data.data_case() == veltra::Chart::kSequentialWindow;
  const bool sparse = window > 0 && data.data_case() == veltra::Chart::kSparseWindow;
  glm::vec3 color(0.5f, 0.5f, 0.5f);
  // Moves on only when a series is finished. An empty series, or one dropped for lack of memory,
  // leaves its number to the next, so "metric0", "metric1" and so on have no gaps.
  int k = 0;
  int most_points = 0;
  for (const veltra::Metric_Proto& series : data.metrics()) {
    if (series.points_y_size() == 0) continue;
    const std::string type = "metric" + std::to_string(k);
    std::shared_ptr<Form> metric = chart->AddFormMove(Form(type));
    std::shared_ptr<Form> attributes = metric->AddFormMove(Form("attributes"));
    AddAttributes(*attributes, series.attributes());

    std::shared_ptr<Form> vertex = metric->AddFormMove(Form("vertex"));
    AddStyles(*vertex->AddFormMove(Form("renderable")), series.attributes());
    // A series without a colour takes the one before it.
    if (series.has_color() && series.color().random_color()) {
      // Drawn red, green, blue, in that order.
      for (int channel = 0; channel < 3; ++channel) color[channel] = random.Unit();
    } else if (series.has_color()) {
      color = ColorOf(series.color());
    }
    vertex->AddFormMove(CoreForms::BuildColor(color, "color"));
    std::shared_ptr<Form> position = AddTriple(*vertex, "position", "x", "y", "z");

    const int n = PointRows(series);
    // A window sets the row count even when the series has fewer points. Either way rows is at
    // least 1, as empty series were skipped, so the division for x_step has no zero below it.
    const int rows = window > 0 ? window : n;
    // The point each row shows, or -1 for a row that stays 0.
    int first = 0, step = 1;
    bool filled = true;
    if (sequential) {
      // The last points of the series: with n = 100 and a window of 30, rows 0 to 29 show points
      // 70 to 99. With n = 10 the start is 0, and rows 10 to 29 stay 0.
      first = std::max(n - window, 0);
    } else if (sparse) {
      // Every ⌊n / S⌋-th point, when n is a multiple of 50 and S² < n.
      filled = n % 50 == 0 && static_cast<std::int64_t>(window) * window < n;
      // With n = 1000 and S = 20, 400 is below 1000 and the step is 50: points 0, 50, up to 950.
      // With S = 40, 1600 is not below 1000, so every row stays 0 and the series is left out of
      // the updater's list.
      step = filled ? n / window : 1;
    }
    auto point_of = [&](int row) {
      const std::int64_t point = first + static_cast<std::int64_t>(row) * step;
      return filled && point < n ? static_cast<int>(point) : -1;
    };
    // Three cases for x: as many values as y has are scaled to the axis, none at all spreads the
    // rows evenly, and any other count leaves x at 0 in every row.
    const bool mapped_x = series.points_x_size() == series.points_y_size();
    const bool spread_x = series.points_x_size() == 0;
    // Four rows give a step of 5 and x of 0, 5, 10 and 15; the right end of the axis, 20, is not
    // reached.
    const float x_step = 20.0f / static_cast<float>(rows);

    // The rows of "x" and "y" are written once, in place; the resize below
    // then only sizes the other rows, as it finds these full.
    std::vector<float>& x = Rows(*position, "x");
    std::vector<float>& y = Rows(*position, "y");
    // The same rows as x, reached as the container rather than as a plain vector. AssignSteps
    // belongs to the container, and the size tests below ask it, since evenly spread rows are
    // never pushed into x.
    Form::Fused<float>& x_rows = position->GetPropertyPointerMUTABLE("x")->value;
    try {
      x.clear();
      y.clear();
      if (!spread_x) x.reserve(static_cast<std::size_t>(rows));
      y.reserve(static_cast<std::size_t>(rows));
      for (int row = 0; row < rows; ++row) {
        const int point = point_of(row);
        // With bounds of 0 and 50, a value of 20 is stored as 4.
        y.push_back(point < 0 ? 0.0f : (series.points_y(point) - y_lo) / y_span * 10.0f);
        if (!spread_x) {
          x.push_back(point < 0 || !mapped_x ? 0.0f
                                             : (series.points_x(point) - x_lo) / x_span * 20.0f);
        }
      }
      // Points spread evenly: row i's x is i steps, made as it is read.
      if (spread_x) x_rows.AssignSteps(static_cast<std::size_t>(rows), x_step);
    } catch (const std::bad_alloc&) {
      // Emptied so that its size cannot equal rows. The tests below then skip the resize and drop
      // this series, while the others are still drawn.
      x_rows.clear();
    }
    if (static_cast<int>(x_rows.size()) == rows && static_cast<int>(y.size()) == rows)
      vertex->FusedResize(rows, true, false, true, true);
    // Tested again after the resize, so that a series goes on only with both of its rows complete.
    if (static_cast<int>(x_rows.size()) != rows || static_cast<int>(y.size()) != rows) {
      std::cerr << "[!] Chart \"" << data.title() << "\": no memory for " << rows << " rows of "
                << type << std::endl;
      // Takes the half-built series out again. Its type is not in the updater's list yet, and it
      // has no label.
      chart->DeletePropertyByType(type);
      continue;
    }
    if (filled) updater.properties.push_back(type);

    // Each label sits half a unit below the one before it and starts further left the longer it
    // is, to end near x = -0.5: ten bytes start at -2.
    labels->AddFormMove(CoreForms::BuildText(
        series.label(),
        {-0.5f - 0.15f * Length(series.label()), -0.5f * static_cast<float>(k + 1), 0.0f}, color,
        0.15f, "default"));
    // Counts the points sent, not the rows a window leaves, so the "pts" figure can be larger than
    // what is drawn.
    most_points = std::max(most_points, series.points_y_size());
    ++k;
  }

  // The word "background" alone keeps the border from being built. "refresh_border" removes that
  // child first, so with both words the border is built and replaces the live one.
  if (chart->HasProperty("refresh_border")) chart->DeleteAllPropertiesByType("background");
  if (!chart->HasProperty("background")) {
    Dashboard::Border(chart, 11.0f, 20.0f, "x-axis", "y-axis", glm::vec3(0.3f, 0.3f, 0.8f), 0.5f);
    // The bounds and the point count go below the child that Border leaves in the chart, so Border
    // has to run first.
    std::shared_ptr<Form> background = chart->GetSharedProperty("background");
    auto text = [&background](const std::string& words, float x, float y) {
      background->AddFormMove(CoreForms::BuildText(words, {x, y, 0.0f}, kGrey, 0.2f, "default"));
    };
    text(Fixed(y_hi), -2.0f, 10.0f);
    text(Fixed(y_lo), -2.2f, 0.0f);
    // Without x values from any series the rows are only spread out, and the x bounds would say
    // nothing about them.
    if (any_x) {
      text(Fixed(x_lo), 0.1f, -1.0f);
      text(Fixed(x_hi), 20.0f, -1.0f);
    }
    text(std::to_string(most_points), 20.2f, 4.0f);
    text("pts", 20.2f, 3.7f);
    updater.properties.emplace_back("background");
  }
  UpdateUI(chart, ForTheJob(request), Updater(std::move(updater)));
}

void DispatchUI::HandleBarChart(const veltra::Vobj& request) {
  const veltra::Chart& data = request.chart();
  std::shared_ptr<Form> chart = NewChart("bar_chart");
  ChartUpdater updater;
  if (AddTitle(*chart, data.title(), {0.0f, 0.25f, 0.0f}, kTitleColor, 0.25f, "default")) {
    chart->GetSharedProperty("title")->AddFormMove(CoreForms::BuildRotation(0.0f, 0.0f, 1.57f));
    updater.properties.emplace_back("title");
  }
  AddAttributes(*chart, data.attributes());

  std::shared_ptr<Form> vertex;
  if (data.metrics_size() > 0) {
    vertex = chart->AddFormMove(Form("vertex"));
    updater.properties.emplace_back("vertex");
    vertex->AddFormMove(Form("renderable"))->AddFormMove(Form("as_bar_graph"));
    AddTriple(*vertex, "position", "x", "y", "z");
  }

  // A bar per series with values: its last value, under its label.
  std::vector<float> heights;
  // Pointers into the request's labels, valid while the request is. They grow in step with
  // heights, so names[j - 1] belongs to heights[j - 1] even when empty series were skipped.
  std::vector<const std::string*> names;
  for (const veltra::Metric_Proto& series : data.metrics()) {
    if (series.points_y_size() == 0) continue;
    heights.push_back(series.points_y(series.points_y_size() - 1));
    names.push_back(&series.label());
  }
  if (heights.empty()) {
    // Nothing to show: a live chart keeps its bars.
    chart->DeleteAllPropertiesByType("vertex");
  } else {
    float lo = data.range().min(), hi = data.range().max();
    for (float h : heights) {
      lo = std::min(lo, h);
      hi = std::max(hi, h);
    }
    const float span = Span(lo, hi);
    const int bars = static_cast<int>(heights.size());
    // vertex is set here: a height comes from a series, so metrics_size() was above 0.
    vertex->FusedResize(bars, true, false, true, true);
    Form& position = *vertex->GetSharedProperty("position");
    std::vector<float>& x = Rows(position, "x");
    std::vector<float>& y = Rows(position, "y");
    // Stops at the shortest of the three, so a resize that made fewer rows than bars is not
    // written past its end.
    for (int j = 0; j < bars && j < static_cast<int>(y.size()) && j < static_cast<int>(x.size());
         ++j) {
      // With a range of 0 to 10 and heights of 4 and 20, the bounds become 0 to 20 and the bars 1
      // and 5 high.
      y[j] = (heights[j] - lo) / span * 5.0f;
      x[j] = static_cast<float>(j + 1) * 0.5f;
    }

    std::shared_ptr<Form> labels = chart->AddFormMove(Form("chart_labels"));
    updater.properties.emplace_back("chart_labels");
    labels->AddFormMove(CoreForms::BuildPosition(0.0f, 0.0f, 0.0f));
    labels->AddFormMove(CoreForms::BuildRotation(0.0f, 0.0f, 1.57f));
    // Placed at 5 because the scaling above puts hi at that height.
    labels->AddFormMove(
        CoreForms::BuildText(Fixed(hi), {5.0f, 0.0f, 0.0f}, kGrey, 0.125f, "default"));
    for (int j = 1; j <= bars; ++j) {
      // The colour of series number j of the message, empty series counted.
      glm::vec3 color = kGrey;
      if (j <= data.metrics_size()) {
        const veltra::Metric_Proto& series = data.metrics(j - 1);
        if (series.has_color() && !series.color().random_color()) color = ColorOf(series.color());
      }
      const std::string& name = *names[static_cast<std::size_t>(j - 1)];
      // The labels are turned a quarter against the bars, so -0.5 · j down their own y lines up
      // with bar j, which stands at x = 0.5 · j.
      labels->AddFormMove(
          CoreForms::BuildText(name, {-0.15f * Length(name), -0.5f * static_cast<float>(j), 0.0f},
                               color, 0.15f, "default"));
    }
  }
  // The chart stands on its side; its texts are turned back.
  chart->AddFormMove(CoreForms::BuildRotation(0.0f, 0.0f, -1.57f));
  UpdateUI(chart, ForTheJob(request), Updater(std::move(updater)));
}

void DispatchUI::HandleSurfaceChart(const veltra::Vobj& request) {
  const veltra::Chart& data = request.chart();
  std::shared_ptr<Form> chart = NewChart("surface_chart");
  AddAttributes(*chart, data.attributes());
  ChartUpdater updater;
  if (AddTitle(*chart, data.title(), {-3.0f - 0.5f * Length(data.title()), 10.0f, 0.0f},
               LeadColor(data, kTitleColor), 0.5f, "default")) {
    updater.properties.emplace_back("title");
  }

  // Only the first series makes the surface; its colour, when it names one, goes to the title.
  const veltra::Metric_Proto* lead = data.metrics_size() > 0 ? &data.metrics(0) : nullptr;
  if (lead && lead->points_x_size() > 0 && lead->points_y_size() > 0 && lead->points_z_size() > 0) {
    // The shortest list decides: 100 x, 100 y and 90 z values give 90 points, so no index runs
    // past a list. The test above makes n at least 1.
    int n = std::min({lead->points_x_size(), lead->points_y_size(), lead->points_z_size()});
    if (n > vlt::charts::kMaxRows) {
      std::cerr << "[!] Surface \"" << data.title() << "\": " << n
                << " points are more than a surface can hold; the first " << vlt::charts::kMaxRows
                << " are shown." << std::endl;
      n = vlt::charts::kMaxRows;
    }
    std::shared_ptr<Form> vertex = chart->GetOrAddProperty("vertex");
    std::shared_ptr<Form> position = AddTriple(*vertex, "position", "x", "y", "z");
    AddTriple(*vertex, "color", "r", "g", "b");
    // Has to follow the triples and come before the loop, which writes into existing rows by index
    // and appends nothing.
    vertex->FusedResize(n, true, false, true, true);
    std::vector<float>& x = Rows(*position, "x");
    std::vector<float>& y = Rows(*position, "y");
    std::vector<float>& z = Rows(*position, "z");
    for (int i = 0; i < n && i < static_cast<int>(z.size()); ++i) {
      x[i] = lead->points_x(i);
      y[i] = lead->points_y(i);
      z[i] = lead->points_z(i);
    }
    std::shared_ptr<Form> surface =
        vertex->GetOrAddProperty("renderable")->GetOrAddProperty("as_surface");
    // The heights are the y values, so this waits until the loop has filled them. A highest point
    // of 8 gives a multiplier of 0.25.
    vlt::charts::SetHeightmapMultiplier(*surface, y);
    if (chart->HasProperty("wireframe")) surface->AddFormMove(Form("wireframe"));
    // A resend with new points shows them.
    updater.properties.emplace_back("vertex");
  }
  // Outside the block above, so the word is listed for the live chart even when the request brings
  // no points.
  if (chart->HasProperty("wireframe")) updater.properties.emplace_back("wireframe");
  UpdateUI(chart, ForTheJob(request), Updater(std::move(updater)));
}

void DispatchUI::HandlePieChart(const veltra::Vobj& request) {
  const veltra::Chart& data = request.chart();
  std::shared_ptr<Form> chart = NewChart("pie_chart");
  AddAttributes(*chart, data.attributes());
  std::shared_ptr<Form> vertex = chart->AddFormMove(Form("vertex"));
  std::shared_ptr<Form> sectors = vertex->AddFormMove(Form("sectors"));
  vertex->AddFormMove(Form("renderable"))->AddFormMove(Form("as_pie_chart"));
  ChartUpdater updater{{"vertex"}};
  if (AddTitle(*chart, data.title(), {0.1f - 0.125f * Length(data.title()), 3.0f, 0.0f},
               kTitleColor, 0.25f, "default")) {
    updater.properties.emplace_back("title");
  }

  int k = 0;
  for (const veltra::Metric_Proto& series : data.metrics()) {
    if (series.points_y_size() == 0) continue;
    // k counts only series with values, so an empty one leaves no gap between "Sector0" and
    // "Sector1".
    std::shared_ptr<Form> sector = sectors->GetOrAddProperty("Sector" + std::to_string(k++));
    vlt::SetFirstWord(*sector, series.label().empty() ? sector->type : series.label());
    // The size of the last value, without its sign: -3 counts as 3. It is stored as it came, not
    // as a share of the whole.
    vlt::SetFirstValue(*sector, std::fabs(series.points_y(series.points_y_size() - 1)));
  }
  // Without a single sector the "vertex" made above goes again, and its "renderable" with it.
  if (k == 0) chart->DeleteAllPropertiesByType("vertex");
  UpdateUI(chart, ForTheJob(request), Updater(std::move(updater)));
}

void DispatchUI::HandleDial(const veltra::Vobj& request) {
  const veltra::Chart& data = request.chart();
  std::shared_ptr<Form> chart = NewChart("dial");
  ChartUpdater updater;
  // Without a colour of its own the title takes kTitleColor, while the reading below falls back to
  // kGrey.
  const glm::vec3 lead_color = LeadColor(data, kTitleColor);
  if (AddTitle(*chart, data.title(), {0.1f - 0.125f * Length(data.title()), 2.0f, 0.0f}, lead_color,
               0.25f, "roboto-mono")) {
    updater.properties.emplace_back("title");
  }
  AddAttributes(*chart, data.attributes());

  const veltra::Metric_Proto* lead = data.metrics_size() > 0 ? &data.metrics(0) : nullptr;
  if (lead && lead->points_y_size() > 0) {
    // The last value is the reading; earlier ones are not used.
    const float reading = lead->points_y(lead->points_y_size() - 1);
    std::shared_ptr<Form> vertex = chart->GetOrAddProperty("vertex");
    vlt::SetFirstValue(*vertex, reading);
    vertex->GetOrAddProperty("renderable")->GetOrAddProperty("as_dial");
    // The reading and the top of the range are stored side by side, unscaled. The range's lower
    // end is not passed on.
    vlt::SetFirstValue(*vertex->GetOrAddProperty("max"), data.range().max());
    updater.properties.emplace_back("vertex");

    // The reading to four decimals, cut rather than rounded.
    std::string text = Fixed(reading);
    const std::size_t point = text.rfind('.');
    // "12.345678" has its point at 2 and is cut to 7 characters, "12.3456". "inf" and "nan" have
    // no point and keep up to 4 characters, enough for "-inf"; npos is tested first because adding
    // 5 to it would wrap.
    text.resize(std::min(text.size(), point == std::string::npos ? 4 : point + 5));
    chart->AddFormMove(
        CoreForms::BuildText(text, {-0.4f, -0.5f, 0.0f}, LeadColor(data, kGrey), 0.15f, "default"));
    updater.properties.emplace_back("text");
  }
  UpdateUI(chart, ForTheJob(request), Updater(std::move(updater)));
}

void DispatchUI::ChartUpdater::operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                                          const veltra::Vobj& request) const {
  // templ is the chart built from the new request and live the one on show; only the listed types
  // are handed over, and live keeps the rest of its children. The request's position, rotation and
  // scale are applied after that, which is why the job keeps the request without its points.
  live->TransferUniqueProperties(templ, properties);
  UpdatePosRotScale(live, request);
  EnsurePythonTypeAndUUIDAdded(live, request);
}
