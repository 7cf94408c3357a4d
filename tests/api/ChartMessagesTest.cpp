// Chart requests: the five current chart kinds with their windows, colours,
// frames and in-place updates, and the four older chart messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "support/DispatchFixture.h"
#include "support/TestSupport.h"

namespace {

using vlt::FirstValue;
using vlt::FirstWord;
using vlt::test::Request;

// Each test builds a request, passes it to Send and then reads the form tree that results, either
// through Only when a single form of the type exists or through dispatch.LookupId when several
// charts are live. Sending a second request under an id already in use updates the chart it names,
// so a test that wants a separate chart must take a new id. The helpers below read values and
// words out of the tree, while the free functions after the class build the requests.
class ChartMessages : public vlt::test::DispatchFixture {
 protected:
  // The values of the form at the path below the one form of the type.
  std::vector<float> Values(const std::string& type, const std::string& path) {
    // The result is a copy of the first match. A path that matches nothing gives an empty list,
    // the same as a form without values, so check the size before indexing unless the path is sure
    // to exist.
    std::shared_ptr<Form> chart = Only(type);
    const auto found = chart->SplitAndSearch(path, chart);
    return found.empty() ? std::vector<float>{} : found[0]->value;
  }
  // Every text word below the form, in tree order.
  static std::vector<std::string> Texts(const std::shared_ptr<Form>& form) {
    std::vector<std::string> words;
    // A property that was not found may be passed straight in: null gives no words, and a
    // comparison with the expected list then fails instead of crashing.
    if (!form) return words;
    for (const auto& text : form->GetAllSharedFormsByType("text", false, false))
      words.push_back(FirstWord(*text));
    return words;
  }
};

// The order of the fields matters, because many tests fill them by position: {{9, 1}, {}, "one"}
// is y, then x, then the label. Heights along z and colours have no field here; tests add them to
// the finished request.
struct Series {
  std::vector<float> y;
  std::vector<float> x = {};
  std::string label = "";
  std::vector<std::string> attributes = {};
};

// Each series becomes one metric, even one without points, so a metric's index in the request is
// the series' index in the list. The title is fixed at "T", which the title checks rely on.
veltra::Vobj ChartRequest(std::uint64_t id, const char* kind, const std::vector<Series>& series,
                          const std::vector<std::string>& attributes = {}) {
  veltra::Vobj request = Request(id, "Chart");
  veltra::Chart& chart = *request.mutable_chart();
  chart.set_visual_type(kind);
  chart.set_title("T");
  for (const std::string& word : attributes) chart.add_attributes(word);
  for (const Series& s : series) {
    veltra::Metric_Proto& metric = *chart.add_metrics();
    for (float v : s.y) metric.add_points_y(v);
    for (float v : s.x) metric.add_points_x(v);
    metric.set_label(s.label);
    for (const std::string& word : s.attributes) metric.add_attributes(word);
  }
  return request;
}

// Every value equals its own index, so a scaled y can be turned back into the number of the point
// it came from. Count(5) gives 0, 1, 2, 3, 4.
std::vector<float> Count(int n) {
  std::vector<float> values(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(i);
  return values;
}

// One NaN or infinity anywhere in the tree turns the result false for good. A tree that holds no
// values passes, so pair this with a check that the values are there.
bool AllFinite(const std::shared_ptr<Form>& form) {
  bool finite = true;
  Form::TreeRecurse(form.get(), [&finite](Form* each) {
    for (float v : each->value) finite = finite && std::isfinite(v);
  });
  return finite;
}

// ---- Line charts ----

TEST_F(ChartMessages, OnlyTheExactVisualTypeWordMakesAChart) {
  // The lower-case word must leave no chart behind, since Only below expects the single chart made
  // under the same id.
  Send(ChartRequest(1, "line", {{{1, 2}}}));
  EXPECT_TRUE(universe->GetAllSharedFormsByType("line_chart", false, false).empty());
  Send(ChartRequest(1, "Line", {{{1, 2}}}));
  EXPECT_EQ(Only("line_chart")->parent.lock(), universe);
}

TEST_F(ChartMessages, LineChartPointsFitTheFrame) {
  // The empty series comes first on purpose: it is reported and skipped, and the series after it
  // takes the name metric0. That is why metric1 must not exist.
  veltra::Vobj request =
      ChartRequest(1, "Line", {{.y = {}, .label = "empty"}, {.y = {1, 2, 3, 4, 5}, .label = "ab"}});
  // With the range starting at 1 and the data reaching 5, y is (v − 1) / 4 × 10: 1 gives 0, 2
  // gives 2.5 and 5 gives 10.
  request.mutable_chart()->mutable_range()->set_min(1);
  // The capture has to begin before Send, as the message is written while the request is handled.
  vlt::test::CaptureOutput err(std::cerr);
  Send(request);
  EXPECT_NE(err.Finish().find("empty Chart contains empty points field."), std::string::npos);
  std::shared_ptr<Form> chart = Only("line_chart");
  EXPECT_FALSE(chart->HasProperty("metric1"));
  // Spread evenly, the rows of x are made as they are read: none is stored.
  EXPECT_EQ(chart->SplitAndSearch("metric0.vertex.position.x", chart)[0]->value.stored(), 0u);
  // The step is 20 divided by the number of points, 20 / 5 = 4, so the last point lies at 16 and
  // not at the far edge, 20.
  EXPECT_EQ(Values("line_chart", "metric0.vertex.position.x"),
            (std::vector<float>{0, 4, 8, 12, 16}));
  EXPECT_EQ(Values("line_chart", "metric0.vertex.position.y"),
            (std::vector<float>{0, 2.5, 5, 7.5, 10}));
  EXPECT_EQ(Values("line_chart", "metric0.vertex.color.r").size(), 5u);
  // One legend text, below the first line.
  const auto legend = chart->GetSharedProperty("chart_labels")->GetAllSharedProperties("text");
  ASSERT_EQ(legend.size(), 1u);
  EXPECT_EQ(Value(legend[0], "position.y"), -0.5f);
  EXPECT_FLOAT_EQ(Value(legend[0], "position.x"), -0.8f);
  // The frame with its axis numbers and the point count.
  const std::vector<std::string> frame = Texts(chart->GetSharedProperty("background"));
  for (const char* word : {"5.000000", "1.000000", "5", "pts"}) {
    EXPECT_NE(std::find(frame.begin(), frame.end(), word), frame.end()) << word;
  }
  EXPECT_EQ(FirstWord(chart->GetPropertyReference("title").GetPropertyReference("text")), "T");

  // Given x values map onto the 20 units; a list of another length leaves x at 0.
  Send(ChartRequest(2, "Line", {{.y = {1, 2, 3}, .x = {10, 15, 20}}}));
  std::shared_ptr<Form> with_x =
      universe->GetAllSharedFormsByType("line_chart", false, false).back();
  // The domain (0 to 0 when not given) widened by the data: 0 to 20.
  EXPECT_EQ(with_x->SplitAndSearch("metric0.vertex.position.x", with_x)[0]->value,
            (std::vector<float>{10, 15, 20}));
  // Four x values for five points cannot be paired, so the whole x row is 0 and not just its last
  // place.
  Send(ChartRequest(3, "Line", {{.y = {1, 2, 3, 4, 5}, .x = {1, 2, 3, 4}}}));
  std::shared_ptr<Form> short_x =
      universe->GetAllSharedFormsByType("line_chart", false, false).back();
  EXPECT_EQ(short_x->SplitAndSearch("metric0.vertex.position.x", short_x)[0]->value,
            std::vector<float>(5, 0.0f));
}

TEST_F(ChartMessages, WindowsChooseWhichPointsFillTheRows) {
  // One request per case: sparse picks which of the two window kinds is set, window is the number
  // of rows asked for, and listed tells whether the series filled any row, which decides if it may
  // replace a live one.
  struct Case {
    bool sparse;
    std::uint64_t window;
    int points;
    std::vector<float>
        rows;  // the point each row shows (y is the point's index scaled to 10 / (n − 1))
    bool listed;
  };
  // A sequential window shows the newest points: 3 rows of 5 points start at point 2. If the
  // window is larger than the data, the spare rows at the end stay 0. A sparse window takes evenly
  // spaced points from the first on, with a whole-number step: 100 / 7 gives 14, so the rows end
  // at point 84. In the last two cases no row is filled, though the rows still exist.
  const Case cases[] = {
      {false, 3, 5, {2, 3, 4}, true},
      {false, 8, 5, {0, 1, 2, 3, 4, 0, 0, 0}, true},
      {true, 5, 100, {0, 20, 40, 60, 80}, true},
      {true, 7, 100, {0, 14, 28, 42, 56, 70, 84}, true},
      {true, 5, 99, {0, 0, 0, 0, 0}, false},
      {true, 10, 100, std::vector<float>(10, 0.0f), false},
  };
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    veltra::Vobj request = ChartRequest(id, "Line", {{Count(c.points)}});
    // Asking for the mutable window is what puts it in the message, so just the one the case names
    // may be touched.
    auto* window = c.sparse ? request.mutable_chart()->mutable_sparse_window()
                            : request.mutable_chart()->mutable_sequential_window();
    window->set_value(c.window);
    Send(request);
    std::shared_ptr<Form> chart = dispatch.LookupId(id++);
    ASSERT_TRUE(chart);
    std::vector<float> shown;
    // This undoes the scaling to 10 units. Point 20 of 100 has y = 20 / 99 × 10, about 2.02, and
    // 2.02 × 99 / 10 rounds to 20. An unfilled row has y = 0 and therefore reads as point 0.
    for (float y : chart->SplitAndSearch("metric0.vertex.position.y", chart)[0]->value) {
      shown.push_back(std::round(y * static_cast<float>(c.points - 1) / 10.0f));
    }
    EXPECT_EQ(shown, c.rows) << c.sparse << " " << c.window << " " << c.points;
    // x is generated for every row.
    const std::vector<float>& x =
        chart->SplitAndSearch("metric0.vertex.position.x", chart)[0]->value;
    // The spacing follows the rows, not the points: 3 rows give a step of 20 / 3, and the last x
    // is about 13.33.
    EXPECT_FLOAT_EQ(x.back(), static_cast<float>(c.rows.size() - 1) * 20.0f /
                                  static_cast<float>(c.rows.size()));

    // A series that filled no row is not sent onto a live chart.
    const std::uint64_t live_id = 100 + id;
    // The live chart starts with two points, a size no case has as its row count. Finding 2 after
    // the update therefore proves that the old series was kept.
    Send(ChartRequest(live_id, "Line", {{{7, 8}}}));
    request.set_id(live_id);
    Send(request);
    std::shared_ptr<Form> live = dispatch.LookupId(live_id);
    EXPECT_EQ(live->SplitAndSearch("metric0.vertex.position.y", live)[0]->value.size(),
              c.listed ? c.rows.size() : 2u)
        << c.sparse << " " << c.window << " " << c.points;
  }
}

TEST_F(ChartMessages, DataThatDoNotSpanAndHugeWindowsGiveFiniteCharts) {
  // Four zeros leave a range from 0 to 0. Scaling by its width would divide 0 by 0 and give NaN,
  // so the points are expected at 0 instead.
  Send(ChartRequest(1, "Line", {{std::vector<float>(4, 0.0f)}}));
  EXPECT_TRUE(AllFinite(Only("line_chart")));
  EXPECT_EQ(Values("line_chart", "metric0.vertex.position.y"), std::vector<float>(4, 0.0f));

  // Given x values that are all equal.
  Send(ChartRequest(2, "Line", {{.y = {1, 2}, .x = {3, 3}}}));
  EXPECT_TRUE(AllFinite(dispatch.LookupId(2)));

  veltra::Vobj huge = ChartRequest(3, "Line", {{{1, 2, 3}}});
  // The count is above what a signed 32-bit integer can hold, and as many rows would take
  // gigabytes. The request must still give a chart, cut to a million rows and reported on the
  // error stream.
  huge.mutable_chart()->mutable_sequential_window()->set_value(4000000000ULL);
  vlt::test::CaptureOutput err(std::cerr);
  Send(huge);
  EXPECT_NE(err.Finish().find("a window of 4000000000 rows is more than a series can hold"),
            std::string::npos);
  std::shared_ptr<Form> capped = dispatch.LookupId(3);
  const std::vector<float>& y =
      capped->SplitAndSearch("metric0.vertex.position.y", capped)[0]->value;
  // This stops the test before y[2] is read if the rows are missing. The three points fill the
  // first rows, so y[2] is the highest of them and lies at the top, 10.
  ASSERT_EQ(y.size(), 1'000'000u);
  EXPECT_EQ(y[2], 10.0f);
  EXPECT_TRUE(AllFinite(capped));

  // A surface whose heights are never above zero gets the multiplier 1.
  veltra::Vobj flat = ChartRequest(4, "Surface", {{.y = {0, -1, 0}, .x = {0, 1, 2}}});
  for (float z : {0.0f, 1.0f, 2.0f}) flat.mutable_chart()->mutable_metrics(0)->add_points_z(z);
  Send(flat);
  EXPECT_EQ(Values("surface_chart", "vertex.renderable.as_surface.heightmap_color_multiplier")[0],
            1.0f);
}

// Two charts with the same request must get the same colours, so the sequence has to begin again
// for each chart and not run on from the one before.
TEST_F(ChartMessages, RandomColoursRepeatTheLibrarysSequenceFromSeed13) {
  auto random_colored = [](std::uint64_t id) {
    veltra::Vobj request = ChartRequest(id, "Line", {{{1, 2}}, {{3, 4}}, {{5, 6}}});
    request.mutable_chart()->mutable_metrics(0)->mutable_color()->set_random_color(true);
    request.mutable_chart()->mutable_metrics(1)->mutable_color()->set_random_color(true);
    // The third has no colour: it takes the second's.
    return request;
  };
  Send(random_colored(1));
  Send(random_colored(2));
  // The generator is shared by the whole process. Seeding it after both sends, with no send before
  // the last draw, keeps the expected numbers independent of what was drawn earlier.
  std::srand(13);
  // Two coloured series with three channels each need six draws, taken in the order r, g, b.
  std::vector<float> expected;
  for (int i = 0; i < 6; ++i)
    expected.push_back(static_cast<float>(static_cast<double>(std::rand()) / 2147483648.0));
  for (std::uint64_t id : {1, 2}) {
    std::shared_ptr<Form> chart = dispatch.LookupId(id);
    for (int series = 0; series < 3; ++series) {
      const std::string color = "metric" + std::to_string(series) + ".vertex.color.";
      // Series 0 starts at draw 0 and series 1 at draw 3. Series 2 is held at 3 as well, because
      // it borrows the colour of series 1 and uses no draws of its own.
      const int first = std::min(series, 1) * 3;
      EXPECT_EQ(Value(chart, color + "r"), expected[first]) << id << " " << series;
      EXPECT_EQ(Value(chart, color + "g"), expected[first + 1]) << id << " " << series;
      EXPECT_EQ(Value(chart, color + "b"), expected[first + 2]) << id << " " << series;
    }
  }
}

TEST_F(ChartMessages, SeriesAttributesChooseTheirDrawing) {
  struct Case {
    std::vector<std::string> attributes;
    std::vector<std::string> styles;
    std::string curve_word;
  };
  // Without a drawing word a series is a curve. "points" replaces the curve unless "linked" asks
  // for both, and it also wins over "filled". "smooth" keeps the curve and becomes its word.
  const Case cases[] = {
      {{"points", "linked"}, {"as_curve", "as_points"}, ""},
      {{"points", "filled"}, {"as_points"}, ""},
      {{"filled"}, {"as_filled"}, ""},
      {{"smooth"}, {"as_curve"}, "smooth"},
      {{}, {"as_curve"}, ""},
  };
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    Send(ChartRequest(id, "Line", {{.y = {1, 2}, .attributes = c.attributes}}));
    std::shared_ptr<Form> chart = dispatch.LookupId(id++);
    std::shared_ptr<Form> renderable = chart->SplitAndSearch("metric0.vertex.renderable", chart)[0];
    // The order is compared too: as_curve comes before as_points even though "points" is the first
    // attribute.
    EXPECT_EQ(ChildTypes(renderable), c.styles);
    // Where the renderable has no as_curve, the expected word is empty, so this line serves every
    // case.
    EXPECT_EQ(FirstWord(renderable->GetPropertyReference("as_curve")), c.curve_word);
  }
}

