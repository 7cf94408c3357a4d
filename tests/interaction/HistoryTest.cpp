// The step history, the form clipboard and deletion: undo and redo through
// the counters, deleted forms hidden and brought back, copies pasted.
#include <gtest/gtest.h>

#include "InteractionFixture.h"

namespace {

using vlt::test::Flags;
using vlt::test::Universe;

constexpr const char* kCard = R"(<panel_single word="card"><panel/><selection_pass_to_background/>
  <text word="title"><position><x/><y/><z/></position></text></panel_single>)";

float X(const std::shared_ptr<Form>& form) {
  return vlt::FirstValue(*form->GetFormPointerByType("x"));
}

// Moves the selection by dx and closes the group with a background click.
void Drag(Universe& u, float dx) {
  float dy = 0.0f;
  u.manipulation.MouseMove(u.root, "x", dx, dy);
  u.Click(u.root->GetSharedFormByTag("universe"));
}

TEST(History, TheWorkedSequenceUndoesAndRedoesMovesAndDeletions) {
  Universe u;
  std::shared_ptr<Form> x_form =
      u.Add(R"(<quad_compact><position><x value="5"/><y/><z/></position></quad_compact>)");
  std::shared_ptr<Form> y_form = u.Add(kCard);

  u.Click(x_form);
  Drag(u, 2.0f);
  EXPECT_EQ(u.Position(), 1.0f);
  EXPECT_EQ(u.Max(), 1.0f);
  EXPECT_EQ(X(x_form), 7.0f);
  u.Undo();
  EXPECT_EQ(X(x_form), 5.0f);
  u.Redo();
  EXPECT_EQ(X(x_form), 7.0f);

  // Deleting the card hides its whole subtree in place.
  u.manipulation.selection.clear();
  u.manipulation.ToggleSelection(y_form, u.root, 0, true, "is_selected");
  u.manipulation.DeleteSelection(u.root);
  EXPECT_EQ(u.Position(), 2.0f);
  EXPECT_EQ(u.Max(), 2.0f);
  EXPECT_EQ(y_form->type, "~panel_single");
  EXPECT_TRUE(y_form->HasProperty("~text"));
  EXPECT_FALSE(u.core.universe_content->GetSharedFormByType("text"));
  EXPECT_TRUE(u.manipulation.selection.empty());

  u.Undo();
  EXPECT_EQ(y_form->type, "panel_single");
  EXPECT_EQ(vlt::FirstWord(y_form->GetPropertyReference("text")), "title");
  EXPECT_FALSE(y_form->HasProperty("is_selected"));
  EXPECT_EQ(X(x_form), 7.0f);
  u.Redo();
  EXPECT_EQ(y_form->type, "~panel_single");
  // Redo at the top and undo at 0 stay where they are.
  u.Redo();
  EXPECT_EQ(u.Position(), 2.0f);
  for (int i = 0; i < 4; ++i) u.Undo();
  EXPECT_EQ(u.Position(), 0.0f);
  EXPECT_EQ(X(x_form), 5.0f);
  EXPECT_EQ(y_form->type, "panel_single");
}

TEST(History, ANewChangeAfterAnUndoKeepsWhatEarlierStepsDeleted) {
  Universe u;
  std::shared_ptr<Form> deleted = u.Add(kCard);
  std::shared_ptr<Form> moved =
      u.Add(R"(<quad_compact><position><x value="1"/><y/><z/></position></quad_compact>)");
  u.manipulation.ToggleSelection(deleted, u.root, 0, true, "is_selected");
  u.manipulation.DeleteSelection(u.root);  // step 1
  u.Click(moved);
  Drag(u, 1.0f);  // step 2
  u.Undo();       // back at 1: the card still deleted
  EXPECT_EQ(X(moved), 1.0f);
  u.Click(moved);
  Drag(u, 3.0f);  // a new step 2 replaces the undone one
  EXPECT_EQ(u.Max(), 2.0f);
  EXPECT_EQ(X(moved), 4.0f);

  // The deletion is still in the past: undoing it brings the card back.
  u.Undo();
  u.Undo();
  EXPECT_EQ(u.Position(), 0.0f);
  ASSERT_EQ(u.core.universe_content->GetSharedFormByUuid(deleted->uuid[0]), deleted);
  EXPECT_EQ(deleted->type, "panel_single");
  EXPECT_EQ(X(moved), 1.0f);
}

