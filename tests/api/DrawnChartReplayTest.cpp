// A chart of many metrics drawn by the program's walk and renderer under
// Xvfb, as the program draws it: once nothing has changed, later frames draw
// the chart's subtree from what its last visit drew, and must look and pick
// exactly as a frame that walks it. Every kind of change between two frames
// shows at the next frame.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "form/FormFields.h"
#include "form/WriteMark.h"
#include "host/LayoutManager.h"
#include "render/RendererOpenGL3.h"
#include "support/DispatchFixture.h"
#include "support/Display.h"

namespace {

using vlt::test::Request;

constexpr int kMetrics = 150;

// The picture and the pick id of every other pixel of every other row.
struct Picture {
  std::vector<unsigned char> rgba;
  std::vector<std::uint64_t> ids;
  bool operator==(const Picture&) const = default;
};

class DrawnChartReplay : public vlt::test::DispatchFixture {
 protected:
  void SetUp() override {
    vlt::test::EnsureDisplay();
    layout = std::make_unique<LayoutManager>(server.core, 1280, 720, "V10");
    glfwSetWindowSize(layout->renderer->getWindow(), 320, 180);
    layout->renderer->onWindowResize();
    RendererOpenGL3::getWindowLifetime().start -= std::chrono::seconds(10);
    testing::internal::CaptureStderr();
    veltra::Vobj panel = Request(1, "Panel");
    panel.mutable_panel()->set_name("view");
    panel.mutable_panel()->mutable_navigation()->set_value("2d");
    panel.mutable_panel()->mutable_camera()->mutable_position()->set_x(10.0f);
    panel.mutable_panel()->mutable_camera()->mutable_position()->set_y(5.0f);
    panel.mutable_panel()->mutable_camera()->mutable_position()->set_z(160.0f);
    Send(panel);
  }
  void TearDown() override {
    testing::internal::GetCapturedStderr();
    layout->renderer->shutDown();
  }
  RendererOpenGL3& Renderer() { return *layout->renderer; }

  // A line chart of `metrics` series of two points each, labelled; the first
  // series runs alone along the top in `first_color`, the others below it.
  void SendChart(int metrics, float shift = 0.0f, float first_color = 0.9f,
                 std::size_t label_length = 0) {
    veltra::Vobj chart = Request(3, "Chart");
    chart.mutable_chart()->set_visual_type("Line");
    chart.mutable_chart()->set_title("replayed");
    for (int m = 0; m < metrics; ++m) {
      veltra::Metric_Proto& metric = *chart.mutable_chart()->add_metrics();
      std::string label = "m" + std::to_string(m);
      if (label.size() < label_length) label += std::string(label_length - label.size(), 'x');
      metric.set_label(label);
      metric.add_points_y(m == 0 ? 9.0f : static_cast<float>(m % 7) + shift);
      metric.add_points_y(m == 0 ? 9.0f : static_cast<float>(m % 5));
      veltra::Vec3& color = *metric.mutable_color()->mutable_vector();
      color.set_x(m == 0 ? first_color : 0.2f + 0.6f * static_cast<float>(m % 3) / 2.0f);
      color.set_y(m == 0 ? 0.1f : 0.5f);
      color.set_z(0.3f);
    }
    // Bounds that stay the same whatever the points, so that a change moves
    // only what it changes.
    chart.mutable_chart()->mutable_range()->set_min(-2.0f);
    chart.mutable_chart()->mutable_range()->set_max(12.0f);
    chart.mutable_panel_id()->set_value(1);
    Send(chart);
  }
  // A chart of a few metrics in the same panel, walked every frame.
  void SendSmallChart() {
    veltra::Vobj chart = Request(5, "Chart");
    chart.mutable_chart()->set_visual_type("Line");
    for (int m = 0; m < 3; ++m) {
      veltra::Metric_Proto& metric = *chart.mutable_chart()->add_metrics();
      metric.add_points_y(10.0f + static_cast<float>(m));
      metric.add_points_y(11.0f);
    }
    chart.mutable_panel_id()->set_value(1);
    Send(chart);
  }
  // The chart as drawn, in its panel.
  std::shared_ptr<Form> Chart() { return dispatch.LookupId(1)->GetSharedFormByType("line_chart"); }
  std::shared_ptr<Form> FirstVertex() {
    return Chart()->GetSharedProperty("metric0")->GetSharedProperty("vertex");
  }

  Picture Draw() {
    layout->draw(*server.core.root);
    RendererOpenGL3& renderer = Renderer();
    Picture picture;
    picture.rgba = renderer.readBeauty(0, 0, renderer.fboWidth, renderer.fboHeight);
    for (int y = 0; y < renderer.fboHeight; y += 2) {
      for (int x = 0; x < renderer.fboWidth; x += 2) picture.ids.push_back(renderer.getUUID(x, y));
    }
    return picture;
  }
  // A frame drawn by walking every form.
  Picture Walked() {
    Renderer().forgetRecordedSubtrees();
    return Draw();
  }
  // Draws until a frame draws the chart from its recording, and returns that
  // frame; a few frames at most (a first frame writes where points went).
  Picture Replayed() {
    for (int frame = 0; frame < 4; ++frame) {
      const std::uint64_t before = Renderer().replayed_subtrees;
      Picture picture = Draw();
      if (Renderer().replayed_subtrees > before) return picture;
    }
    ADD_FAILURE() << "the chart was never drawn from its recording";
    return {};
  }

