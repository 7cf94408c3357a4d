/*
 * Checks the forms that lay out tables, panels and chart decorations, without a core or a
 * Timeline. Each test calls a builder, then reads sizes, colours and child types back by path. The
 * table and panel builders return a new form, while the Dashboard functions add to a chart passed
 * in. Since a chart may be decorated repeatedly, much of the checking here concerns what a second
 * call leaves alone, what it moves and what it must not duplicate.
 */
#include <gtest/gtest.h>

#include "support/FormExpect.h"
#include "ui/CoreForms.h"
#include "ui/CorePanels.h"
#include "ui/Dashboard.h"

namespace {

using vlt::test::At;
using vlt::test::ChildTypes;
using vlt::test::ValueAt;
using vlt::test::WordAt;
using Types = std::vector<std::string>;

// Builds the content a table is sized from. The row count sits one level deeper than the column
// count, so a lookup limited to direct children would miss it. Without counts the content is empty
// and the builder has to use zero for both.
std::shared_ptr<Form> Content(float rows, float columns, bool with_counts = true) {
  auto content = std::make_shared<Form>("tablecell");
  if (with_counts) {
    // Below the content, found breadth-first.
    auto inner = content->AddFormMove(Form("inner"));
    inner->AddFormMove(Form("number_of_rows", rows));
    content->AddFormMove(Form("number_of_columns", columns));
  }
  return content;
}

TEST(BuildTable, SizesTheFrameFromRowAndColumnCounts) {
  struct Case {
    float rows;
    float columns;
    bool with_counts;
    float view_size;
    float height;
    float width;
  };
  // The edge cases: 100 and 101 rows give the same view, 7.9 rows count as 7, and negative or
  // absent counts act as zero, leaving only the margins of 0.2 and 0.05.
  const Case cases[] = {
      {250, 3, true, 100, 5.2f, 0.95f}, {7, 1, true, 7, 0.55f, 0.35f},
      {100, 2, true, 100, 5.2f, 0.65f}, {101, 2, true, 100, 5.2f, 0.65f},
      {7.9f, 0, true, 7, 0.55f, 0.05f}, {0, 0, false, 0, 0.2f, 0.05f},
      {-3, -1, true, 0, 0.2f, 0.05f},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Form> content = Content(c.rows, c.columns, c.with_counts);
    const std::shared_ptr<Form> table = CoreForms::BuildTable(content);
    EXPECT_EQ(ChildTypes(*table), (Types{"color", "position", "quad_compact", "renderable"}));
    const Form& quad = At(*table, "quad_compact");
    // Compares pointers: the table holds the very content passed in, not a copy. The view size and
    // index are therefore written onto the caller's form, where the next checks read them.
    EXPECT_EQ(quad.subforms.BinarySearch("tablecell"), content) << c.rows;
    EXPECT_FLOAT_EQ(ValueAt(*content, "row_view_size"), c.view_size) << c.rows;
    EXPECT_FLOAT_EQ(ValueAt(*content, "row_view_index"), 0.0f);
    EXPECT_FLOAT_EQ(ValueAt(quad, "height"), c.height) << c.rows;
    EXPECT_FLOAT_EQ(ValueAt(quad, "width"), c.width) << c.rows;
  }
}

TEST(BuildTable, FrameColoursAndPickingGoToTheTable) {
  const std::shared_ptr<Form> table = CoreForms::BuildTable(Content(2, 2));
  EXPECT_FLOAT_EQ(ValueAt(*table, "position/x"), 0.05f);
  EXPECT_FLOAT_EQ(ValueAt(*table, "position/z"), 0.001f);
  EXPECT_FLOAT_EQ(ValueAt(*table, "color/g"), 1.0f);
  const Form& quad = At(*table, "quad_compact");
  EXPECT_EQ(ChildTypes(quad), (Types{"color", "height", "position", "renderable", "tablecell",
                                     "texture", "unselectable", "uuid_to_render", "width"}));
  EXPECT_EQ(WordAt(quad, "texture"), "images/ui/top_brush.png");
  EXPECT_FLOAT_EQ(ValueAt(quad, "color/r"), 0.1f);
  EXPECT_FLOAT_EQ(ValueAt(quad, "uuid_to_render"), 1.0f);
  EXPECT_EQ(WordAt(quad, "uuid_to_render"), "");
  // Null content is accepted and still gives a table form.
  EXPECT_TRUE(CoreForms::BuildTable(nullptr));

  const Form background =
      CoreForms::BuildTableBackWithBorders(1, 2, 3, 4, 5, 6, 7, 0.1f, 0.2f, 0.3f);
  EXPECT_EQ(ChildTypes(background), (Types{"color_override", "renderable", "texture"}));
  // The last three arguments are the red, green and blue of the override, so blue is 0.3.
  EXPECT_FLOAT_EQ(ValueAt(background, "color_override/b"), 0.3f);
}

// The first four arguments are left, bottom, width and height. The final flag picks the camera:
// true gives one with an aim, an eye and a celestial part, false a simple orthographic one.
TEST(CorePanels, BuildsTheDefaultPanel) {
  const Form panel = CorePanels::BuildPanel(0, 0.05f, 1, 0.95f, true);
  EXPECT_EQ(ChildTypes(panel), (Types{"background", "border", "botLeftX", "botLeftY", "camera",
                                      "height", "panel", "width"}));
  EXPECT_FLOAT_EQ(ValueAt(panel, "botLeftY"), 0.05f);
  EXPECT_FLOAT_EQ(ValueAt(panel, "height"), 0.95f);
  EXPECT_EQ(ChildTypes(At(panel, "camera")),
            (Types{"cam_aim", "cam_celestial", "cam_eye", "decorate"}));
  EXPECT_FLOAT_EQ(ValueAt(panel, "camera/cam_eye/position/z"), 10.0f);
  EXPECT_FLOAT_EQ(ValueAt(panel, "camera/cam_celestial/zoom"), 10.0f);
  // Half of pi, a quarter turn in radians.
  EXPECT_FLOAT_EQ(ValueAt(panel, "camera/cam_celestial/azimuth"), 1.5707964f);
  EXPECT_FLOAT_EQ(ValueAt(panel, "background/gradient/bot_left/b"), 0.21f);
  EXPECT_FLOAT_EQ(ValueAt(panel, "border/solid/g"), 0.3f);

  const Form flat = CorePanels::BuildPanel(0.9f, 0, 0.1f, 1, false);
  EXPECT_EQ(ChildTypes(At(flat, "camera")), (Types{"decorate", "simple_ortho_cam"}));
  EXPECT_NEAR(CorePanels::CalculateXOffset(0.2f, 3), 0.4f, 1e-6);
}

// The first border wins. The later calls, even the one through the other function, find a
// background and leave it as it is, so the height stays 11 and the label stays "y-axis".
TEST(Dashboard, BordersAreBuiltOnce) {
  auto chart = std::make_shared<Form>("chart");
  Dashboard::Border(chart, 11, 20, "x-axis", "y-axis", glm::vec3(0.3f, 0.3f, 0.8f), 0.5f);
  Dashboard::Border(chart, 1, 2, "other", "other", glm::vec3(1), 0);
  Dashboard::BorderDEPRECATED(chart, "Graph", 15, 3, glm::vec3(1), 0.2f);
  ASSERT_EQ(chart->GetAllSharedProperties("background").size(), 1u);
  const Form& background = At(*chart, "background");
  EXPECT_FLOAT_EQ(ValueAt(background, "height"), 11.0f);
  EXPECT_EQ(background.subforms.TypeRange("outline")[0]->subforms.TypeRange("quad_compact").size(),
            2u);
  const auto texts = background.subforms.TypeRange("text");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->word[0], "y-axis");
  // Labels sit just outside the measured area: 11 + 0.15 above the top for the first, and 20 + 0.4
  // past the right end for the second.
  EXPECT_FLOAT_EQ(ValueAt(*texts[0], "position/y"), 11.15f);
  EXPECT_FLOAT_EQ(ValueAt(*texts[1], "position/x"), 20.4f);

