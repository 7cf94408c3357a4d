/*
 * Covers how a single form is constructed, copied, moved and inserted. Each form carries parallel
 * rows of values, words and ids, and the constructor flags decide which of them follow the row
 * count. Children are held by shared pointers, so copies of a form refer to the same child
 * objects.
 */
#include <gtest/gtest.h>

#include <limits>

#include "form/Form.h"

namespace {

TEST(FormNode, DefaultAndTypeConstructors) {
  Form empty;
  EXPECT_EQ(empty.type, "");
  ASSERT_EQ(empty.uuid.size(), 1u);
  EXPECT_EQ(empty.uuid[0], 0u);

  Form typed("panel");
  ASSERT_EQ(typed.value.size(), 1u);
  EXPECT_EQ(typed.value[0], 0.0f);
  ASSERT_EQ(typed.word.size(), 1u);
  EXPECT_EQ(typed.word[0], "");
  ASSERT_EQ(typed.uuid.size(), 1u);
  // Drawn ids have their low four bits clear, matching what GetSanitizedUuid does below.
  EXPECT_EQ(typed.uuid[0] & 0xF, 0u);
  EXPECT_NE(typed.uuid[0], 0u);
}

TEST(FormNode, RowFlagsOfVectorConstructors) {
  // The first flag draws an id for every row; while it is false just row 0 gets one and the rest
  // stay 0. The second flag sizes the ids to the row count and the third sizes the words.
  Form sized("a", std::vector<float>{1, 2, 3}, false, true, true);
  EXPECT_EQ(sized.value.size(), 3u);
  EXPECT_EQ(sized.word.size(), 3u);
  ASSERT_EQ(sized.uuid.size(), 3u);
  EXPECT_NE(sized.uuid[0], 0u);
  EXPECT_EQ(sized.uuid[1], 0u);
  EXPECT_EQ(sized.uuid[2], 0u);

  Form regen("a", std::vector<float>{1, 2, 3}, true, true, true);
  for (auto id : regen.uuid) EXPECT_NE(id, 0u);

  Form empty_values("a", std::vector<float>{}, false, true, false);
  EXPECT_TRUE(empty_values.value.empty());
  EXPECT_TRUE(empty_values.uuid.empty());
  // The word flag is off, so the single default word stays although there are no value rows.
  EXPECT_EQ(empty_values.word.size(), 1u);

  Form words("a", std::vector<std::string>{"x", "y"}, true, true, true);
  EXPECT_EQ(words.word, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(words.value, (std::vector<float>{0, 0}));
  ASSERT_EQ(words.uuid.size(), 2u);
  EXPECT_NE(words.uuid[0], words.uuid[1]);

  Form none("a", 1.0f, 0ul, true, true, true);
  EXPECT_TRUE(none.value.empty());
  EXPECT_TRUE(none.word.empty());
  EXPECT_TRUE(none.uuid.empty());

  Form big("n", std::numeric_limits<unsigned long long>::max());
  // The number is kept as decimal text, since a float could not hold 2^64 - 1 exactly.
  EXPECT_EQ(big.word[0], "18446744073709551615");
}

TEST(FormNode, CopiesShareChildrenAndInsertionRepointsParents) {
  auto root = Form::MakeRoot("root");
  auto p = root->AddForm(Form("p"));
  auto child = p->AddForm(Form("c", 1.0f));

  Form copy(*p);
  ASSERT_EQ(copy.subforms.size(), 1);
  EXPECT_EQ(copy.subforms.GetSharedPtrAt(0), child);
  copy.subforms[0].value[0] = 5.0f;
  EXPECT_EQ(child->value[0], 5.0f);
  EXPECT_EQ(child->parent.lock(), p);

  auto other = Form::MakeRoot("other");
  auto inserted = other->AddForm(copy);
  // A child has one parent link although two lists now hold it: inserting the copy moves the link
  // from `p` to the inserted form.
  EXPECT_EQ(child->parent.lock(), inserted);
  EXPECT_EQ(inserted->parent.lock(), other);

  Form moved(std::move(copy));
  EXPECT_EQ(copy.type, "");
  EXPECT_TRUE(copy.value.empty());
  EXPECT_TRUE(copy.uuid.empty());
  // Moving empties the type and rows of the source but leaves its child list filled.
  EXPECT_EQ(copy.subforms.size(), 1);
}

TEST(FormNode, IsNilOnlyForExactType) {
  EXPECT_TRUE(Form("nil").IsNil());
  for (const char* not_nil : {"Nil", "nil ", "nils", "", "ni"}) EXPECT_FALSE(Form(not_nil).IsNil());
  // 291 is 0x123; clearing the low four bits gives 0x120, which is 288.
  EXPECT_EQ(Form::GetSanitizedUuid(291), 288u);
  EXPECT_EQ(Form::GetSanitizedUuid(15), 0u);
}

TEST(FormNode, TransformConstructorBuildsItsParts) {
  Form t(Form("e"), Form("o"), Form("s"), 2.0f, 3.0f);
  EXPECT_EQ(t.type, "transform");
  EXPECT_EQ(t.subforms.size(), 7);
  EXPECT_TRUE(t.GetPropertyReference("insite").HasProperty("nil"));
  EXPECT_TRUE(t.GetPropertyReference("effect").HasProperty("e"));
  EXPECT_EQ(t.GetSubformValue("times", 0.0f, 0), 2.0f);
  EXPECT_EQ(t.GetSubformValue("order", 0.0f, 0), 3.0f);
}

}  // namespace
