/*
 * Exercises forms whose values, words and ids act as parallel rows, through resizing, reading,
 * selecting, deleting, merging and printing. Most row operations walk the children too, so a child
 * with one entry per row stays aligned with its parent. A child with a single row is treated as
 * shared and tends to keep that row. ThreeRows supplies a tree with both kinds of child and known
 * ids, which makes kept and newly drawn ids easy to tell apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <sstream>

#include "FormTestUtil.h"

using namespace form_test;

namespace {

Form Plain(float v, const std::string& w) {
  return Form("f", v, w);
}

TEST(FusedResize, GrowsRowsByFlags) {
  Form a = Plain(7, "w");
  // The flags after the row count mean, in order: resize the ids too, reset the rows after the
  // first, include the children, and fill new rows with the first value instead of 0.
  a.FusedResize(3, true, false, false, false);
  EXPECT_EQ(a.value, (std::vector<float>{7, 0, 0}));
  EXPECT_EQ(a.word, (std::vector<std::string>{"w", "", ""}));
  ASSERT_EQ(a.uuid.size(), 3u);
  EXPECT_NE(a.uuid[1], a.uuid[2]);

  Form b = Plain(7, "w");
  b.FusedResize(3, true, false, false, true);
  EXPECT_EQ(b.value, (std::vector<float>{7, 7, 7}));

  Form c = Plain(1, "");
  c.uuid = {10, 20};
  c.FusedResize(4, false, false, false, false);
  // With the id flag off the ids are left alone, even though their count no longer matches the
  // four values and words.
  EXPECT_EQ(c.uuid, (std::vector<unsigned long long>{10, 20}));
  EXPECT_EQ(c.word.size(), 4u);
  EXPECT_EQ(c.value.size(), 4u);

  Form d("f", std::vector<float>{1, 2, 3, 4}, false, false, false);
  d.FusedResize(3, false, true, false, false);
  // The reset flag also hits rows that existed before: {1, 2, 3, 4} is cut to three rows and rows
  // 1 and 2 become 0.
  EXPECT_EQ(d.value, (std::vector<float>{1, 0, 0}));

  Form e = Plain(7, "");
  // A float as second argument selects the overload with an explicit fill value; row 0 keeps its
  // 7.
  e.FusedResize(2, 5.0f, true, false);
  EXPECT_EQ(e.value, (std::vector<float>{7, 5}));
}

TEST(FusedResize, WholeTreeAndEmptyForms) {
  auto root = MakeRoot("r");
  auto child = Add(root, "c", 2);
  root->ClearFused();
  EXPECT_TRUE(child->value.empty());
  // No first value to copy: appended rows are 0.
  root->FusedResize(2, true, false, true, true);
  EXPECT_EQ(child->value, (std::vector<float>{0, 0}));
  EXPECT_EQ(root->uuid.size(), 2u);
  root->FusedResize(0, true, false, true, false);
  EXPECT_TRUE(root->value.empty() && root->word.empty() && root->uuid.empty());
  // A negative count has to act like 0; converted directly to an unsigned size it would ask for a
  // huge array.
  root->FusedResize(-3, true, false, true, false);
  EXPECT_TRUE(root->value.empty());
}

TEST(FusedRows, GetRowCopyAndView) {
  Form f("f", std::vector<float>{0, 1, 2, 3, 4, 5}, false, false, false);
  f.AddForm(Form("shape", std::vector<float>{2, 3}, false, false, false));
  EXPECT_EQ(f.GetRow(1), (std::vector<float>{3, 4, 5}));
  const Form& cf = f;
  auto view = cf.GetRow(1);
  EXPECT_EQ(std::vector<float>(view.begin(), view.end()), (std::vector<float>{3, 4, 5}));

  Form g("g", std::vector<float>(12, 0.0f), false, false, false);
  for (int i = 0; i < 12; ++i) g.value[i] = static_cast<float>(i);
  g.AddForm(Form("shape", std::vector<float>{2, 2, 3}, false, false, false));
  // With more than two shape entries the overloads differ. The copy takes its row width from the
  // last entry, 3, so row 1 starts at value 3. The const view multiplies the entries after the
  // first, 2 * 3 = 6, so row 1 starts at value 6.
  EXPECT_EQ(g.GetRow(1), (std::vector<float>{3, 4, 5}));
  auto wide = static_cast<const Form&>(g).GetRow(1);
  EXPECT_EQ(std::vector<float>(wide.begin(), wide.end()), (std::vector<float>{6, 7, 8, 9, 10, 11}));
}

TEST(FusedRows, GetRowNeverLeavesTheValues) {
  struct Case {
    std::vector<float> shape;
    int row;
    std::size_t expected;
    std::size_t expected_view;
  };
  // There are six values. Shape {2, 4} at row 1 starts at value 4 and is cut to the two left.
  // Widths that are NaN, infinite, negative or huge give no row. {1, NAN, 3} still yields three
  // values from the copy, which ignores the middle entry, but none from the view. The last case
  // would overflow a 32-bit int when the row is multiplied by the width.
  const Case cases[] = {
      {{2, 3}, 5, 0, 0},      {{2, 3}, -1, 0, 0},         {{2, 4}, 1, 2, 2},
      {{}, 0, 0, 0},          {{2, NAN}, 0, 0, 0},        {{2, INFINITY}, 0, 0, 0},
      {{2, -3}, 0, 0, 0},     {{2, 1e30f}, 0, 0, 0},      {{1, NAN, 3}, 0, 3, 0},
      {{1, 2, NAN}, 0, 0, 0}, {{2, 3}, 0x7fffffff, 0, 0},
  };
  for (const auto& c : cases) {
    Form f("f", std::vector<float>{0, 1, 2, 3, 4, 5}, false, false, false);
    f.AddForm(Form("shape", c.shape, false, false, false));
    EXPECT_EQ(f.GetRow(c.row).size(), c.expected) << c.row;
    EXPECT_EQ(static_cast<const Form&>(f).GetRow(c.row).size(), c.expected_view) << c.row;
  }
  Form no_shape("f", 1.0f);
  EXPECT_TRUE(no_shape.GetRow(0).empty());
}

TEST(FusedRows, LastBitAndToggleRenderable) {
  Form bits("b", std::vector<float>{1, 0, 1, 0}, false, false, false);
  // The result is the index of the last non-zero row, or -1 when there is none.
  EXPECT_EQ(bits.GetLastBit(), 2);
  Form none("b", std::vector<float>{0, 0}, false, false, false);
  EXPECT_EQ(none.GetLastBit(), -1);

  Form f("f");
  auto renderable = f.AddForm(Form("renderable", std::vector<float>{0, 0, 0}, false, false, false));
  Form mask("m", std::vector<float>{0, 1}, false, false, false);
  f.ToggleRenderable(mask);
  // Row 0 of "renderable" changes although the mask is set at row 1, so the mask is not applied
  // row by row.
  EXPECT_EQ(renderable->value, (std::vector<float>{1, 0, 0}));
}

// A three-row form with a per-row child and a single-row child shared by all rows.
std::shared_ptr<Form> ThreeRows() {
  auto f = MakeRoot("points");
  f->value = {10, 11, 12};
  f->word = {"a", "b", "c"};
  f->uuid = {100, 200, 300};
  auto per_row = Add(f, "color");
  per_row->value = {1, 2, 3};
  per_row->word = {"r", "g", "b"};
  per_row->uuid = {1000, 2000, 3000};
  Add(f, "size", 9, "one");
  return f;
}

TEST(FusedRows, ReduceKeepsSelectedRowsWithNewIds) {
  auto f = ThreeRows();
  Form mask("m", std::vector<float>{0, 1, 1}, false, false, false);
  Form reduced = f->FusedReduce(mask);
  EXPECT_EQ(reduced.value, (std::vector<float>{11, 12}));
  EXPECT_EQ(reduced.word, (std::vector<std::string>{"b", "c"}));
  ASSERT_EQ(reduced.uuid.size(), 2u);
  EXPECT_NE(reduced.uuid[0], 200u);
  const Form& color = reduced.GetPropertyReference("color");
  EXPECT_EQ(color.value, (std::vector<float>{2, 3}));
  const Form& size = reduced.GetPropertyReference("size");
  // The shared row survives although the mask is 0 at row 0, and it is not repeated for the two
  // selected rows.
  EXPECT_EQ(size.value, (std::vector<float>{9}));
  EXPECT_EQ(size.word, (std::vector<std::string>{"one"}));
}

TEST(FusedRows, DeleteSliceErasesEachIndexFromTheRowsThatAreLeft) {
  struct Case {
    std::vector<int> rows;
    std::vector<float> left;
  };
  // Each index meets the rows as the erases before it left them.
  const Case cases[] = {
      {{0, 1}, {11}},         {{1, 0}, {12}},     {{2, 2, 0}, {11}}, {{0, 1, 2}, {11}},
      {{-1, 7, 1}, {10, 12}}, {{}, {10, 11, 12}}, {{0, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    auto f = ThreeRows();
    f->DeleteSliceFused(c.rows);
    EXPECT_EQ(f->value, c.left);
    EXPECT_EQ(f->word.size(), c.left.size());
    EXPECT_EQ(f->uuid.size(), c.left.size());
    EXPECT_EQ(f->GetPropertyReference("color").value.size(), c.left.size());
  }
  // The single-row child keeps its row unless row 0 is named.
  auto f = ThreeRows();
  f->DeleteSliceFused({1, 2});
  EXPECT_EQ(f->GetPropertyReference("size").value, (std::vector<float>{9}));

  // Long lists against erasing one index at a time.
  std::mt19937 random(7);
  // The fixed seed makes each run use the same lists. Indices run from -5 to 64 against at most 59
  // rows, so repeats and misses on both sides occur, and a value equal to its original row number
  // reveals a wrongly erased row.
  for (int round = 0; round < 200; ++round) {
    const int size = static_cast<int>(random() % 60);
    Form form("f");
    form.value.resize(static_cast<std::size_t>(size));
    std::iota(form.value.begin(), form.value.end(), 0.0f);
    std::vector<float> expected = form.value;
    std::vector<int> rows(random() % 80);
    for (int& row : rows) row = static_cast<int>(random() % 70) - 5;
    for (int row : rows) {
      // The sign is tested first because a negative index would turn into a large one in the cast.
      if (row >= 0 && static_cast<std::size_t>(row) < expected.size())
        expected.erase(expected.begin() + row);
    }
    form.DeleteSliceFused(rows);
    ASSERT_EQ(form.value, expected) << "round " << round;
  }
}

TEST(FusedRows, SliceKeepsOneRow) {
  auto f = ThreeRows();
  f->SliceFused(1);
  EXPECT_EQ(f->value, (std::vector<float>{11}));
  EXPECT_EQ(f->word, (std::vector<std::string>{"b"}));
  EXPECT_EQ(f->GetPropertyReference("color").word, (std::vector<std::string>{"g"}));
  EXPECT_EQ(f->GetPropertyReference("size").value, (std::vector<float>{9}));

  auto g = ThreeRows();
  // An index past the end keeps all rows, yet the first id is still replaced.
  g->SliceFused(5);
  EXPECT_EQ(g->value.size(), 3u);
  EXPECT_NE(g->uuid[0], 100u);
  EXPECT_EQ(g->uuid[1], 200u);

  Form empty("e");
  empty.ClearFused();
  // With no id rows there is nothing to replace, and none may be added.
  empty.SliceFused(0);
  EXPECT_TRUE(empty.uuid.empty());
}

TEST(FusedRows, FusionAddAppendsRowsKeepingIds) {
  auto three = ThreeRows();
  auto two = ThreeRows();
  two->DeleteSliceFused({2});
  // Ids are copied along with the rows, so 100 and 200 occur twice afterwards.
  three->FusionAdd(*two);
  EXPECT_EQ(three->value, (std::vector<float>{10, 11, 12, 10, 11}));
  EXPECT_EQ(three->uuid, (std::vector<unsigned long long>{100, 200, 300, 100, 200}));
  EXPECT_EQ(three->GetPropertyReference("color").value.size(), 5u);
  // Adding a tree to itself doubles its rows.
  auto self = ThreeRows();
  // Source and target are the same object, so the rows to copy must be settled before appending
  // starts; otherwise the source would grow while it is read.
  self->FusionAdd(*self);
  EXPECT_EQ(self->value.size(), 6u);
}

TEST(FusedRows, RecurseCopiesRowsAndSkipsMissingCounterparts) {
  auto source = ThreeRows();
  Form target = source->ShallowCopy(false);
  target.subforms.children.pop_back();  // no counterpart for "size"
  // The shallow copy starts without rows, so row 2 of the source is appended as the target's first
  // row. The removed "size" must be skipped rather than matched with something else.
  Form::FusedRecurse(source.get(), &target, 2);
  EXPECT_EQ(target.value, (std::vector<float>{12}));
  EXPECT_EQ(target.GetPropertyReference("color").word, (std::vector<std::string>{"b"}));

  // A target row that exists is overwritten in place with a new id.
  auto aligned = ThreeRows();
  // The arguments pair source row 0 with target row 2.
  Form::FusedRecurseMultiIndex(source.get(), 0, aligned.get(), 2);
  EXPECT_EQ(aligned->value, (std::vector<float>{10, 11, 10}));
  EXPECT_EQ(aligned->word, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_NE(aligned->uuid[2], 300u);
  EXPECT_EQ(aligned->GetPropertyReference("color").value, (std::vector<float>{1, 2, 1}));
  // Row 0 of the single-row child exists in the source, row 2 not in the target: appended.
  EXPECT_EQ(aligned->GetPropertyReference("size").value, (std::vector<float>{9, 9}));

  int visited = 0;
  Form::FusedRecurse(source.get(), 4, [&visited](Form*, int a) { visited += a; });
  // The index is passed unchanged to each of the three forms: 3 * 4 = 12. A null root below leads
  // to no call.
  EXPECT_EQ(visited, 12);
  Form::FusedRecurse(nullptr, 1, [&visited](Form*, int) { ++visited; });
  EXPECT_EQ(visited, 12);
}

TEST(FusedRows, ChangeAllUuidsAndClear) {
  auto f = ThreeRows();
  EXPECT_TRUE(f->ChangeAllUUIDs());
  // Each form is left with a single new id, however many value rows it has.
  EXPECT_EQ(f->uuid.size(), 1u);
  EXPECT_EQ(f->GetPropertyReference("color").uuid.size(), 1u);
  f->ClearFused();
  EXPECT_TRUE(f->value.empty() && f->word.empty() && f->uuid.empty());
  EXPECT_EQ(f->subforms.size(), 2);
}

TEST(FusedPrint, FiveRowsFooterAndDashes) {
  Form f("f", std::vector<float>{1, 2, 3, 4, 5, 6, 7}, true, true, true);
  // The string version stops after five rows, indices 0 to 4, and gives the full count in the
  // footer. The stream version below prints every row and still adds the footer.
  const std::string text = f.PrintFused(1);
  EXPECT_EQ(text.rfind("|-VECTORS: \n", 0), 0u);
  EXPECT_NE(text.find("|->INDEX: 4 | UUID: "), std::string::npos);
  EXPECT_EQ(text.find("INDEX: 5"), std::string::npos);
  EXPECT_NE(text.find("|-> ....(7 total)\n"), std::string::npos);
  EXPECT_NE(text.find("VALUE: 1.000000 | WORD: \n"), std::string::npos);
  const std::string tail = "|-" + std::string(79, '-') + "\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  std::ostringstream stream;
  f.PrintFusedToStream(stream, 0);
  EXPECT_NE(stream.str().find("INDEX: 6"), std::string::npos);
  EXPECT_NE(stream.str().find(" ....(7 total)"), std::string::npos);

  Form words("w", std::vector<std::string>{"a"}, false, false, false);
  words.value.clear();
  words.uuid = {1, 2};
  std::ostringstream missing;
  words.PrintFusedToStream(missing, 0);
  // Row 1 is printed because a second id exists; columns too short to reach it show [undef]
  // instead of being read past their end.
  EXPECT_NE(missing.str().find("INDEX: 1 | UUID: 2 | VALUE: [undef] | WORD: [undef]"),
            std::string::npos);
}

}  // namespace