TEST_F(ChartMessages, ChartAttributesSuppressTheTitleAndTheFrame) {
  // These words name the parts to leave out. Both forms still exist but are empty, which is why
  // their subforms can be counted without a null check.
  Send(ChartRequest(1, "Line", {{{1, 2}}}, {"background", "title"}));
  std::shared_ptr<Form> bare = Only("line_chart");
  EXPECT_EQ(bare->GetSharedProperty("background")->subforms.size(), 0);
  EXPECT_EQ(bare->GetSharedProperty("title")->subforms.size(), 0);

  // "refresh_border" brings the frame back although "background" asks for none. The count of one
  // makes sure that the frame does not come as a second background beside an empty one.
  Send(ChartRequest(2, "Line", {{{1, 2}}}, {"background", "refresh_border"}));
  std::shared_ptr<Form> framed = dispatch.LookupId(2);
  ASSERT_EQ(framed->GetAllSharedProperties("background").size(), 1u);
  EXPECT_TRUE(framed->GetPropertyReference("background").HasProperty("outline"));

  // The live title stays through updates of a chart that asked for none.
  Send(ChartRequest(1, "Line", {{{5, 6}}}, {"background", "title"}));
  EXPECT_EQ(bare->GetSharedProperty("title")->subforms.size(), 0);
}