  auto old_chart = std::make_shared<Form>("chart");
  Dashboard::BorderDEPRECATED(old_chart, "Graph", 15, 3, glm::vec3(1), 0.2f);
  const Form& old_background = At(*old_chart, "background");
  EXPECT_EQ(WordAt(old_background, "text"), "Graph");
  EXPECT_FLOAT_EQ(ValueAt(old_background, "text/position/y"), 7.85f);
  // This variant is centred on y = 0: with a height of 15 its outline quad lies at -7.5, and the
  // title at 7.85 is a little above the upper half.
  EXPECT_FLOAT_EQ(ValueAt(old_background, "outline/quad_compact/position/y"), -7.5f);
}

TEST(Dashboard, DivisionsCountLevelsAboveAndBelow) {
  struct Case {
    float per_unit;
    float height;
    std::size_t edges;
  };
  // Apart from zero, each count is odd: one base line plus equal numbers above and below, so 15 is
  // 1 + 7 + 7 and 3 is 1 + 1 + 1. A height of zero gives no edge, and a step of zero or less gives
  // the base line alone instead of looping without end.
  const Case cases[] = {{1, 15, 15}, {1, 2, 3}, {1, 0, 0}, {2, 2, 3}, {0, 10, 1}, {-1, 10, 1}};
  for (const Case& c : cases) {
    auto chart = std::make_shared<Form>("chart");
    Dashboard::AddDivisions(chart, c.per_unit, c.height, 5, glm::vec3(0.15f, 0, 0));
    EXPECT_TRUE(chart->HasProperty("divisions"));
    EXPECT_EQ(At(*chart, "divisions").subforms.TypeRange("edge").size(), c.edges)
        << c.per_unit << " " << c.height;
  }

  auto chart = std::make_shared<Form>("chart");
  Dashboard::AddDivisions(chart, 1, 0, 5, glm::vec3(0));
  Dashboard::AddDivisions(chart, 1, 4, 5, glm::vec3(0.15f, 1, 0));
  Dashboard::AddDivisions(chart, 1, 15, 5, glm::vec3(0));
  const auto edges = At(*chart, "divisions").subforms.TypeRange("edge");
  // Height 0 adds no edges and so does not block the next call. Height 4 adds three, and the call
  // with 15, which would give 15 edges on a fresh chart, changes nothing.
  ASSERT_EQ(edges.size(), 3u);
  const auto base = edges[0]->subforms.TypeRange("vertex");
  EXPECT_TRUE(base[0]->HasProperty("renderable"));
  EXPECT_FLOAT_EQ(ValueAt(*base[1], "position/x"), 5.0f);
  EXPECT_FLOAT_EQ(ValueAt(*base[0], "color/r"), 0.8f);
  // Edges are stored as base, above, below. Here the level above lies at y = 2 and the one below
  // at y = 0.
  const auto above = edges[1]->subforms.TypeRange("vertex");
  EXPECT_FALSE(above[0]->HasProperty("renderable"));
  EXPECT_FLOAT_EQ(ValueAt(*above[0], "position/y"), 2.0f);
  EXPECT_FLOAT_EQ(ValueAt(*edges[2]->subforms.TypeRange("vertex")[1], "position/y"), 0.0f);
}