TEST(History, ANewChangeDropsTheFutureAndFormsNoStepCanShowAgain) {
  Universe u;
  std::shared_ptr<Form> moved =
      u.Add(R"(<quad_compact><position><x value="1"/><y/><z/></position></quad_compact>)");
  vlt::SetFirstWord(*u.root->GetSharedFormByType("copies_content"), "");
  u.root->GetSharedFormByType("copies_content")->AddForm(Form("vertex"));
  u.manipulation.AdvancedPaste(u.core);  // step 1: a vertex in the scene
  std::shared_ptr<Form> pasted = u.core.universe_content->GetSharedFormByType("vertex");
  ASSERT_TRUE(pasted);
  u.Undo();
  EXPECT_EQ(pasted->type, "~vertex");
  u.Click(moved);
  Drag(u, 1.0f);  // a new step 1
  EXPECT_EQ(u.Max(), 1.0f);
  // The undone paste cannot come back: it is gone, and redo finds nothing.
  EXPECT_FALSE(u.core.universe_content->GetSharedFormByUuid(pasted->uuid[0]));
  u.Redo();
  EXPECT_EQ(u.Position(), 1.0f);
  EXPECT_FALSE(u.root->GetSharedFormByType("~step"));
}

TEST(History, WithoutStepCountersNothingIsRecordedAndNothingFails) {
  Universe u(R"(<base><panel_single><panel/><universe/><universe_content/></panel_single></base>)");
  std::shared_ptr<Form> card = u.Add(kCard);
  u.manipulation.ToggleSelection(card, u.root, 0, true, "is_selected");
  u.manipulation.DeleteSelection(u.root);
  EXPECT_EQ(card->type, "~panel_single");
  u.manipulation.AdvancedCopy(u.core);
  u.manipulation.AdvancedPaste(u.core);
}

TEST(Clipboard, CopiesOnlySelectedRowsAndPastesFreshFormsIntoEachTarget) {
  Universe u;
  std::shared_ptr<Form> fused = u.Add(R"(<vertex><position><x/><y/><z/></position></vertex>)");
  for (Form* each : {fused.get(), fused->GetFormPointerByType("x")})
    each->FusedResize(3, 0.0f, true, false);
  fused->value = {10, 20, 30};
  std::shared_ptr<Form> quad =
      u.Add(R"(<quad_compact><position><x/><y/><z/></position></quad_compact>)");
  u.Click(fused, 0);
  u.Click(fused, 2, true);
  u.Click(quad, 0, true);
  u.manipulation.AdvancedCopy(u.core);
  const Form& clipboard = *u.root->GetSharedFormByType("copies_content");
  ASSERT_EQ(clipboard.subforms.children.size(), 2u);
  EXPECT_EQ(clipboard.GetPropertyReference("vertex").value, (std::vector<float>{10, 30}));
  EXPECT_FALSE(fused->HasProperty("is_selected"));
  EXPECT_FALSE(u.root->GetSharedFormByType("copies_content")->GetSharedFormByType("is_selected"));

  // Two copies into three targets: six new forms, two below each, selected.
  std::vector<std::shared_ptr<Form>> targets;
  for (int i = 0; i < 3; ++i) {
    targets.push_back(u.Add(R"(<quad_compact><position><x/><y/><z/></position></quad_compact>)"));
    u.Click(targets.back(), 0, i > 0);
  }
  u.manipulation.AdvancedPaste(u.core);
  std::vector<unsigned long long> ids;
  for (const auto& target : targets) {
    EXPECT_TRUE(target->HasProperty("vertex"));
    EXPECT_TRUE(target->HasProperty("quad_compact"));
    for (const auto& child : target->GetAllPropertiesNotConst()) {
      if (child->type == "vertex" || child->type == "quad_compact") {
        ids.push_back(child->uuid[0]);
        EXPECT_TRUE(child->HasProperty("is_selected"));
      }
    }
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()) - ids.begin(), 6);
  EXPECT_EQ(u.Position(), 1.0f);

  // Undo hides the copies; redo shows them again.
  u.Undo();
  EXPECT_EQ(targets[1]->GetSharedFormByType("~vertex") != nullptr, true);
  EXPECT_FALSE(targets[1]->HasProperty("vertex"));
  u.Redo();
  EXPECT_TRUE(targets[1]->HasProperty("vertex"));
}

}  // namespace