TEST_F(ChartMessages, ALineChartUpdateReplacesTheSeriesItRebuilt) {
  Send(ChartRequest(1, "Line", {{{1, 2}}, {{3, 4}}, {{5, 6}}}));
  std::shared_ptr<Form> live = Only("line_chart");
  // The pointer is kept so that the check after the update can tell an untouched series from one
  // rebuilt with equal values.
  const std::shared_ptr<Form> third = live->GetSharedProperty("metric2");

  // The empty second series is skipped, so the third one is built as metric1. Nothing is built as
  // metric2, and the live metric2 must stay.
  Send(ChartRequest(1, "Line", {{{7, 8, 9}}, {.y = {}}, {{1, 1, 1}}}));
  EXPECT_EQ(Only("line_chart"), live);
  EXPECT_EQ(Values("line_chart", "metric0.vertex.position.y").size(), 3u);
  EXPECT_EQ(Values("line_chart", "metric1.vertex.position.y").size(), 3u);
  // A series the update did not rebuild stays as it was.
  EXPECT_EQ(live->GetSharedProperty("metric2"), third);
  // The legend is replaced as a whole and lists the two series of this update, though three
  // metrics remain on the chart.
  EXPECT_EQ(Texts(live->GetSharedProperty("chart_labels")).size(), 2u);
  const std::vector<std::string> frame = Texts(live->GetSharedProperty("background"));
  // The highest value is now 9 where it was 6, so finding it shows that the axis numbers were made
  // anew.
  EXPECT_NE(std::find(frame.begin(), frame.end(), "9.000000"), frame.end());
}