// The name identifies the mark. A second call with "max" moves the existing vertex and text to the
// new value but keeps the first call's colours.
TEST(Dashboard, TickMarksMoveInsteadOfDuplicating) {
  auto chart = std::make_shared<Form>("chart");
  Dashboard::TickMark(chart, "max", 3, glm::vec3(0.3f, 0.5f, 0.3f), glm::vec3(0, 1, 0));
  Dashboard::TickMark(chart, "max", 5, glm::vec3(1, 1, 1), glm::vec3(0, 1, 0));
  ASSERT_EQ(chart->GetAllSharedProperties("max").size(), 1u);
  const Form& tick = At(*chart, "max");
  EXPECT_EQ(tick.subforms.TypeRange("text").size(), 1u);
  // Marks sit one unit above their value, so 5 gives 6. The text must move along with the vertex,
  // or the label would no longer match its mark.
  EXPECT_FLOAT_EQ(ValueAt(tick, "vertex/position/y"), 6.0f);
  EXPECT_FLOAT_EQ(ValueAt(tick, "text/position/y"), 6.0f);
  EXPECT_FLOAT_EQ(ValueAt(tick, "text/position/x"), -0.75f);
  // Red is still 0.3 from the first call, though the second passed 1.
  EXPECT_FLOAT_EQ(ValueAt(tick, "text/color/r"), 0.3f);
  EXPECT_FLOAT_EQ(ValueAt(tick, "vertex/color/r"), 0.8f);
  EXPECT_TRUE(At(tick, "vertex/renderable").HasProperty("as_tick"));
  EXPECT_EQ(ChildTypes(At(tick, "vertex/position")), (Types{"y"}));
}

}  // namespace
