/*
 * Exercises the ways a Form tree is copied: deep, shallow, by row, by type and as a reduced edge
 * matrix, and then the helpers that walk trees and renew ids. Source trees are built by hand, and
 * the pointers returned by Add let a test look at the source again after the copy. Parents and
 * links are weak pointers, so a test holds the root in a local variable for as long as it reads
 * them. The edge tests share one builder, which returns the owning root along with the edge.
 */
#include <gtest/gtest.h>

#include <iostream>

#include "FormTestUtil.h"

using namespace form_test;

namespace {

TEST(Copy, DeepCopyMakesFreshIndependentTree) {
  auto root = MakeRoot("r");
  auto a = Add(root, "a", 1);
  auto b = Add(a, "b", 2);
  auto copy = root->DeepCopy();
  EXPECT_NE(copy->uuid[0], root->uuid[0]);
  auto ca = copy->GetSharedProperty("a");
  ASSERT_TRUE(ca);
  EXPECT_NE(ca, a);
  EXPECT_NE(ca->uuid[0], a->uuid[0]);
  EXPECT_EQ(ca->parent.lock(), copy);
  EXPECT_EQ(ca->subforms[0].parent.lock(), ca);
  // Writing through the copy shows that the value arrays are not shared: the source still reads 1.
  ca->value[0] = 9;
  EXPECT_EQ(a->value[0], 1.0f);
  // The source tree keeps its own parent pointers.
  EXPECT_EQ(b->parent.lock(), a);
  EXPECT_EQ(a->parent.lock(), root);

  auto same_root = root->DeepCopyNoGenID();
  EXPECT_EQ(same_root->uuid[0], root->uuid[0]);
  // Only the root keeps its id here; the forms below it get new ones even in this variant.
  EXPECT_NE(same_root->subforms[0].uuid[0], a->uuid[0]);
}

TEST(Copy, DeepCopyKeepsRowIdsAndLinks) {
  auto root = MakeRoot("r");
  auto target = Add(root, "t");
  auto fused = Add(root, "f");
  // Three rows with an id each. Only row 0 identifies the form and is renewed by the copy, so 32
  // and 48 must come through unchanged.
  fused->uuid = {16, 32, 48};
  auto pointer = Add(root, "vpointer");
  pointer->link = target;
  auto copy = root->DeepCopy();
  const Form& cf = copy->GetPropertyReference("f");
  EXPECT_NE(cf.uuid[0], 16u);
  EXPECT_EQ(cf.uuid[1], 32u);
  EXPECT_EQ(cf.uuid[2], 48u);
  // The link still leads to the "t" of the source tree, not to its counterpart in the copy.
  EXPECT_EQ(copy->GetPropertyReference("vpointer").link.lock(), target);
}

TEST(Copy, DeepCopyHookRunsBeforeIdsAndChildren) {
  auto root = MakeRoot("r");
  Add(root, "a");
  int calls = 0;
  auto copy = root->DeepCopy([&calls](Form& f) {
    ++calls;
    f.word[0] = "hooked";
    // This id must not survive: the copy gives out its own ids after the hook has run, so a hook
    // can change words but not the leading id.
    f.uuid[0] = 1;
  });
  // One call for the root and one for "a".
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(copy->word[0], "hooked");
  EXPECT_NE(copy->uuid[0], 1u);
  EXPECT_EQ(copy->subforms[0].word[0], "hooked");
}

TEST(Copy, DeepCopyFormFollowsLiveLinkAtRootOnly) {
  auto root = MakeRoot("r");
  auto target = Add(root, "target", 3);
  Add(target, "inner");
  Form pointer("vpointer");
  pointer.link = target;
  Form copied = pointer.DeepCopyForm(true);
  EXPECT_EQ(copied.type, "target");
  EXPECT_NE(copied.uuid[0], target->uuid[0]);
  EXPECT_EQ(copied.subforms.size(), 1);
  // With no live target there is nothing to follow, so the pointer form itself is copied.
  pointer.link.reset();
  EXPECT_EQ(pointer.DeepCopyForm(true).type, "vpointer");
}

TEST(Copy, ShallowCopyKeepsTypesOnly) {
  Form f("f", std::vector<float>{1, 2}, false, true, true);
  f.word = {"a", "b"};
  f.AddForm(Form("c1", 1.0f));
  f.AddForm(Form("c2", 2.0f));
  Form s = f.ShallowCopy(false);
  EXPECT_EQ(s.type, "f");
  EXPECT_TRUE(s.value.empty() && s.word.empty() && s.uuid.empty());
  ASSERT_EQ(s.subforms.size(), 2);
  EXPECT_TRUE(s.subforms[0].value.empty());
  EXPECT_EQ(s.subforms[1].type, "c2");
}

TEST(Copy, ShallowCopyFollowingLinkToAncestorEnds) {
  auto root = MakeRoot("r");
  auto a = Add(root, "a");
  auto pointer = Add(a, "vpointer");
  // The link leads to the form that holds it, so following it without a check would never end.
  pointer->link = a;
  auto outside = MakeRoot("outside");
  Add(outside, "outside_child");
  auto other = Add(root, "vpointer");
  other->link = outside;
  Form s = root->ShallowCopy(true);
  // The link into a form being copied around it is copied as the "vpointer" itself; a link
  // elsewhere is copied as its target.
  const Form& sa = s.GetPropertyReference("a");
  ASSERT_EQ(sa.subforms.size(), 1);
  EXPECT_EQ(sa.subforms[0].type, "vpointer");
  EXPECT_EQ(ChildTypes(s), (std::vector<std::string>{"a", "outside"}));
  EXPECT_EQ(ChildTypes(s.subforms[1]), (std::vector<std::string>{"outside_child"}));

  // Nested links to ancestors stay one copy each.
  auto deep = MakeRoot("r");
  std::shared_ptr<Form> panel = deep;
  // Builds 40 panels, one inside the other, each with a link naming an enclosing panel. If links
  // to forms already being copied were expanded, the copy would grow at every level.
  for (int depth = 0; depth < 40; ++depth) {
    panel = Add(panel, "panel");
    Add(panel, "vpointer", 0.0f, "^panel");
  }
  deep->InitializeVpointers(false);
  Form copy = deep->ShallowCopy(true);
  int levels = 0;
  for (const Form* at = &copy; at->HasProperty("panel"); at = at->GetPropertyPointer("panel")) {
    // Panels 0 to 38 hold the next panel and their "vpointer"; the innermost, reached when levels
    // is 39, holds only the "vpointer".
    EXPECT_EQ(ChildTypes(at->GetPropertyReference("panel")).size(), levels == 39 ? 1u : 2u);
    ++levels;
  }
  EXPECT_EQ(levels, 40);
}

TEST(Copy, CopyEssentialPropsKeepsPlaceAndChildren) {
  auto root = MakeRoot("r");
  auto form = Add(root, "a", 1.0f, "one");
  Add(form, "child");
  auto source = std::make_shared<Form>("b", 5.0f);
  source->word = {"five", "six"};
  source->value = {5.0f, 6.0f};
  auto target = Add(root, "t");
  source->link = target;
  form->CopyEssentialProps(source);
  EXPECT_EQ(form->type, "b");
  EXPECT_EQ(form->value, (std::vector<float>{5.0f, 6.0f}));
  EXPECT_EQ(form->word, (std::vector<std::string>{"five", "six"}));
  // The id is taken over as it is, so afterwards both forms carry the same one; parent and
  // children stay those of the overwritten form.
  EXPECT_EQ(form->uuid, source->uuid);
  EXPECT_EQ(form->link.lock(), target);
  EXPECT_EQ(form->parent.lock(), root);
  EXPECT_EQ(ChildTypes(*form), (std::vector<std::string>{"child"}));
}

TEST(Copy, CopyToIndexKeepsLeadingRows) {
  Form f("f", std::vector<float>{5, 6, 7}, false, true, true);
  f.word = {"x", "y", "z"};
  f.uuid = {16, 32, 48};
  Form c = f.CopyToIndex(1);
  // Index 1 gives two rows: the one before the index is kept, and the row at the index is blank.
  EXPECT_EQ(c.value, (std::vector<float>{5, 0}));
  EXPECT_EQ(c.word, (std::vector<std::string>{"x", ""}));
  ASSERT_EQ(c.uuid.size(), 2u);
  EXPECT_EQ(c.uuid[0], 16u);
  // Arrays shorter than the rows asked for never are read past their end.
  Form empty("e");
  empty.ClearFused();
  EXPECT_EQ(empty.CopyToIndex(3).value, (std::vector<float>{0}));
  Form words_short("w", std::vector<float>{1, 2, 3}, false, false, false);
  // Asking for index 2 gives {1, 0} and not {1, 2, 0}, although value alone has enough rows.
  EXPECT_EQ(words_short.CopyToIndex(2).value, (std::vector<float>{1, 0}));
}

TEST(Copy, CopyAndReplaceType) {
  auto root = MakeRoot("r");
  auto a = Add(root, "a", 1);
  Form replaced = root->CopyAndReplaceType(Form("a", 5.0f));
  // The replacement is written into the source tree itself, while the returned form is a copy of
  // the root.
  EXPECT_EQ(a->value[0], 5.0f);
  EXPECT_EQ(replaced.type, "r");
  // The root counts as a match too, so its own type can be replaced.
  EXPECT_EQ(root->CopyAndReplaceType(Form("r", 2.0f)).value[0], 2.0f);

  vlt::test::CaptureOutput captured(std::cerr);
  Form unchanged = root->CopyAndReplaceType(Form("none"));
  EXPECT_EQ(captured.Finish(), "Did not find a matching form!\n");
  EXPECT_EQ(unchanged.subforms.size(), 1);
}

// An edge over an M x N matrix with its two vertex sets reached through links. The vertex sets
// live under the graph root, which the edge's parent pointer keeps reachable for the test.
struct EdgeFixture {
  // Owns the whole tree. Without it the vertex forms would be freed when MakeEdge returns, and the
  // links of the edge would expire.
  std::shared_ptr<Form> graph;
  std::shared_ptr<Form> edge;
  Form* operator->() const { return edge.get(); }
};

EdgeFixture MakeEdge(std::size_t m, std::size_t n, const std::vector<float>& selection) {
  auto root = MakeRoot("graph");
  auto rows = Add(root, "vertex");
  rows->value.assign(m, 1.0f);
  auto columns = Add(root, "vertex");
  columns->value.assign(n, 2.0f);
  auto edge = Add(root, "edge");
  // The loop below writes by index, which does not grow the array, so it needs its m * n entries
  // first.
  edge->FusedResize(static_cast<int>(m * n), true, false, false, false);
  for (std::size_t i = 0; i < m * n; ++i) edge->value[i] = static_cast<float>(i);
  auto p1 = Add(edge, "vpointer");
  p1->link = rows;
  auto p2 = Add(edge, "vpointer");
  p2->link = columns;
  auto sel = Add(edge, "is_selected");
  sel->value = selection;
  auto renderable = Add(edge, "renderable");
  renderable->value.assign(m * n, 0.0f);
  return {root, edge};
}

TEST(Copy, CopyEdgeKeepsSelectedRowsAndColumns) {
  // Only entry 1 is selected, so one row and one column remain, and their single crossing holds
  // the value 1.
  auto edge = MakeEdge(2, 3, {0, 1, 0, 0, 0, 0});
  Form reduced = edge->CopyEdge();
  EXPECT_EQ(reduced.value, (std::vector<float>{1}));
  EXPECT_EQ(reduced.GetPropertyReference("renderable").value, (std::vector<float>{0}));

  auto diagonal = MakeEdge(2, 2, {1, 0, 0, 1});
  Form all = diagonal->CopyEdge();
  EXPECT_EQ(all.value, (std::vector<float>{0, 1, 2, 3}));
  // Entries 0 and 3 together touch both rows and both columns, so all four values stay. The
  // unselected entries 1 and 2 come along and are marked with 1 in "renderable".
  EXPECT_EQ(all.GetPropertyReference("renderable").value, (std::vector<float>{0, 1, 1, 0}));
  Form mask("m");
  EXPECT_EQ(diagonal->FusedReduce(mask).value.size(), 4u);
}

TEST(Copy, CopyEdgeWithShortSelectionIsPlainCopy) {
  // Two flags cannot describe nine entries, so nothing is reduced and even the id is kept.
  auto edge = MakeEdge(3, 3, {1, 0});
  Form copy = edge->CopyEdge();
  EXPECT_EQ(copy.value.size(), 9u);
  EXPECT_EQ(copy.uuid, edge->uuid);
  auto no_selection = MakeEdge(1, 1, {1});
  no_selection->DeleteAllPropertiesByType("is_selected");
  EXPECT_EQ(no_selection->CopyEdge().uuid, no_selection->uuid);
}

TEST(Copy, RecursionHelpers) {
  auto root = MakeRoot("r");
  auto a = Add(root, "a");
  Add(a, "a1");
  Add(root, "b");
  std::vector<std::string> seen;
  Form::TreeRecurse(root.get(), [&seen](Form* f) { seen.push_back(f->type); });
  // A form is visited before its children, and a subtree is finished before the next sibling: "a1"
  // comes before "b".
  EXPECT_EQ(seen, (std::vector<std::string>{"r", "a", "a1", "b"}));
  Form::TreeRecurse(nullptr, [&seen](Form*) { seen.push_back("x"); });
  EXPECT_EQ(seen.size(), 4u);

  auto two = MakeRoot();
  Add(two, "a");
  Add(two, "b");
  auto three = MakeRoot();
  Add(three, "a");
  Add(three, "b");
  Add(three, "c");
  int pairs = 0;
  Form::PairRecurse(two.get(), three.get(), [&pairs](Form*, Form*) { ++pairs; });
  // The roots have two and three children. Forms whose child counts differ are not passed to the
  // callback, and nothing below them is visited.
  EXPECT_EQ(pairs, 0);
  auto other = MakeRoot();
  Add(other, "a");
  auto b = Add(other, "b");
  Form::PairRecurse(two.get(), other.get(), [&pairs](Form*, Form*) { ++pairs; });
  EXPECT_EQ(pairs, 3);
  Add(b, "extra");
  pairs = 0;
  Form::PairRecurse(two.get(), other.get(), [&pairs](Form*, Form*) { ++pairs; });
  // Now "b" has no child in one tree and one in the other, so only the roots and the "a" forms
  // still pair up.
  EXPECT_EQ(pairs, 2);

  const auto before = root->uuid[0];
  root->RegenTreeIDs();
  EXPECT_NE(root->uuid[0], before);
  Form bare("bare");
  // With no id row left, RegenID has to make one rather than overwrite the first.
  bare.uuid.clear();
  EXPECT_NE(bare.RegenID(), 0u);
}

}  // namespace