TEST_F(ChartMessages, AChartKeepsTheNameAndPlaceItsRequestGives) {
  veltra::Vobj request = ChartRequest(3, "Line", {{{1, 2, 3}}});
  request.set_name("loss");
  Send(request);
  std::shared_ptr<Form> live = Only("line_chart");
  EXPECT_EQ(FirstWord(live->GetPropertyReference("API_object_uuid")), "loss");
  EXPECT_EQ(FirstWord(live->GetPropertyReference("API_class_type")), "Chart");

  veltra::Vec4 place;
  place.set_x(4.0f);
  place.set_z(-2.0f);
  (*request.mutable_transformation())["position"] = place;
  // The same request goes out again with a position added. The chart must move in place, without a
  // second form and without losing its three points.
  Send(request);
  EXPECT_EQ(Only("line_chart"), live);
  EXPECT_EQ(Value(live, "position.x"), 4.0f);
  EXPECT_EQ(Value(live, "position.z"), -2.0f);
  EXPECT_EQ(Values("line_chart", "metric0.vertex.position.y").size(), 3u);
}

// ---- Bars, surfaces, pies and dials ----

TEST_F(ChartMessages, BarsStandOnTheirRangeWithTheirNames) {
  // A bar stands for the last value of its series, so the 9 is ignored and the bars show 1, 2 and
  // 4. The largest reaches 5 units, which makes the heights 1 × 5 / 4 = 1.25, then 2.5 and 5.
  veltra::Vobj request =
      ChartRequest(1, "Bar", {{{9, 1}, {}, "one"}, {{2}, {}, "two"}, {{4}, {}, "four"}});
  // The vector's y is the green channel. The colour must also reach the name of the second bar,
  // which is checked below.
  request.mutable_chart()->mutable_metrics(1)->mutable_color()->mutable_vector()->set_y(1.0f);
  Send(request);
  std::shared_ptr<Form> chart = Only("bar_chart");
  EXPECT_EQ(Values("bar_chart", "vertex.position.y"), (std::vector<float>{1.25, 2.5, 5}));
  EXPECT_EQ(Values("bar_chart", "vertex.position.x"), (std::vector<float>{0.5, 1, 1.5}));
  EXPECT_EQ(Texts(chart->GetSharedProperty("chart_labels")),
            (std::vector<std::string>{"4.000000", "one", "two", "four"}));
  // The first text is the number at the top of the range, so the names start at index 1: names[2]
  // is "two" and names[3] is "four".
  const auto names = chart->GetSharedProperty("chart_labels")->GetAllSharedProperties("text");
  EXPECT_EQ(Value(names[2], "color.g"), 1.0f);
  // The third name mirrors its bar: the bar has x = 1.5 and the name has y = −1.5.
  EXPECT_EQ(Value(names[3], "position.y"), -1.5f);
  EXPECT_FLOAT_EQ(Value(chart, "rotation.z"), -1.57f);

  // Without values: no bars and no labels, and a live chart keeps its bars.
  Send(ChartRequest(2, "Bar", {{{}}}));
  EXPECT_FALSE(dispatch.LookupId(2)->HasProperty("vertex"));
  EXPECT_FALSE(dispatch.LookupId(2)->HasProperty("chart_labels"));
  const std::shared_ptr<Form> bars = chart->GetSharedProperty("vertex");
  // This update has no series at all. Comparing pointers shows that the bars were left alone and
  // not rebuilt the same.
  Send(ChartRequest(1, "Bar", {}));
  EXPECT_EQ(chart->GetSharedProperty("vertex"), bars);
}

