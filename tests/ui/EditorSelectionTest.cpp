// The transform editor template, its binding transforms and the node selection box.
#include <gtest/gtest.h>

#include "support/FormExpect.h"
#include "ui/CoreForms.h"
#include "ui/DialogTestSupport.h"

namespace {

using vlt::test::ValueAt;
using vlt::test::WordAt;

// Each test gets a fresh host with an empty root and a timeline. The embedded-file table comes
// from the base class and is shared by the suite, so a test that drops it has to put it back.
class EditorTest : public vlt::test::WithEmbeddedTable {
 protected:
  // The nested panels of a form, in container order.
  static std::vector<std::shared_ptr<Form>> Panels(Form& form) {
    return form.GetAllSharedProperties("panel_single");
  }

  vlt::test::DialogCore host;
};

TEST_F(EditorTest, TheTemplateHasItsColumnsAndButtonBars) {
  // Counted before the build, because the template is handed to the caller and not attached to the
  // root.
  const std::size_t children_before = host.core.root->subforms.size();
  std::shared_ptr<Form> editor = host.core.BuildTemplate();
  // Nothing of the running tree changes.
  EXPECT_EQ(host.core.root->subforms.size(), children_before);

  EXPECT_EQ(editor->type, "panel_single");
  EXPECT_TRUE(editor->HasProperty("panel") && editor->HasProperty("core-ui"));
  EXPECT_EQ(ValueAt(*editor, "width"), 1.0f);
  const auto columns = Panels(*editor);
  ASSERT_EQ(columns.size(), 5u);  // the top bar and four columns
  // Index 0 is the top bar and indexes 1 to 4 are the columns; the checks below rely on this
  // order.
  EXPECT_EQ(ValueAt(*columns[0], "botLeftY"), 0.95f);
  EXPECT_TRUE(columns[1]->HasProperty("insite_ui"));
  EXPECT_TRUE(columns[3]->HasProperty("outsite_ui"));
  EXPECT_EQ(WordAt(*Panels(*columns[0])[2], "mouse/last_clicked"), "");
  EXPECT_TRUE(vlt::test::At(*Panels(*columns[0])[2], "mouse").HasProperty("left_click"));

  // The bars keep their buttons in order, left to right.
  for (const auto& column : {columns[2], columns[4]}) {
    // In these two columns panel 0 holds the content and panel 1 the button bar.
    const auto bar = Panels(*column)[1];
    const auto buttons = Panels(*bar);
    ASSERT_EQ(buttons.size(), 5u);
    // The five buttons split the width evenly, so button 3 begins at 0.2 * 3 = 0.6. The comparison
    // tolerates rounding, as the product need not equal the stored float bit for bit.
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(ValueAt(*buttons[i], "botLeftX"), 0.2f * i);
  }
  EXPECT_TRUE(Panels(*columns[2])[0]->HasProperty("effect_ui"));
  EXPECT_TRUE(Panels(*columns[4])[0]->HasProperty("universe"));

  // The play button installs the vertex movement, shared, into forms tagged "play_button".
  const auto effect_buttons = Panels(*Panels(*columns[2])[1]);
  std::shared_ptr<Form> install = effect_buttons[0]->GetSharedFormByType("transform", false);
  ASSERT_TRUE(install);
  EXPECT_EQ(WordAt(*install, "outsite_scope/tag"), "play_button");
  EXPECT_EQ(WordAt(*install, "outsite/type"), "on_click");
  EXPECT_EQ(vlt::test::At(*install, "effect/on_click/transform").type, "transform");
  EXPECT_TRUE(effect_buttons[3]->HasProperty("play_button"));
  EXPECT_EQ(effect_buttons[4]->GetAllSharedProperties("triangle").size(), 2u);

  // A drawing button draws a shape whose vertices follow the mouse.
  const auto drawing = Panels(*Panels(*columns[4])[1]);
  std::shared_ptr<Form> quad = drawing[3]->GetSharedFormByType("quad", false);
  ASSERT_TRUE(quad);
  std::shared_ptr<Form> corner = quad->GetSharedProperty("vertex");
  EXPECT_EQ(WordAt(*corner, "position/x/bound_value"), "local_x");
  // The trailing blank belongs to the rule text, and the comparison is exact.
  EXPECT_EQ(WordAt(*corner, "position/x/effect_rule"), "local_x - 0.2 ");
  // Both drawing buttons carry a transform, but they differ in scope: button 1 aims at the mouse
  // and button 4 at the universe.
  EXPECT_EQ(WordAt(*drawing[1]->GetSharedFormByType("transform", false), "outsite_scope/type"),
            "mouse");
  EXPECT_EQ(WordAt(*drawing[4]->GetSharedFormByType("transform", false), "outsite_scope/type"),
            "universe");
}

TEST_F(EditorTest, TheTemplateNeedsItsVertexMovement) {
  CoreFiles::Embedded.reset();
  // EXPECT is used so that the test goes on after a failure and the next line still rebuilds the
  // table, which later tests of the suite need.
  EXPECT_THROW(host.core.BuildTemplate(), std::runtime_error);
  CoreFiles::Embedded = CoreFiles::Embed();
}

TEST_F(EditorTest, BindingShowsTheEditedTransformInTheColumns) {
  std::shared_ptr<Form> screen = host.core.root->AddFormMove(Form("screen"));
  for (const char* tag : {"insite_ui", "effect_ui", "outsite_ui"})
    screen->AddFormMove(Form("panel_single"))->AddFormMove(Form(tag));
  Form edited("transform");
  // This marker sits inside the transform being edited, beside the three parts that the columns
  // are to show.
  edited.AddFormMove(Form("transform_in_editor"));
  edited.AddFormMove(Form("insite"));
  edited.AddFormMove(Form("effect"));
  edited.AddFormMove(Form("outsite"));
  // The tree takes over the form here, so the test goes on with the returned pointer; the local
  // variable has been moved from.
  std::shared_ptr<Form> transform = screen->AddFormMove(std::move(edited));

  // Binding twice is not the same as binding once: each call adds its own link to each column. The
  // one frame of Drain below runs both.
  host.core.BindTransformUI();
  host.core.BindTransformUI();
  host.Drain(1);
  for (const char* part : {"insite", "effect", "outsite"}) {
    SCOPED_TRACE(part);
    std::shared_ptr<Form> column = screen->GetSharedFormByTag(std::string(part) + "_ui");
    // Queued twice, run twice.
    const auto links = column->GetAllSharedProperties("vpointer");
    ASSERT_EQ(links.size(), 2u);
    // The link is a weak pointer to the transform's own part, so a column refers to the live form
    // and does not keep it alive.
    EXPECT_EQ(links[0]->link.lock(), transform->GetSharedProperty(part));
    EXPECT_TRUE(links[0]->HasProperty("parse"));
  }
}

class NodeSelectionBoxTest : public EditorTest {};

TEST_F(NodeSelectionBoxTest, TheBoxLiesBesideTheNode) {
  std::shared_ptr<Form> universe = host.core.root->AddFormMove(Form("universe_content"));
  // The core keeps its own pointer to the universe content. The host starts on an empty root, so
  // the test has to set it by hand.
  host.core.universe_content = universe;
  struct Case {
    const char* word;
    const char* position;  // "world_position" or "position"
    glm::vec3 at;
    glm::vec3 top_left;
  };
  // A "Conv" node at world_position (2, 3, 0) gets its corner 0.25 further right and up, at (2.25,
  // 3.25); at position (0, 0, 0) the corner is at (1.0, 0.5). For "UserInput" x is 1 less in both
  // cases, 1.25 and 0.0. The word has to match exactly: lower case or a trailing blank gives the
  // unshifted corner.
  const Case cases[] = {
      {"Conv", "world_position", {2, 3, 0}, {2.25f, 3.25f, 0.02f}},
      {"UserInput", "world_position", {2, 3, 0}, {1.25f, 3.25f, 0.02f}},
      {"Conv", "position", {0, 0, 0}, {1.0f, 0.5f, 0.02f}},
      {"UserInput", "position", {0, 0, 0}, {0.0f, 0.5f, 0.02f}},
      {"userinput", "position", {0, 0, 0}, {1.0f, 0.5f, 0.02f}},
      {"UserInput ", "position", {0, 0, 0}, {1.0f, 0.5f, 0.02f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " at its " + c.position);
    // Without this the box of the previous case would still be in the universe when the lookup
    // below runs.
    universe->subforms.clear();
    auto node = std::make_shared<Form>("node", c.word);
    node->AddFormMove(CoreForms::BuildPosition(c.at));
    // The builder makes a form of type "position"; changing its type in place lets one builder
    // serve both kinds of case.
    node->GetSharedProperty("position")->type = c.position;
    host.core.BuildNodeSelectionBox(node);
    // The call only queues the box, so the universe is still empty until a frame has run.
    EXPECT_EQ(universe->subforms.size(), 0);
    host.Drain(1);
    std::shared_ptr<Form> box = universe->GetSharedProperty("node_selection_box");
    ASSERT_TRUE(box);
    const auto edges = box->GetAllSharedProperties("edge");
    ASSERT_EQ(edges.size(), 4u);
    // Top, right, bottom, left; each edge is marked and coloured.
    const auto corner = [](const std::shared_ptr<Form>& edge, int i) {
      return CoreForms::PosFormToVec3(
          edge->GetAllSharedProperties("vertex")[i]->GetSharedProperty("position"));
    };
    // The box is 0.5 on each side and its edges run clockwise. In the first case the corners are
    // (2.25, 3.25), (2.75, 3.25), (2.75, 2.75) and (2.25, 2.75), all at z 0.02.
    EXPECT_EQ(corner(edges[0], 0), c.top_left);
    EXPECT_EQ(corner(edges[0], 1), c.top_left + glm::vec3(0.5f, 0, 0));
    EXPECT_EQ(corner(edges[1], 1), c.top_left + glm::vec3(0.5f, -0.5f, 0));
    EXPECT_EQ(corner(edges[2], 1), c.top_left + glm::vec3(0, -0.5f, 0));
    for (const auto& edge : edges) {
      EXPECT_TRUE(edge->HasProperty("node_selection"));
      EXPECT_FLOAT_EQ(ValueAt(*edge->GetSharedProperty("vertex"), "color/g"), 0.5f);
    }
  }
  // A node that cannot be measured gets no box; two calls without a removal leave two.
  universe->subforms.clear();
  // This node has no position of either kind, which is what keeps the box from being built; adding
  // one below makes the same node measurable.
  auto node = std::make_shared<Form>("node", "Conv");
  host.core.BuildNodeSelectionBox(node);
  host.Drain(1);
  EXPECT_EQ(universe->subforms.size(), 0);
  node->AddFormMove(CoreForms::BuildPosition(1, 1, 1));
  host.core.BuildNodeSelectionBox(node);
  host.core.BuildNodeSelectionBox(node);
  host.Drain(1);
  EXPECT_EQ(universe->GetAllSharedProperties("node_selection_box").size(), 2u);
}

}  // namespace
