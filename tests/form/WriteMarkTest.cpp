// The forms a thread writes, as the drawing reads them to learn which of its
// recordings still hold: every kind of change lists the form changed (the
// holder, for a change of children), copies and reads list nothing, and a
// reader whose mark the bounded list no longer reaches is told so.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "form/Form.h"
#include "form/WriteMark.h"

namespace {

using vlt::form::WriteMark;
using vlt::form::WrittenSince;

std::vector<const Form*> Listed(std::uint64_t mark) {
  const auto written = WrittenSince(mark);
  if (!written) {
    ADD_FAILURE() << "the list no longer reaches the mark";
    return {};
  }
  return {written->begin(), written->end()};
}

bool Holds(const std::vector<const Form*>& listed, const Form* form) {
  return std::find(listed.begin(), listed.end(), form) != listed.end();
}

// A holder of two leaves under a root.
struct Tree {
  Tree() {
    root = Form::MakeRoot("root");
    holder = root->AddForm(Form("holder"));
    leaf = holder->AddForm(Form("leaf", 1.0f, "word"));
    other = holder->AddForm(Form("other", 2.0f));
  }
  std::shared_ptr<Form> root, holder, leaf, other;
};

TEST(WriteMark, EveryKindOfChangeListsTheFormChanged) {
  struct Change {
    const char* what;
    // Makes the change and says which form it changed.
    std::function<const Form*(Tree&)> make;
  };
  const std::vector<Change> changes = {
      {"a value written", [](Tree& t) { return t.leaf->value[0] = 5.0f, t.leaf.get(); }},
      {"values assigned", [](Tree& t) { return t.leaf->value.assign(3, 1.0f), t.leaf.get(); }},
      {"a value added", [](Tree& t) { return t.leaf->value.push_back(4.0f), t.leaf.get(); }},
      {"values as a plain array",
       [](Tree& t) {
         std::vector<float>& plain = t.leaf->value;
         plain.push_back(1.0f);
         return t.leaf.get();
       }},
      {"a word written", [](Tree& t) { return t.leaf->word[0] = "other", t.leaf.get(); }},
      {"words resized", [](Tree& t) { return t.leaf->word.resize(4), t.leaf.get(); }},
      {"an id written", [](Tree& t) { return t.leaf->uuid[0] = 16, t.leaf.get(); }},
      {"ids drawn again", [](Tree& t) { return t.leaf->uuid.Regenerate(2), t.leaf.get(); }},
      {"the type assigned", [](Tree& t) { return t.leaf->type = "renamed", t.leaf.get(); }},
      {"a child added", [](Tree& t) { return t.holder->AddForm(Form("new")), t.holder.get(); }},
      {"a child removed",
       [](Tree& t) { return t.holder->DeleteAllFormsByType("other", false), t.holder.get(); }},
      {"the form assigned whole",
       [](Tree& t) { return *t.leaf = Form("replaced", 9.0f), t.leaf.get(); }},
      {"values swapped with another form's",
       [](Tree& t) { return t.other->value.swap(t.leaf->value), t.leaf.get(); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    Tree tree;
    const std::uint64_t mark = WriteMark();
    const Form* changed = change.make(tree);
    const std::vector<const Form*> listed = Listed(mark);
    EXPECT_TRUE(Holds(listed, changed));
    EXPECT_FALSE(Holds(listed, tree.root.get()));
    EXPECT_NE(WriteMark(), mark);
  }
}

TEST(WriteMark, ReadsAndCopiesListNothingOfTheFormRead) {
  Tree tree;
  const Form& leaf = *tree.leaf;
  const std::uint64_t mark = WriteMark();
  float sum = leaf.value[0] + leaf.value.Row(0) + static_cast<float>(leaf.word[0].size());
  sum += static_cast<float>(leaf.uuid[0] & 1) + static_cast<float>(leaf.value.data()[0]);
  EXPECT_GT(sum, 0.0f);
  Form::Fused<float> rows = leaf.value;
  rows[0] = 7.0f;
  rows.push_back(1.0f);
  EXPECT_EQ(WriteMark(), mark) << "reads, and writes to rows apart from a form, list nothing";

  // A copy of a form is a form of its own.
  Form copy = leaf;
  copy.value[0] = 3.0f;
  const std::vector<const Form*> listed = Listed(mark);
  EXPECT_TRUE(Holds(listed, &copy));
  EXPECT_FALSE(Holds(listed, &leaf));
  EXPECT_EQ(leaf.value[0], 1.0f);
}

TEST(WriteMark, AFormWrittenInTurnWithAnotherIsListedOnceBetweenMarks) {
  Tree tree;
  Form& x = *tree.leaf;
  // Two forms of one slot of the recent ones are listed at every turn.
  Form& y = vlt::form::WriteNote::Slot(tree.other.get()) != vlt::form::WriteNote::Slot(&x)
                ? *tree.other
                : *tree.holder;
  ASSERT_NE(vlt::form::WriteNote::Slot(&y), vlt::form::WriteNote::Slot(&x));
  x.value.resize(1000);
  y.value.resize(1000);
  std::uint64_t mark = WriteMark();
  for (std::size_t i = 0; i < 1000; ++i) {
    x.value[i] = static_cast<float>(i);
    y.value[i] = static_cast<float>(i);
  }
  EXPECT_EQ(Listed(mark).size(), 2u);
  // After a new mark a form written again is listed again.
  mark = WriteMark();
  x.value[0] = 1.0f;
  EXPECT_EQ(Listed(mark), std::vector<const Form*>{&x});
}

TEST(WriteMark, FormsOfOtherThreadsReachTheListWhereTheyJoinTheTree) {
  Tree tree;
  const std::uint64_t mark = WriteMark();
  std::shared_ptr<Form> built;
  std::thread([&built] {
    built = std::make_shared<Form>("built");
    for (int i = 0; i < 10; ++i) built->value.push_back(static_cast<float>(i));
  }).join();
  EXPECT_EQ(WriteMark(), mark);
  tree.holder->AddForm(built);
  EXPECT_EQ(Listed(mark), std::vector<const Form*>{tree.holder.get()});
}

TEST(WriteMark, AReaderBeyondWhatTheBoundedListHoldsIsToldSo) {
  const std::uint64_t old_mark = WriteMark();
  std::vector<Form> forms(70000, Form("f"));
  for (Form& form : forms) form.value[0] = 2.0f;
  EXPECT_FALSE(WrittenSince(old_mark).has_value());
  // Forms written after a recent mark are still all there.
  const std::uint64_t recent = WriteMark();
  forms[5].value[0] = 3.0f;
  EXPECT_EQ(Listed(recent), std::vector<const Form*>{&forms[5]});

  vlt::form::ForgetWritesBefore(WriteMark());
  EXPECT_FALSE(WrittenSince(recent).has_value());
}

}  // namespace