TEST_F(ChartMessages, SurfacesReadTheirFirstSeriesAndShowNewPointsOnUpdate) {
  // The lambda takes x, y, z, while Series begins with y, hence the named fields. The id is fixed
  // at 1, so a second call updates the same chart.
  auto surface = [](std::vector<float> x, std::vector<float> y, std::vector<float> z) {
    veltra::Vobj request =
        ChartRequest(1, "Surface", {{.y = std::move(y), .x = std::move(x)}}, {"wireframe"});
    for (float v : z) request.mutable_chart()->mutable_metrics(0)->add_points_z(v);
    return request;
  };
  // The lists differ in length and are cut to the shortest, three points. The fourth x and y are
  // dropped.
  Send(surface({1, 2, 3, 4}, {1, 2, 3, 4}, {5, 6, 7}));
  std::shared_ptr<Form> chart = Only("surface_chart");
  EXPECT_EQ(Values("surface_chart", "vertex.position.z"), (std::vector<float>{5, 6, 7}));
  const std::vector<float> multiplier =
      Values("surface_chart", "vertex.renderable.as_surface.heightmap_color_multiplier");
  ASSERT_EQ(multiplier.size(), 3u);
  // The multiplier is 2 over the highest y that was kept, 3. Had the dropped 4 been counted, it
  // would be 0.5. One copy is stored for each point.
  EXPECT_EQ(multiplier[0], 2.0f / 3.0f);
  EXPECT_TRUE(
      chart->SplitAndSearch("vertex.renderable.as_surface", chart)[0]->HasProperty("wireframe"));

  // The update has fewer points than the chart, so the old rows must be replaced and not just
  // overwritten from the start.
  Send(surface({0, 1}, {8, 9}, {0, 0}));
  EXPECT_EQ(Only("surface_chart"), chart);
  EXPECT_EQ(Values("surface_chart", "vertex.position.y"), (std::vector<float>{8, 9}));
}