  // Moves the panel's eye and aim along an axis, as panning does.
  void MoveCamera(const char* axis, float by) {
    std::shared_ptr<Form> camera = dispatch.LookupId(1)->GetSharedFormByType("camera");
    for (const char* end : {"cam_eye", "cam_aim"}) {
      Form& along =
          *camera->GetSharedProperty(end)->GetSharedProperty("position")->GetSharedProperty(axis);
      vlt::SetFirstValue(along, vlt::FirstValue(along) + by);
    }
  }

  // "is_selected" for both rows of a series.
  static Form Selection() {
    return Form("is_selected", std::vector<float>{1.0f, 1.0f}, true, true, true);
  }

  std::unique_ptr<LayoutManager> layout;
};

TEST_F(DrawnChartReplay, AReplayedFrameLooksAndPicksAsAWalkedOneAndCostsNoWalk) {
  const Picture empty = Draw();
  SendChart(kMetrics);
  const Picture replayed = Replayed();
  const Picture walked = Walked();
  EXPECT_TRUE(replayed == walked) << "a replayed frame differs from a walked one";

  // The chart is there: many of its curves pick as their rows, and the
  // picture is not the empty panel's.
  std::set<std::uint64_t> ids(replayed.ids.begin(), replayed.ids.end());
  int curves = 0;
  for (const auto& child : Chart()->subforms.children) {
    if (child->type.rfind("metric", 0) != 0) continue;
    const Form& vertex = *child->GetSharedProperty("vertex");
    bool picked = false;
    for (std::size_t row = 0; row < vertex.uuid.size(); ++row) {
      picked = picked || ids.contains(Form::GetSanitizedUuid(vertex.uuid[row])) ||
               ids.contains(vertex.uuid[row]);
    }
    curves += picked;
  }
  EXPECT_GT(curves, 10);
  EXPECT_FALSE(replayed.rgba == empty.rgba);

  // Later frames of an unchanged chart visit none of its forms: they write
  // nothing and keep drawing from the one recording.
  const std::uint64_t writes = vlt::form::WriteMark();
  const std::uint64_t replays = Renderer().replayed_subtrees;
  for (int frame = 0; frame < 3; ++frame) layout->draw(*server.core.root);
  EXPECT_EQ(Renderer().replayed_subtrees, replays + 3);
  EXPECT_EQ(vlt::form::WriteMark(), writes);
  EXPECT_EQ(Renderer().recorded_subtrees.size(), 1u);
}

// Labels of more glyphs than the renderer sends to the GPU at once: the
// recording keeps those sent while it was made, and the replay sends them again.
TEST_F(DrawnChartReplay, LabelsOfMoreGlyphsThanAChunkReplayAsWalked) {
  // The ends of the first labels in view.
  MoveCamera("y", -6.0f);
  const Picture empty = Walked();
  SendChart(kMetrics, 0.0f, 0.9f, 600);
  const Picture replayed = Replayed();
  std::size_t glyphs = 0;
  for (const auto& [root, recorded] : Renderer().recorded_subtrees) {
    for (const auto& tail : recorded.fonts) glyphs += tail.glyphs.size();
  }
  EXPECT_GT(glyphs, RendererOpenGL3::FontBin::kChunkGlyphs);
  EXPECT_TRUE(replayed == Walked());
  EXPECT_FALSE(replayed == empty);
}

// Forms outside the chart written before every frame, as a moving pointer and
// a hover elsewhere write them, leave the chart drawn from its recording;
// what they change is drawn, and a write inside the chart shows at once.
TEST_F(DrawnChartReplay, WritesOutsideTheChartLeaveItReplayedAndWritesInsideShow) {
  SendChart(kMetrics);
  SendSmallChart();
  std::shared_ptr<Form> small;
  for (const auto& chart : dispatch.LookupId(1)->GetAllSharedFormsByType("line_chart")) {
    if (chart != Chart()) small = chart;
  }
  ASSERT_TRUE(small);
  Form& hovered = *small->GetSharedProperty("metric0")
                       ->GetSharedProperty("vertex")
                       ->GetSharedProperty("color")
                       ->GetSharedProperty("g");
  std::shared_ptr<Form> mouse = server.core.root->GetSharedFormByType("mouse", false);
  ASSERT_TRUE(mouse);
  auto move_pointer = [&](int frame) {
    const auto x = static_cast<float>(100 + frame);
    vlt::SetFirstValue(*mouse->GetOrAddProperty("xpos_diff"), 1.0f);
    vlt::SetFirstValue(*mouse->GetOrAddProperty("xpos_previous"), x);
    vlt::SetFirstWord(*mouse->GetOrAddProperty("hover_uuid"), std::to_string(frame));
    for (std::size_t row = 0; row < hovered.value.size(); ++row) {
      hovered.value[row] = frame % 2 == 0 ? 0.1f : 1.0f;
    }
  };
  move_pointer(0);
  Picture before = Replayed();
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    move_pointer(frame);
    const std::uint64_t replays = Renderer().replayed_subtrees;
    const Picture next = Draw();
    EXPECT_EQ(Renderer().replayed_subtrees, replays + 1) << "the chart was walked";
    EXPECT_EQ(Renderer().recorded_subtrees.size(), 1u);
    EXPECT_FALSE(next == before) << "the hovered colour does not show";
    EXPECT_TRUE(next == Walked()) << "the replayed frame differs from a walked one";
    before = Replayed();
  }

