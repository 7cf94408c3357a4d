/*
 * Pins down the ordering and ownership rules of a form's child list. Children stay sorted by type
 * at every insertion, which lookups by binary search and by range rely on; editing a type in place
 * breaks the order until the list is sorted again. Insertion through a form also sets the child's
 * parent, whereas the container's own sorted insertion does not. Positions outside the list yield
 * nil forms or null pointers.
 */
#include <gtest/gtest.h>

#include "FormTestUtil.h"

using namespace form_test;

namespace {

// Bytes decide, not the alphabet: "B" is 0x42 and comes before "a", 0x61. A type comes before the
// longer types it begins.
TEST(SubformContainer, KeepsChildrenSortedByteWiseWithInsertionOrderForEqualTypes) {
  auto root = MakeRoot();
  auto b1 = Add(root, "b", 1);
  Add(root, "a");
  Add(root, "ab");
  auto b2 = Add(root, "b", 2);
  Add(root, "");
  Add(root, "B");
  EXPECT_EQ(ChildTypes(*root), (std::vector<std::string>{"", "B", "a", "ab", "b", "b"}));
  EXPECT_EQ(root->subforms.GetSharedPtrAt(4), b1);
  EXPECT_EQ(root->subforms.GetSharedPtrAt(5), b2);
}

// The first byte is 0xc3, or 195, above "z" at 122. Compared as signed characters it would be
// negative and sort first.
TEST(SubformContainer, HighBytesSortAfterAscii) {
  auto root = MakeRoot();
  Add(root, "\xc3\xa9");
  Add(root, "z");
  EXPECT_EQ(ChildTypes(*root), (std::vector<std::string>{"z", "\xc3\xa9"}));
}

TEST(SubformContainer, BoundsAndRanges) {
  auto root = MakeRoot();
  for (const char* t : {"a", "b", "b", "c"}) Add(root, t);
  auto& subs = root->subforms;
  EXPECT_EQ(subs.LowerBound("b") - subs.begin(), 1);
  EXPECT_EQ(subs.UpperBound("b") - subs.begin(), 3);
  EXPECT_EQ(subs.TypeRange("b").size(), 2u);
  // "bb" would fall between b and c, so the search ends at a neighbour and has to compare it
  // before returning it.
  EXPECT_FALSE(subs.BinarySearch("bb"));
  EXPECT_EQ(subs.LowerBound("zz"), subs.end());
  EXPECT_TRUE(subs.TypeRange("x").empty());
}

TEST(SubformContainer, OutOfRangeAccessYieldsNullResults) {
  auto root = MakeRoot();
  Add(root, "a");
  auto& subs = root->subforms;
  EXPECT_TRUE(subs[-1].IsNil());
  EXPECT_TRUE(subs[1].IsNil());
  EXPECT_EQ(subs[-1].uuid.at(0), 0u);
  EXPECT_EQ(subs.GetPointerAt(-1), nullptr);
  EXPECT_EQ(subs.GetSharedPtrAt(7), nullptr);
  const auto& const_subs = subs;
  EXPECT_TRUE(const_subs[5].IsNil());
  SubformContainer empty;
  EXPECT_TRUE(empty.first().IsNil());
  EXPECT_TRUE(empty.back().IsNil());
  EXPECT_TRUE(static_cast<const SubformContainer&>(empty).first().IsNil());
}

TEST(SubformContainer, InsertionRepointsParentsButSortOnlyDoesNot) {
  auto root = MakeRoot();
  auto p = Add(root, "p");
  auto c = Add(p, "c");
  // A copy of p shares c; inserting the copy makes it c's parent.
  auto inserted = root->AddForm(Form(*p));
  EXPECT_EQ(c->parent.lock(), inserted);

  auto loose = std::make_shared<Form>("loose");
  auto other = MakeRoot("other");
  other->subforms.AddFormSort(loose);
  // Only the list changes here, so the caller has to set the parent if one is needed.
  EXPECT_TRUE(loose->parent.expired());
  EXPECT_EQ(other->subforms.size(), 1);
}

TEST(SubformContainer, ClearKeepsParentsOfChildrenHeldElsewhere) {
  auto root = MakeRoot();
  auto child = Add(root, "c");
  root->subforms.clear();
  EXPECT_EQ(root->subforms.size(), 0);
  // The child outlives the list because the test holds it, and its parent reference still resolves
  // since root is alive too.
  EXPECT_EQ(child->parent.lock(), root);
}

TEST(SubformContainer, SortRestoresOrderAfterTypeEdit) {
  auto root = MakeRoot();
  Add(root, "m");
  auto z = Add(root, "z");
  // Writing the type does not move the form, so the list stays out of order until Sort is called.
  z->type = "a";
  root->subforms.Sort();
  EXPECT_EQ(ChildTypes(*root), (std::vector<std::string>{"a", "m"}));
}

TEST(SubformContainer, EmplaceBackBuildsForms) {
  SubformContainer subs;
  subs.emplace_back("x");
  subs.emplace_back("v", 2.5f);
  subs.emplace_back("w", "word");
  subs.emplace_back("f", 3.0f, 4);
  ASSERT_EQ(subs.size(), 4);
  // Despite its name, emplace_back inserts by type: f was added last but sorts ahead of v, w and
  // x.
  const Form& fused = subs[0];
  EXPECT_EQ(fused.type, "f");
  EXPECT_EQ(fused.value, (std::vector<float>{3, 3, 3, 3}));
  EXPECT_EQ(fused.word.size(), 4u);
  EXPECT_EQ(fused.uuid.size(), 4u);
  EXPECT_EQ(subs[1].value[0], 2.5f);
  EXPECT_EQ(subs[2].word[0], "word");
  // Three arguments without a row count build one row of a value and a word.
  subs.emplace_back("vw", 1.5f, std::string("both"));
  auto both = subs.BinarySearch("vw");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->value, (std::vector<float>{1.5f}));
  EXPECT_EQ(both->word, (std::vector<std::string>{"both"}));
}

TEST(SubformContainer, EraseAndIterate) {
  auto root = MakeRoot();
  for (const char* t : {"a", "b", "c", "d"}) Add(root, t);
  auto& subs = root->subforms;
  // Erasing b returns an iterator to the form after it. The next call then removes a and c,
  // leaving d.
  auto next = subs.erase(subs.begin() + 1);
  EXPECT_EQ(next->type, "c");
  subs.erase(subs.begin(), subs.begin() + 2);
  std::vector<std::string> seen;
  for (auto& child : subs) seen.push_back(child.type);
  EXPECT_EQ(seen, (std::vector<std::string>{"d"}));
}

}  // namespace

namespace {

// A negative count converted to an unsigned size becomes enormous, so both cases have to end
// without rows rather than in a huge allocation.
TEST(SubformContainer, EmplaceBackWithNegativeOrHugeCountMakesNoRows) {
  SubformContainer subs;
  subs.emplace_back("f", 1.0f, -4);
  EXPECT_TRUE(subs[0].value.empty());
  Form huge("h", 1.0f, ~0UL, true, true, true);
  EXPECT_TRUE(huge.value.empty());
}

}  // namespace