TEST_F(ChartMessages, PiesAndDials) {
  // A sector takes the size of its series' last value without the sign, so {1, -3} gives 3. The
  // empty series gets no sector, and the one after it becomes Sector1, not Sector2. A series
  // without a label is named after its sector.
  Send(ChartRequest(1, "Pie", {{{1, -3}}, {{}}, {{2}, {}, "b"}}));
  std::shared_ptr<Form> sectors =
      Only("pie_chart")->SplitAndSearch("vertex.sectors", Only("pie_chart"))[0];
  EXPECT_EQ(ChildTypes(sectors), (std::vector<std::string>{"Sector0", "Sector1"}));
  EXPECT_EQ(FirstWord(sectors->GetPropertyReference("Sector0")), "Sector0");
  EXPECT_EQ(FirstValue(sectors->GetPropertyReference("Sector0")), 3.0f);
  EXPECT_EQ(FirstWord(sectors->GetPropertyReference("Sector1")), "b");
  // A pie without series still makes a chart that can be found by its id, just without sectors.
  Send(ChartRequest(2, "Pie", {}));
  EXPECT_FALSE(dispatch.LookupId(2)->HasProperty("vertex"));

  struct Case {
    float reading;
    const char* text;
  };
  // The text has four decimals, cut and not rounded: 3.14159 gives "3.1415", where rounding would
  // give "3.1416". Infinity has no decimals to cut and must come through whole. All three go to id
  // 3, so the second and third also test that a live dial shows its new reading.
  for (const Case& c :
       {Case{3.14159f, "3.1415"}, Case{-12.5f, "-12.5000"}, Case{INFINITY, "inf"}}) {
    veltra::Vobj dial = ChartRequest(3, "Dial", {{{0, c.reading}}});
    dial.mutable_chart()->mutable_range()->set_max(10.0f);
    Send(dial);
    std::shared_ptr<Form> live = dispatch.LookupId(3);
    EXPECT_EQ(FirstWord(live->GetPropertyReference("text")), c.text);
    EXPECT_EQ(FirstValue(live->GetPropertyReference("vertex")), c.reading);
    // The maximum is the one requested and is not widened by the reading, not even by an infinite
    // one.
    EXPECT_EQ(Value(live, "vertex.max"), 10.0f);
    EXPECT_EQ(
        FirstWord(
            live->GetPropertyReference("title").GetPropertyReference("text").GetPropertyReference(
                "font")),
        "roboto-mono");
  }
}

