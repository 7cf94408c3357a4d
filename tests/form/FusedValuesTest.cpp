// Values of a fused form kept lazily: rows that repeat the value of a growth
// are stored only once written, and read back as a plain array's would.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "FormTestUtil.h"

using namespace form_test;

namespace {

using Values = Form::Fused<float>;

// Every row as a const reader sees it, beside what is stored.
std::vector<float> Read(const Values& values) {
  std::vector<float> rows;
  for (std::size_t i = 0; i < values.size(); ++i) rows.push_back(values[i]);
  return rows;
}

// Bits compared, so that NaN rows and -0 are told apart as a plain array would keep them.
bool SameRows(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  }
  return true;
}

// The same steps on a form's values and on a plain array, and the rows the
// values have stored afterwards.
struct Case {
  const char* name;
  std::function<void(Values&)> values;
  std::function<void(std::vector<float>&)> plain;
  std::size_t stored;
};

Case Steps(const char* name, auto steps, std::size_t stored) {
  return Case{name, steps, steps, stored};
}

TEST(LazyValues, StepsReadBackAsAPlainArrayAndStoreOnlyWhatIsWritten) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Rows stored afterwards, starting from {1, 2} (two stored rows).
  const Case cases[] = {
      Steps(
          "grow with a fill", [](auto& v) { v.resize(1000, 5.0f); }, 2),
      Steps(
          "grow with 0", [](auto& v) { v.resize(1000); }, 2),
      Steps(
          "write in the middle",
          [](auto& v) {
            v.resize(1000, 5.0f);
            v[500] = 7.0f;
          },
          501),
      Steps(
          "two fills in turn",
          [](auto& v) {
            v.resize(10, 5.0f);
            v.resize(20, 6.0f);
          },
          10),
      Steps(
          "same fill again",
          [](auto& v) {
            v.resize(10, 5.0f);
            v.resize(20, 5.0f);
          },
          2),
      Steps(
          "-0 after 0 is another fill",
          [](auto& v) {
            v.resize(10, 0.0f);
            v.resize(20, -0.0f);
          },
          10),
      Steps(
          "NaN rows",
          [nan](auto& v) {
            v.resize(10, nan);
            v.push_back(nan);
          },
          2),
      Steps(
          "shrink into the tail",
          [](auto& v) {
            v.resize(100, 5.0f);
            v.resize(50);
          },
          2),
      Steps(
          "shrink into the stored rows, then grow",
          [](auto& v) {
            v.resize(100, 5.0f);
            v.resize(1);
            v.resize(4, 3.0f);
          },
          1),
      Steps(
          "push and pop past the tail",
          [](auto& v) {
            v.resize(5, 5.0f);
            v.push_back(5.0f);
            v.push_back(8.0f);
            v.pop_back();
            v.pop_back();
            v.pop_back();
          },
          4),
      Steps(
          "assign one value", [](auto& v) { v.assign(300, 4.0f); }, 0),
      Steps(
          "erase and insert",
          [](auto& v) {
            v.resize(6, 5.0f);
            v.erase(v.begin() + 1);
            v.insert(v.begin(), 9.0f);
          },
          6),
      Steps(
          "clear", [](auto& v) { v.clear(); }, 0),
  };
  for (const Case& c : cases) {
    Values lazy{1.0f, 2.0f};
    std::vector<float> plain{1.0f, 2.0f};
    c.values(lazy);
    c.plain(plain);
    EXPECT_TRUE(SameRows(Read(lazy), plain)) << c.name;
    EXPECT_EQ(lazy.stored(), c.stored) << c.name;
    EXPECT_TRUE(SameRows(lazy.ToVector(), plain)) << c.name;
    EXPECT_TRUE(
        SameRows(std::vector<float>(std::as_const(lazy).begin(), std::as_const(lazy).end()), plain))
        << c.name;
    // A plain array's memory holds every row, as written.
    const Values& as_const = lazy;
    ASSERT_EQ(std::span<const float>(as_const).size(), plain.size()) << c.name;
    EXPECT_TRUE(
        SameRows(std::vector<float>(as_const.data(), as_const.data() + as_const.size()), plain))
        << c.name;
    EXPECT_EQ(lazy.stored(), plain.size()) << c.name;
  }
}

