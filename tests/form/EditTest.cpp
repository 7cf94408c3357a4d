/*
 * Builds small form trees with MakeRoot and Add, applies edits to them and checks what is left by
 * child order, counts or pointer identity. Children sit in their container sorted by type, so
 * expected indices follow from the type strings, not from insertion order. Add hands back the
 * shared pointer the tree itself holds, which lets a test inspect a node after the edit has run.
 */
#include <gtest/gtest.h>

#include "FormTestUtil.h"

using namespace form_test;

namespace {

TEST(Edit, AddGoesAfterEqualTypes) {
  auto root = MakeRoot();
  for (const char* t : {"a", "b", "c"}) Add(root, t);
  auto added = root->AddForm(Form("b"));
  EXPECT_EQ(root->subforms.GetSharedPtrAt(2), added);
  EXPECT_EQ(added->parent.lock(), root);
}

TEST(Edit, SetFormReplacesFirstOfType) {
  auto root = MakeRoot();
  Add(root, "a");
  auto b1 = Add(root, "b", 1);
  auto b2 = Add(root, "b", 2);
  Add(root, "c");
  // The first "b" is dropped and the new form goes in after the remaining equal types: {a, b1, b2,
  // c} becomes {a, b2, made, c}, so a lookup by type now finds b2.
  auto made = root->SetFormAndReturnIt(Form("b", 3.0f));
  EXPECT_EQ(ChildTypes(*root), (std::vector<std::string>{"a", "b", "b", "c"}));
  EXPECT_EQ(&root->GetPropertyRefMutable("b"), b2.get());
  EXPECT_EQ(root->subforms.GetSharedPtrAt(2), made);
  (void)b1;
}

TEST(Edit, SetSharedOverwritesAndInserts) {
  auto root = MakeRoot();
  auto old = Add(root, "position", 1);
  auto given = std::make_shared<Form>("position", 5.0f);
  auto inner = given->AddForm(Form("x"));
  // The existing child takes over the value, id and children of the given form but stays the same
  // object, and the given form is inserted behind it as well, hence two children.
  root->SetShared(given);
  EXPECT_EQ(root->subforms.size(), 2);
  EXPECT_EQ(old->value[0], 5.0f);
  EXPECT_EQ(old->uuid, given->uuid);
  EXPECT_EQ(old->subforms.GetSharedPtrAt(0), inner);
  EXPECT_EQ(root->subforms.GetSharedPtrAt(1), given);
}

std::shared_ptr<Form> TreeWithTransform() {
  auto root = MakeRoot();
  auto t = Add(root, "transform");
  Add(t, "x");
  auto holder = Add(root, "holder");
  auto outer = Add(holder, "x", 1);
  Add(outer, "x", 2);
  return root;
}

TEST(Edit, DeleteAllByTypeRespectsTransformGate) {
  auto root = TreeWithTransform();
  // With the second argument false the search does not descend into "transform", so its "x"
  // survives. The nested pair under "holder" goes in one step, because the inner "x" leaves with
  // the outer one.
  root->DeleteAllFormsByType("x", false, false);
  EXPECT_EQ(root->GetAllFormPtrsByType("x", true, false).size(), 1u);
  auto again = TreeWithTransform();
  again->DeleteAllFormsByType("x", true, false);
  EXPECT_TRUE(again->GetAllFormPtrsByType("x", true, false).empty());

  auto transform_root = MakeRoot("transform");
  Add(transform_root, "x");
  transform_root->DeleteAllFormsByType("x", false, false);
  EXPECT_EQ(transform_root->subforms.size(), 1);
}

TEST(Edit, DeleteAndGetReturnsOuterForms) {
  auto root = TreeWithTransform();
  // The inner "x" is not listed on its own; it stays inside the returned outer form, so three
  // matches give two results.
  auto removed = root->DeleteAndGetAllFormsByType("x", true, false);
  // Breadth-first: "holder" sorts before "transform", so its outer "x" goes first.
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].value[0], 1.0f);
  EXPECT_EQ(removed[0].subforms.size(), 1);
  EXPECT_EQ(removed[1].value[0], 0.0f);
}

TEST(Edit, DeleteFirstByTypeAndUuid) {
  auto root = MakeRoot();
  auto a = Add(root, "a");
  auto deep = Add(a, "x", 2);
  auto shallow = Add(root, "x", 1);
  Form removed = root->DeleteFormByType("x");
  EXPECT_EQ(removed.value[0], 1.0f);
  EXPECT_TRUE(root->DeleteFormByType("none").IsNil());
  root->DeleteFormByUuid(root->uuid[0]);
  EXPECT_EQ(root->subforms.size(), 1);
  root->DeleteFormByUuid(deep->uuid[0]);
  EXPECT_EQ(a->subforms.size(), 0);
  (void)shallow;
}

TEST(Edit, DeleteChildsByTypeOnlyDirect) {
  auto root = MakeRoot();
  auto a = Add(root, "a");
  Add(a, "x");
  Add(root, "x");
  auto removed = root->DeleteAllChildsByType("x", false);
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_EQ(a->subforms.size(), 1);
}

TEST(Edit, DeleteByLambdaAndPrune) {
  auto root = MakeRoot();
  auto a = Add(root, "a", 1);
  Add(a, "b", 1);
  Add(root, "c", 2);
  // Both "a" and its child "b" match, so the deletion has to cope with a match inside a subtree
  // that is itself removed.
  root->DeleteAllFormsByLambda([](Form& f) { return f.value[0] == 1.0f; }, false);
  EXPECT_EQ(ChildTypes(*root), (std::vector<std::string>{"c"}));

  auto panel = MakeRoot();
  auto p1 = Add(panel, "a");
  Add(p1, "renderable", 0);
  Add(panel, "b");
  auto p3 = Add(panel, "c");
  Add(p3, "renderable", 1);
  panel->PruneRenderable();
  EXPECT_EQ(ChildTypes(*panel), (std::vector<std::string>{"b"}));
}

TEST(Edit, DeepDeleteEmptiesSharedSubtrees) {
  auto root = MakeRoot();
  auto a = Add(root, "a");
  Add(a, "inner");
  Form copy(*root);
  // The copy shares the node "a" but has its own child list, so it still holds "a" afterwards and
  // sees it emptied.
  root->DeepDeleteChildren();
  EXPECT_EQ(root->subforms.size(), 0);
  EXPECT_EQ(copy.subforms[0].subforms.size(), 0);
}

TEST(Edit, SortRestoresEveryContainer) {
  auto root = MakeRoot();
  auto a = Add(root, "a");
  auto z = Add(a, "z");
  Add(a, "m");
  z->type = "b";
  auto y = Add(root, "y");
  y->type = "0";
  root->Sort();
  EXPECT_EQ(ChildTypes(*root), (std::vector<std::string>{"0", "a"}));
  EXPECT_EQ(ChildTypes(*a), (std::vector<std::string>{"b", "m"}));
}

}  // namespace