// ---- The older chart messages ----

veltra::Vobj OldChart(std::uint64_t id, const std::vector<float>& points) {
  veltra::Vobj request = Request(id, "ChartDEPRECATED");
  for (float v : points) request.mutable_chartdeprecated()->add_points(v);
  return request;
}

TEST_F(ChartMessages, OlderOneSeriesCharts) {
  struct Case {
    const char* name;
    std::function<void(veltra::ChartDEPRECATED&)> set;
    std::vector<float> points;
    std::vector<float> x;
  };
  // Plain points are 0.5 apart. Compressed ones share 5 units, so four points are 5 / 4 = 1.25
  // apart. An appended chart has one spare row behind its data, so three points give four x
  // values.
  const Case cases[] = {
      {"plain", [](veltra::ChartDEPRECATED&) {}, {1, 2, 3, 4}, {0, 0.5, 1, 1.5}},
      {"compressed",
       [](veltra::ChartDEPRECATED& c) { c.set_compress(true); },
       {1, 2, 3, 4},
       {0, 1.25, 2.5, 3.75}},
      {"appended",
       [](veltra::ChartDEPRECATED& c) { c.mutable_append()->set_value(true); },
       {1, 2, 3},
       {0, 0.5, 1, 1.5}},
  };
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    veltra::Vobj request = OldChart(id, c.points);
    // The options are set after the points are in the message and before it is sent, so one
    // builder serves all cases.
    c.set(*request.mutable_chartdeprecated());
    Send(request);
    std::shared_ptr<Form> chart = dispatch.LookupId(id++);
    EXPECT_EQ(chart->SplitAndSearch("vertex.position.x", chart)[0]->value, c.x) << c.name;
  }

  veltra::Vobj styled = OldChart(10, {2, 4});
  veltra::ChartDEPRECATED& old = *styled.mutable_chartdeprecated();
  old.set_smooth(true);
  old.set_heightmap(true);
  old.set_heightmap_width(10);
  old.set_add_border(true);
  (*old.mutable_labels_with_indices())["four"] = 2;
  Send(styled);
  std::shared_ptr<Form> chart = dispatch.LookupId(10);
  std::shared_ptr<Form> renderable = chart->SplitAndSearch("vertex.renderable", chart)[0];
  EXPECT_EQ(ChildTypes(renderable), (std::vector<std::string>{"as_curve", "as_surface"}));
  EXPECT_EQ(FirstWord(renderable->GetPropertyReference("as_curve")), "smooth");
  // This surface is bare, without even the multiplier that chart 11 below gets.
  EXPECT_EQ(renderable->GetSharedProperty("as_surface")->subforms.size(), 0);
  EXPECT_TRUE(chart->HasProperty("max"));
  EXPECT_FALSE(chart->HasProperty("min"));
  EXPECT_EQ(Value(chart, "floor"), -7.5f);
  // The label was given index 2 while the chart has points 0 and 1, so a label past the last point
  // still gets its text.
  std::shared_ptr<Form> label = chart->GetSharedProperty("chart_labels")->GetSharedProperty("text");
  EXPECT_FLOAT_EQ(Value(label, "position.x"), -0.6f);
  EXPECT_FLOAT_EQ(Value(label, "position.y"), -1.5f);

  // A height map without both sizes has neither; its multiplier is finite.
  veltra::Vobj map = OldChart(11, {0, 0});
  map.mutable_chartdeprecated()->set_heightmap(true);
  map.mutable_chartdeprecated()->set_heightmap_width(10);
  Send(map);
  std::shared_ptr<Form> surface = dispatch.LookupId(11)->SplitAndSearch(
      "vertex.renderable.as_surface", dispatch.LookupId(11))[0];
  EXPECT_FALSE(surface->HasProperty("width"));
  EXPECT_FALSE(surface->HasProperty("depth"));
  EXPECT_EQ(Value(surface, "heightmap_color_multiplier"), 1.0f);
}