  Form& y = *FirstVertex()->GetSharedProperty("position")->GetSharedProperty("y");
  for (std::size_t row = 0; row < y.value.size(); ++row) y.value[row] = 3.0f;
  const Picture next = Draw();
  EXPECT_FALSE(next == before) << "the write inside the chart does not show";
  EXPECT_TRUE(next == Walked());
}

// A chart written before every frame is walked without being recorded at
// every frame, and is drawn from a recording again some frames after it
// settles.
TEST_F(DrawnChartReplay, AChartChangedAtEveryFrameIsWalkedUnrecordedUntilItSettles) {
  SendChart(kMetrics);
  Replayed();
  Form& green = *FirstVertex()->GetSharedProperty("color")->GetSharedProperty("g");
  for (int frame = 0; frame < 4; ++frame) {
    green.value[0] = 0.1f * static_cast<float>(frame);
    layout->draw(*server.core.root);
  }
  // Parts of it that did not change (its labels) may record themselves.
  EXPECT_FALSE(Renderer().recorded_subtrees.contains(Chart().get())) << "recorded while it changed";
  for (int frame = 0; frame < 60; ++frame) layout->draw(*server.core.root);
  const auto settled = Renderer().recorded_subtrees.find(Chart().get());
  ASSERT_NE(settled, Renderer().recorded_subtrees.end()) << "not recorded once settled";
  EXPECT_TRUE(settled->second.replayed);
}

TEST_F(DrawnChartReplay, EveryKindOfChangeShowsAtTheNextFrame) {
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  auto write_rows = [this](const char* property, const char* axis, float value) {
    Form& rows = *FirstVertex()->GetSharedProperty(property)->GetSharedProperty(axis);
    for (std::size_t row = 0; row < rows.value.size(); ++row) rows.value[row] = value;
  };
  const std::vector<Change> changes = {
      {"a value written in the tree", [&] { write_rows("position", "y", 3.0f); }},
      {"the chart sent again with other values", [&] { SendChart(kMetrics, 3.0f); }},
      {"a metric added", [&] { SendChart(kMetrics + 1); }},
      {"a metric removed", [&] { SendChart(kMetrics - 1); }},
      {"a colour written in the tree", [&] { write_rows("color", "g", 1.0f); }},
      {"the chart sent again in another colour", [&] { SendChart(kMetrics, 0.0f, 0.1f); }},
      {"a type changed",
       [&] {
         for (const auto& style : FirstVertex()->GetSharedProperty("renderable")->subforms.children)
           if (style->type == "as_curve") style->type = "as_filled";
       }},
      {"a series selected", [&] { FirstVertex()->AddFormMove(Selection()); }},
      {"the camera moved", [&] { MoveCamera("x", 2.0f); }},
      {"the window resized",
       [&] {
         glfwSetWindowSize(Renderer().getWindow(), 400, 200);
         Renderer().onWindowResize();
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    SendChart(kMetrics);
    const Picture before = Replayed();
    change.make();
    const Picture next = Draw();
    const Picture walked = Walked();
    EXPECT_TRUE(next == walked) << "the next frame is not the walked one";
    EXPECT_FALSE(next == before) << "the change does not show";
    // Once settled again the chart is replayed as it now is.
    EXPECT_TRUE(Replayed() == walked) << "the replayed frame after the change differs";
    glfwSetWindowSize(Renderer().getWindow(), 320, 180);
    Renderer().onWindowResize();
  }
  // A selected series unselected by a value: no child changes.
  SendChart(kMetrics);
  FirstVertex()->AddFormMove(Selection());
  const Picture selected = Replayed();
  Form& rows = *FirstVertex()->GetSharedProperty("is_selected");
  for (std::size_t row = 0; row < rows.value.size(); ++row) rows.value[row] = 0.0f;
  const Picture next = Draw();
  EXPECT_TRUE(next == Walked());
  EXPECT_FALSE(next == selected);
}

}  // namespace
