// Click selection, the text display switch, the mouse form of a click, and
// dragging and wheel moves of what is selected.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

#include "InteractionFixture.h"
#include "transform/Timeline.h"

namespace {

using vlt::test::Flags;
using vlt::test::Universe;

// Drives clicks, drags, wheel turns and the mouse form through a Universe fixture and checks the
// flags and values they leave on the forms. A click fills the weak selection list and writes
// per-element flags; MouseMove and MouseScroll then act on what is selected, so the tests click or
// push entries before they move anything. Edits open a group that a background click closes, which
// shows as a step in the history position. Fused forms hold many elements in one form, so most
// checks compare whole value arrays.
constexpr const char* kQuad =
    R"(<quad_compact><position><x value="1"/><y value="2"/><z value="3"/></position></quad_compact>)";

// Builds a form with one row per element. The form and its three axes are resized alike, so that
// each element has its own uuid and its own coordinates.
std::shared_ptr<Form> Fused(Universe& u, int rows, const std::string& type = "vertex") {
  std::shared_ptr<Form> form =
      u.Add("<" + type + R"(><position><x/><y/><z/></position></)" + type + ">");
  for (Form* each : {form.get(), form->GetFormPointerByType("x"), form->GetFormPointerByType("y"),
                     form->GetFormPointerByType("z")}) {
    each->FusedResize(rows, 0.0f, true, false);
  }
  return form;
}

TEST(Selection, APlainClickSelectsAloneAndShiftExtends) {
  Universe u;
  std::shared_ptr<Form> first = u.Add(kQuad);
  std::shared_ptr<Form> second = u.Add(kQuad);
  std::shared_ptr<Form> fused = Fused(u, 4);

  EXPECT_TRUE(u.Click(first));
  // The arguments after the form are the element index and whether shift is held.
  EXPECT_TRUE(u.Click(fused, 1, true));
  EXPECT_TRUE(u.Click(fused, 3, true));
  // Another element of a selected fused form: its flag, no second entry.
  EXPECT_EQ(Flags(*fused), (std::vector<float>{0, 1, 0, 1}));
  // The list counts forms, not elements: the quad and the fused form make two, although three
  // elements are selected.
  EXPECT_EQ(u.manipulation.selection.size(), 2u);
  // a_range is the length of the visible window and f_index its start. The window covers min(rows,
  // 10) elements, so four rows give 4 and the 25 rows below give 10.
  EXPECT_EQ(fused->GetPropertyReference("a_range").value, (std::vector<float>{4, 4, 4, 4}));
  EXPECT_EQ(fused->GetPropertyReference("f_index").value, (std::vector<float>{0, 0, 0, 0}));
  // Shift on a selected element keeps it selected.
  EXPECT_TRUE(u.Click(fused, 3, true));
  EXPECT_EQ(Flags(*fused)[3], 1.0f);

  EXPECT_TRUE(u.Click(second));
  // Deselecting removes the properties instead of setting them to zero, and a fused form loses its
  // window along with its flags.
  EXPECT_FALSE(first->HasProperty("is_selected"));
  EXPECT_FALSE(fused->HasProperty("is_selected"));
  EXPECT_FALSE(fused->HasProperty("a_range"));
  EXPECT_EQ(u.manipulation.selection.size(), 1u);
  EXPECT_EQ(u.manipulation.selection[0].lock(), second);

  // A window of ten over a long fused form.
  std::shared_ptr<Form> many = Fused(u, 25);
  u.Click(many, 0);
  EXPECT_EQ(vlt::FirstValue(many->GetPropertyReference("a_range")), 10.0f);
}

TEST(Selection, TheClickRulesOfPanelsButtonsAndStandIns) {
  Universe u;
  std::shared_ptr<Form> chosen = u.Add(kQuad);
  std::shared_ptr<Form> universe_panel = u.root->GetSharedFormByTag("universe");
  // Run before each case because some cases clear the selection. A failing ASSERT in here leaves
  // only the lambda, and the test goes on.
  auto select_chosen = [&] {
    u.Click(chosen);
    ASSERT_TRUE(chosen->HasProperty("is_selected"));
  };

  // The kept flag is checked twice: as the return value of the click and as whether the earlier
  // selection survives it.
  struct Case {
    const char* form;
    bool kept;
  };
  // The third and fourth rows differ only in selection_pass_through, which outweighs unselectable
  // and lets the click clear the selection. A button or an unselectable panel keeps it, while a
  // plain panel clears it.
  const Case cases[] = {
      {R"(<panel_single><panel/><unselectable/></panel_single>)", true},
      {R"(<panel_single><button/></panel_single>)", true},
      {R"(<quad_compact><unselectable/></quad_compact>)", true},
      {R"(<quad_compact><unselectable/><selection_pass_through/></quad_compact>)", false},
      {R"(<quad_compact><selection_pass_through/></quad_compact>)", false},
      {R"(<quad_compact><selection_pass_through/><selection_pass_to_background/></quad_compact>)",
       false},
      {R"(<panel_single><panel/></panel_single>)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    select_chosen();
    EXPECT_EQ(u.Click(u.Add(c.form)), c.kept);
    EXPECT_EQ(chosen->HasProperty("is_selected"), c.kept);
  }
  EXPECT_FALSE(u.Click(universe_panel));

  // A stand-in selects the form its word names; a word that names none, or
  // is no number, selects nothing and fails nothing.
  std::shared_ptr<Form> stand_in =
      u.Add("<text><transform_uuid word=\"" + std::to_string(chosen->uuid[0]) + "\"/></text>");
  u.Click(stand_in);
  EXPECT_TRUE(chosen->HasProperty("is_selected"));
  EXPECT_FALSE(stand_in->HasProperty("is_selected"));
  // These cover trailing letters, no digits at all, and a number far above the largest 64-bit
  // value of about 1.8e19. The click still counts as handled.
  for (const char* word : {"12x", "abc", "", "99999999999999999999999"}) {
    SCOPED_TRACE(word);
    std::shared_ptr<Form> bad =
        u.Add(std::string("<text><transform_uuid word=\"") + word + "\"/></text>");
    EXPECT_TRUE(u.Click(bad));
    EXPECT_FALSE(bad->HasProperty("is_selected"));
  }
}

TEST(Selection, ABackgroundClickClosesOpenEditGroups) {
  Universe u;
  std::shared_ptr<Form> quad = u.Add(kQuad);
  // The quad has to be selected first, since the drag below changes selected forms only.
  u.Click(quad);
  float dx = 0.5f;
  float dy = 0.25f;
  u.manipulation.MouseMove(u.root, "x", dx, dy);
  EXPECT_TRUE(quad->GetFormPointerByType("x")->HasProperty("was_edited"));
  // A pass-through click clears the selection but leaves the group open.
  u.Click(u.Add(R"(<quad_compact><selection_pass_through/></quad_compact>)"));
  // The history position stays at 0 while the group is open and becomes 1 once the background
  // click closes it, which also removes the was_edited mark.
  EXPECT_EQ(u.Position(), 0.0f);
  u.Click(u.root->GetSharedFormByTag("universe"));
  EXPECT_EQ(u.Position(), 1.0f);
  EXPECT_FALSE(quad->GetFormPointerByType("x")->HasProperty("was_edited"));
}

TEST(Selection, TheTextDisplaySwitchFlipsOneElement) {
  Universe u;
  std::shared_ptr<Form> fused = Fused(u, 3);
  u.manipulation.ToggleAsText(fused.get(), u.core, 2, true);
  EXPECT_EQ(fused->GetPropertyReference("as_text_impermanent").value,
            (std::vector<float>{0, 0, 1}));
  u.manipulation.ToggleAsText(fused.get(), u.core, 2, true);
  EXPECT_EQ(fused->GetPropertyReference("as_text_impermanent").value,
            (std::vector<float>{0, 0, 0}));
  // There are three rows, so index 7 is out of range and must neither write nor grow the array.
  u.manipulation.ToggleAsText(fused.get(), u.core, 7, true);  // beyond the rows: nothing
  // Sets one switch again, so that the panel call below has something to clear.
  u.manipulation.ToggleAsText(fused.get(), u.core, 0, true);
  // A panel clears every switch below the content.
  u.manipulation.ToggleAsText(u.root->GetFormPointerByTag("universe"), u.core, 0, true);
  EXPECT_FALSE(fused->HasProperty("as_text_impermanent"));
}

TEST(Dragging, OnlySelectedElementsMoveAndOnlyIn3D) {
  Universe u;
  std::shared_ptr<Form> fused = Fused(u, 3);
  u.Click(fused, 0);
  u.Click(fused, 2, true);
  std::shared_ptr<Form> fixed = u.Add(
      R"(<quad_compact><unmovable/><position><x value="1"/><y value="1"/><z/></position></quad_compact>)");
  // The unmovable form is selected as well, so it stays put because of its tag and not for want of
  // a selection.
  u.Click(fixed, 0, true);
  float dx = 0.5f;
  float dy = 0.25f;
  u.manipulation.MouseMove(u.root, "x", dx, dy);
  // Elements 0 and 2 take the whole step while the unselected element 1 stays at 0. The y step
  // arrives negated: dy 0.25 gives -0.25.
  EXPECT_EQ(fused->GetFormPointerByType("x")->value, (std::vector<float>{0.5f, 0, 0.5f}));
  EXPECT_EQ(fused->GetFormPointerByType("y")->value, (std::vector<float>{-0.25f, 0, -0.25f}));
  EXPECT_EQ(vlt::FirstValue(*fixed->GetFormPointerByType("x")), 1.0f);
  // The unmovable form's group is still open.
  EXPECT_TRUE(fixed->GetFormPointerByType("x")->HasProperty("was_edited"));

  // With a 2D camera the same drag does nothing; x would otherwise reach 1.0.
  u.manipulation.SetCam2D(true);
  u.manipulation.MouseMove(u.root, "x", dx, dy);
  EXPECT_EQ(fused->GetFormPointerByType("x")->value[0], 0.5f);
}

TEST(Dragging, TheWheelResizesPushesAndScrolls) {
  Universe u;
  std::shared_ptr<Form> panel = u.Add(
      R"(<panel_single><panel/><selection_pass_to_background/><width value="0.5"/><height value="0.4"/></panel_single>)");
  std::shared_ptr<Form> vertex = Fused(u, 1);
  // 25 rows exceed the window of ten and can scroll, while the four rows of the next list already
  // fit.
  std::shared_ptr<Form> long_list = Fused(u, 25, "text");
  std::shared_ptr<Form> short_list = Fused(u, 4, "text");
  std::shared_ptr<Form> edge = u.Add(R"(<edge><position><z value="1"/></position></edge>)");
  u.Click(vertex, 0);
  u.Click(long_list, 0, true);
  u.Click(short_list, 0, true);
  u.Click(edge, 0, true);
  // A panel is selected through the list only (its click clears).
  u.manipulation.selection.push_back(panel);

  float w = 1.0f;
  u.manipulation.MouseScroll(u.root, w);
  // One notch takes 0.01 off both sides of the panel and moves the vertex by -0.1 in z; the edge
  // ignores the wheel.
  EXPECT_FLOAT_EQ(vlt::FirstValue(panel->GetPropertyReference("width")), 0.49f);
  EXPECT_FLOAT_EQ(vlt::FirstValue(panel->GetPropertyReference("height")), 0.39f);
  EXPECT_FLOAT_EQ(vlt::FirstValue(*vertex->GetFormPointerByType("z")), -0.1f);
  EXPECT_EQ(vlt::FirstValue(*edge->GetFormPointerByType("z")), 1.0f);

  // The start moves against the sign of the wheel and is held between 0 and rows minus window,
  // here 25 - 10 = 15. That is why -20 from 5 stops at 15 and not at 25.
  for (float turn : {-5.0f, -20.0f, 3.0f}) {
    w = turn;
    u.manipulation.MouseScroll(u.root, w);
  }
  EXPECT_EQ(vlt::FirstValue(long_list->GetPropertyReference("f_index")), 12.0f);  // 0 → 5 → 15 → 12
  EXPECT_EQ(vlt::FirstValue(short_list->GetPropertyReference("f_index")), 0.0f);
}

TEST(MouseForm, AClickWritesItsPointAndRunsClickBehaviourOnce) {
  // Inserts the mouse form right behind the opening base tag; sizeof counts the terminating zero,
  // hence the minus one. The 7s are marks that show whether local_x and local_y were written.
  Universe u(std::string(vlt::test::kUniverse).insert(sizeof("<base>") - 1, R"(
    <mouse><clicked_last_xpos/><clicked_last_ypos/><local_x value="7"/><local_y value="7"/>
      <global_x/><global_y/><last_clicked/>
      <left_click><transform><effect><ran/></effect></transform></left_click></mouse>)"));
  // The timeline has to exist before the first click, because ProcessTimeline is called through it
  // below.
  u.core.SetupTimeline();
  std::shared_ptr<Form> mouse = u.root->GetSharedFormByType("mouse");
  std::shared_ptr<Form> fused = Fused(u, 3);

  // Before the panel's first draw: no world point, the old one stays.
  u.manipulation.UpdateMouseForm(mouse, 40, 30, PanelView{}, u.core, {fused, 2});
  u.core.timeline->ProcessTimeline();
  EXPECT_EQ(vlt::FirstValue(mouse->GetPropertyReference("local_x")), 7.0f);
  EXPECT_EQ(vlt::FirstValue(mouse->GetPropertyReference("clicked_last_xpos")), 40.0f);
  EXPECT_EQ(vlt::FirstValue(mouse->GetPropertyReference("global_y")), 30.0f);
  // The left-click behaviour ran once: an empty one is left.
  EXPECT_FALSE(mouse->GetPropertyReference("left_click").HasProperty("transform"));
  // The clicked element of a fused form names the click.
  EXPECT_EQ(vlt::FirstWord(mouse->GetPropertyReference("last_clicked")),
            std::to_string(fused->uuid[2]));

  PanelView view;
  view.width = 200;
  view.height = 100;
  view.view = glm::lookAt(glm::vec3(0, 0, 10), glm::vec3(0), glm::vec3(0, 1, 0));
  view.projection = glm::ortho(-2.0f, 2.0f, -1.0f, 1.0f, 0.1f, 100.0f);
  // Pixel (150, 25) in a view of 200 by 100 is 2 * 150 / 200 - 1 = 0.5 across and 1 - 2 * 25 / 100
  // = 0.5 up. The projection spans 2 units to each side and 1 up and down, so the world point is
  // (1.0, 0.5).
  u.manipulation.UpdateMouseForm(mouse, 150, 25, view, u.core, {fused, 0});
  u.core.timeline->ProcessTimeline();
  EXPECT_NEAR(vlt::FirstValue(mouse->GetPropertyReference("local_x")), 1.0f, 1e-4);
  EXPECT_NEAR(vlt::FirstValue(mouse->GetPropertyReference("local_y")), 0.5f, 1e-4);
  EXPECT_EQ(vlt::FirstWord(mouse->GetPropertyReference("last_clicked")),
            std::to_string(fused->uuid[0]));
}

}  // namespace