TEST_F(ChartMessages, OlderSurfacesPiesAndDials) {
  veltra::Vobj surface = Request(1, "Chart3D");
  for (float v : {1.0f, 2.0f, 3.0f}) {
    surface.mutable_chart3d()->add_points_x(v);
    surface.mutable_chart3d()->add_points_y(v);
    surface.mutable_chart3d()->add_points_z(v);
  }
  // Appending leaves a spare row here too: three points give four x values, the last of them 0.
  surface.mutable_chart3d()->mutable_append()->set_value(true);
  Send(surface);
  std::shared_ptr<Form> chart = Only("chart3D");
  EXPECT_EQ(Values("chart3D", "vertex.position.x"), (std::vector<float>{1, 2, 3, 0}));
  EXPECT_EQ(Values("chart3D", "vertex.color.g")[2], 0.704f);
  EXPECT_EQ(FirstWord(*chart->SplitAndSearch("vertex.renderable.as_surface", chart)[0]),
            "wireframe");
  // Resent with a list missing: only the transformation changes.
  veltra::Vobj partial = Request(1, "Chart3D");
  partial.mutable_chart3d()->add_points_x(9);
  Send(partial);
  // Four rows, with the spare one, mean that the lone x value did not replace the earlier points.
  EXPECT_EQ(Values("chart3D", "vertex.position.x").size(), 4u);

  veltra::Vobj pie = Request(2, "PieChart");
  (*pie.mutable_pie()->mutable_pielabels())["a"] = -2.0f;
  (*pie.mutable_pie()->mutable_pielabels())[""] = 5.0f;
  Send(pie);
  std::shared_ptr<Form> sectors = Only("chart")->SplitAndSearch("vertex.sectors", Only("chart"))[0];
  EXPECT_EQ(ChildTypes(sectors), (std::vector<std::string>{"Sector0", "Sector1"}));
  // A protobuf map has no fixed order, so either label may become Sector0. The slices are
  // collected as pairs and sorted by name to make the checks independent of that.
  std::vector<std::pair<std::string, float>> slices;
  for (const auto& sector : sectors->subforms.children)
    slices.emplace_back(FirstWord(*sector), FirstValue(*sector));
  std::sort(slices.begin(), slices.end());
  // Capital letters sort before small ones, so the slice with the empty label, now called "Sector"
  // and a number, comes before "a".
  EXPECT_EQ(slices[0].second, 5.0f);
  // Finding the word at position 0 means that the name starts with it. The number after it depends
  // on the map's order and is left open.
  EXPECT_EQ(slices[0].first.rfind("Sector", 0), 0u);
  EXPECT_EQ(slices[1], (std::pair<std::string, float>{"a", 2.0f}));
  // An empty pie posts nothing.
  Send(Request(3, "PieChart"));
  EXPECT_FALSE(dispatch.HasId(3));

  veltra::Vobj dial = Request(4, "Dial");
  dial.mutable_dial()->set_current_value(7);
  dial.mutable_dial()->set_max_value(10);
  Send(dial);
  std::shared_ptr<Form> live = Only("dial");
  EXPECT_EQ(FirstValue(live->GetPropertyReference("vertex")), 7.0f);
  EXPECT_EQ(Value(live, "vertex.max"), 10.0f);
  // Unlike the current dial, the older one does not write its reading as text.
  EXPECT_FALSE(live->HasProperty("text"));
}

}  // namespace