TEST(LazyValues, CopiesMovesAndComparisonsSeeTheRowsNotTheirStorage) {
  Values lazy{1.0f, 2.0f};
  lazy.resize(1'000'000, 3.0f);
  Values copy = lazy;
  EXPECT_EQ(copy.stored(), 2u);
  EXPECT_EQ(copy, lazy);

  // Equal rows compare equal however many of them are stored.
  Values stored = lazy;
  stored[999'999] = 3.0f;
  EXPECT_EQ(stored.stored(), 1'000'000u);
  EXPECT_EQ(stored, lazy);
  EXPECT_EQ(lazy, stored.ToVector());
  stored[999'999] = 4.0f;
  EXPECT_FALSE(stored == lazy);
  EXPECT_FALSE(lazy == stored.ToVector());
  Values shorter = lazy;
  shorter.pop_back();
  EXPECT_FALSE(shorter == lazy);
  // NaN rows are unequal, stored or not, as in a plain array.
  Values nan_rows(4, std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(nan_rows == nan_rows);

  Values moved = std::move(copy);
  EXPECT_EQ(moved.size(), 1'000'000u);
  EXPECT_TRUE(copy.empty());
  std::vector<float> taken;
  moved.swap(taken);
  EXPECT_EQ(taken.size(), 1'000'000u);
  EXPECT_EQ(taken[999'999], 3.0f);
  EXPECT_TRUE(moved.empty());

  // A reference to the plain array stores the rows; what is done through it is the array's.
  Values grown(3, 2.0f);
  std::vector<float>& rows = grown;
  rows.push_back(9.0f);
  EXPECT_EQ(grown, (std::vector<float>{2, 2, 2, 9}));
  // A row handed out stays where it is while later rows are stored.
  Values handed(100, 1.0f);
  float& first = handed[0];
  handed[99] = 5.0f;
  first = 6.0f;
  EXPECT_EQ(handed[0], 6.0f);
  EXPECT_EQ(handed[99], 5.0f);
}

// Rows a rule makes from their index: i / 2 + 1.
class HalfRows final : public fused_detail::RowMaker {
 public:
  explicit HalfRows(bool shared) : shared_(shared) {}
  float Row(std::size_t i) const override { return 0.5f * static_cast<float>(i) + 1.0f; }
  bool Shared() const override { return shared_; }
  std::uint64_t Digest() const override { return 7; }

 private:
  bool shared_;
};

std::vector<float> MadeRows(std::size_t n) {
  std::vector<float> rows;
  for (std::size_t i = 0; i < n; ++i) rows.push_back(0.5f * static_cast<float>(i) + 1.0f);
  return rows;
}

TEST(MadeValues, StepsOnMadeRowsReadBackAsAPlainArrayAndStoreOnlyWhatIsWritten) {
  // Rows stored afterwards, of 1000 made ones.
  const Case cases[] = {
      Steps(
          "nothing", [](auto&) {}, 0),
      Steps(
          "write in the middle", [](auto& v) { v[500] = -3.0f; }, 501),
      Steps(
          "grow with a fill", [](auto& v) { v.resize(1200, 5.0f); }, 1000),
      Steps(
          "shrink", [](auto& v) { v.resize(10); }, 0),
      Steps(
          "pop the last rows, push one",
          [](auto& v) {
            v.pop_back();
            v.pop_back();
            v.push_back(4.0f);
          },
          999),
      Steps(
          "assign one value", [](auto& v) { v.assign(30, 4.0f); }, 0),
      Steps(
          "erase", [](auto& v) { v.erase(v.begin() + 1); }, 999),
      Steps(
          "clear", [](auto& v) { v.clear(); }, 0),
  };
  for (const Case& c : cases) {
    Values made;
    made.AssignMade(1000, std::make_shared<HalfRows>(true));
    std::vector<float> plain = MadeRows(1000);
    c.values(made);
    c.plain(plain);
    // By value: nothing stored for reading.
    std::vector<float> rows;
    for (std::size_t i = 0; i < made.size(); ++i) rows.push_back(made.Row(i));
    EXPECT_TRUE(SameRows(rows, plain)) << c.name;
    EXPECT_TRUE(SameRows(made.ToVector(), plain)) << c.name;
    EXPECT_EQ(made.stored(), c.stored) << c.name;
    EXPECT_EQ(made, plain) << c.name;
    // A made row by reference: the rows are stored, and stay where they are.
    const Values& as_const = made;
    if (made.Maker() != nullptr) {
      const float& last = as_const[plain.size() - 1];
      EXPECT_EQ(&last, as_const.data() + plain.size() - 1) << c.name;
    }
    EXPECT_TRUE(SameRows(Read(made), plain)) << c.name;
    EXPECT_EQ(made.Maker(), nullptr) << c.name;
  }
}

TEST(MadeValues, CopiesShareARuleThatAllowsItAndStoreTheRowsOfOneThatDoesNot) {
  Values shared;
  shared.AssignMade(100'000, std::make_shared<HalfRows>(true));
  const Values copy = shared;
  EXPECT_EQ(copy.stored(), 0u);
  EXPECT_EQ(copy.Maker(), shared.Maker());
  EXPECT_EQ(copy, shared);

  Values own;
  own.AssignMade(100'000, std::make_shared<HalfRows>(false));
  Values stored_copy;
  stored_copy = own;
  EXPECT_EQ(stored_copy.stored(), 100'000u);
  EXPECT_EQ(stored_copy.Maker(), nullptr);
  EXPECT_EQ(own.stored(), 0u);
  EXPECT_EQ(stored_copy, own);
  EXPECT_EQ(stored_copy.ToVector(), MadeRows(100'000));

  // A made array given stored rows drops them, memory and all.
  Values was_stored(std::vector<float>(50'000, 2.0f));
  was_stored.AssignSteps(3, 0.25f);
  EXPECT_EQ(was_stored.capacity(), 0u);
  EXPECT_EQ(was_stored.ToVector(), (std::vector<float>{0.0f, 0.25f, 0.5f}));
  // Steps are the chart's own arithmetic, row by row.
  Values steps;
  steps.AssignSteps(1'000'000, 20.0f / 1'000'000.0f);
  for (std::size_t i : {std::size_t{0}, std::size_t{3}, std::size_t{999'999}})
    EXPECT_EQ(std::bit_cast<std::uint32_t>(steps.Row(i)),
              std::bit_cast<std::uint32_t>(static_cast<float>(i) * (20.0f / 1'000'000.0f)));
  EXPECT_EQ(steps.stored(), 0u);
}

// A tree of a three-row form with a per-row child and its grandchildren.
std::shared_ptr<Form> ChartLikeTree() {
  auto root = MakeRoot("vertex");
  auto position = Add(root, "position");
  Add(position, "x", 1.0f);
  Add(position, "y", 2.0f);
  Add(position, "z", 0.0f);
  auto color = Add(root, "color", 0.5f);
  Add(color, "r", 0.25f);
  return root;
}

// Whether no form of the tree stores more than `rows` values.
bool StoresAtMost(Form& root, std::size_t rows) {
  bool within = true;
  Form::TreeRecurse(&root, [&](Form* form) { within = within && form->value.stored() <= rows; });
  return within;
}

TEST(LazyValues, FormsOfATreeKeepTheirRowsUnstoredThroughResizeCopySliceAndDelete) {
  constexpr int kRows = 200'000;
  auto tree = ChartLikeTree();
  tree->FusedResize(kRows, true, false, true, true);
  ASSERT_TRUE(StoresAtMost(*tree, 1));
  const Form& x = tree->GetPropertyReference("position").GetPropertyReference("x");
  EXPECT_EQ(x.value.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(x.value[kRows - 1], 1.0f);

  // Copies and comparisons keep them unstored.
  std::shared_ptr<Form> copy = tree->DeepCopyNoGenID();
  EXPECT_TRUE(StoresAtMost(*copy, 1));
  EXPECT_TRUE(std::as_const(*copy).IsEqualTo(std::as_const(*tree)));
  const Form& tree_y = tree->GetPropertyReference("position").GetPropertyReference("y");
  Form& copy_y = copy->GetPropertyRefMutable("position").GetPropertyRefMutable("y");
  EXPECT_EQ(copy_y.value, tree_y.value);
  copy_y.value[kRows / 2] = 8.0f;
  EXPECT_FALSE(copy_y.value == tree_y.value);
  EXPECT_EQ(tree_y.value.stored(), 1u);

  // Deleting and slicing rows gives the rows a plain array would keep (each
  // index counted in the rows the ones before it left).
  copy->DeleteSliceFused({0, kRows / 2 - 2});
  EXPECT_EQ(copy_y.value.size(), static_cast<std::size_t>(kRows - 2));
  EXPECT_EQ(copy_y.value[kRows / 2 - 2], 8.0f);
  EXPECT_EQ(copy_y.value[0], 2.0f);
  EXPECT_EQ(copy_y.value[kRows - 3], 2.0f);
  copy->SliceFused(kRows / 2 - 2);
  EXPECT_EQ(copy_y.value, (std::vector<float>{8.0f}));

  // A fill given to the resize; rows already there keep theirs.
  auto filled = ChartLikeTree();
  filled->FusedResize(3, 7.0f, true, false);
  filled->FusedResize(kRows, 9.0f, true, false);
  const Form::Fused<float>& filled_rows = filled->value;
  EXPECT_EQ(filled_rows[0], 0.0f);
  EXPECT_EQ(filled_rows[1], 7.0f);
  EXPECT_EQ(filled_rows[kRows - 1], 9.0f);
  EXPECT_LE(filled_rows.stored(), 3u);
}

}  // namespace
