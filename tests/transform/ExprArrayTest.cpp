/*
 * Checks ExprArray on small arrays whose results are written out in the tests, covering shape
 * errors, reductions, activations, products, elementwise functions and random draws. Values are
 * given in column-major order throughout, and most results go through one helper that compares the
 * shape before the elements.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "transform/ExprArray.h"

namespace {

using vlt::ExprArray;

// The size is asserted before the loop so that a short result cannot be indexed past its end.
void ExpectValues(const ExprArray& a, long dim0, long dim1, std::vector<float> expected) {
  EXPECT_EQ(a.dim0(), dim0);
  EXPECT_EQ(a.dim1(), dim1);
  ASSERT_EQ(a.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(a[i], expected[i], 1e-5f * std::max(1.0f, std::fabs(expected[i])))
        << "element " << i;
  }
}

TEST(ExprArray, RejectsEveryShapeMismatchBeforeComputing) {
  // Both arrays hold three values, so only the shapes can cause the rejection: nothing is
  // broadcast.
  const ExprArray a(3, 1, {1, 2, 3});
  const ExprArray b(1, 3, {1, 2, 3});
  EXPECT_THROW(a + b, std::invalid_argument);
  EXPECT_THROW(a - b, std::invalid_argument);
  EXPECT_THROW(a * b, std::invalid_argument);
  EXPECT_THROW(a / b, std::invalid_argument);
  EXPECT_THROW(a.Pow(b), std::invalid_argument);
  EXPECT_THROW(ExprArray::MatMul(a, a, false, false), std::invalid_argument);
  // Transposing a gives (1, 3) against b's (1, 3), so the inner dimensions are 3 and 1.
  EXPECT_THROW(ExprArray::MatMul(a, b, true, false), std::invalid_argument);
  EXPECT_THROW(ExprArray(2, 3, {1, 2, 3}), std::invalid_argument);
  EXPECT_THROW(b.Softmax(), std::invalid_argument);
  EXPECT_THROW(ExprArray().Sum(), std::invalid_argument);
  EXPECT_THROW(ExprArray().MaxIndex(), std::invalid_argument);
}

TEST(ExprArray, ReducesAlongTheFirstDimensionLongerThanOne) {
  const ExprArray column(3, 1, {3, 9, 2});
  ExpectValues(column.Sum(), 1, 1, {14});
  ExpectValues(column.Mean(), 1, 1, {14.0f / 3.0f});
  ExpectValues(column.Max(), 1, 1, {9});
  ExpectValues(column.Min(), 1, 1, {2});
  const ExprArray row(1, 3, {1, 2, 9});
  ExpectValues(row.Median(), 1, 1, {2});
  // An even count takes the mean of the middle two: sorted 1, 2, 3, 4 gives 2.5.
  ExpectValues(ExprArray(4, 1, {4, 1, 3, 2}).Median(), 1, 1, {2.5f});
  // Population standard deviation of 2, 4, 4, 4, 5, 5, 7, 9 is exactly 2.
  ExpectValues(ExprArray(8, 1, {2, 4, 4, 4, 5, 5, 7, 9}).Stdev(), 1, 1, {2});
  // Two columns of a (2, 2) array reduce separately.
  ExpectValues(ExprArray(2, 2, {1, 2, 3, 5}).Sum(), 1, 2, {3, 8});
}

TEST(ExprArray, ActivationsStayFiniteForLargeInputs) {
  const ExprArray x(4, 1, {-1000, -1, 100, 1000});
  const ExprArray s = x.Sigmoid();
  ExpectValues(s, 4, 1, {0, 1.0f / (1.0f + std::exp(1.0f)), 1, 1});
  // The exponential of 1000 overflows a float, and infinity over infinity would be NaN. Taking the
  // largest value off first leaves 1, 1 and 0, hence the halves.
  const ExprArray soft = ExprArray(3, 1, {1000, 1000, 0}).Softmax();
  ExpectValues(soft, 3, 1, {0.5f, 0.5f, 0});
  ExpectValues(ExprArray(2, 1, {0, 0}).Softmax(), 2, 1, {0.5f, 0.5f});
}

TEST(ExprArray, ProductsFollowTheColumnMajorLayout) {
  // (2, 3) column-major: rows [1 3 5] and [2 4 6].
  const ExprArray a(2, 3, {1, 2, 3, 4, 5, 6});
  const ExprArray v(3, 1, {1, 1, 1});
  ExpectValues(ExprArray::MatMul(a, v, false, false), 2, 1, {9, 12});
  // Element (0, 1) is column one times column two: 1*3 + 2*4 = 11.
  ExpectValues(ExprArray::MatMul(a, a, true, false), 3, 3, {5, 11, 17, 11, 25, 39, 17, 39, 61});
  ExpectValues(ExprArray::MatMul(a, a, false, true), 2, 2, {35, 44, 44, 56});
  // With both transposed, (1, 3) times (3, 2) gives the row sums of a as a row.
  ExpectValues(ExprArray::MatMul(v, a, true, true), 1, 2, {9, 12});
  ExpectValues(a.Transpose(), 3, 2, {1, 3, 5, 2, 4, 6});
  // Repeating the row three times puts the copies of each value side by side in column-major
  // order.
  ExpectValues(ExprArray(1, 2, {7, 8}).Tile(3, 1), 3, 2, {7, 7, 7, 8, 8, 8});
}

TEST(ExprArray, ElementwiseFunctionsAndIndex) {
  const ExprArray x(3, 1, {-2, 0, 3});
  // Zero itself maps to 0, not 1.
  ExpectValues(x.Heaviside(), 3, 1, {0, 0, 1});
  ExpectValues(x.Relu(), 3, 1, {0, 0, 3});
  // Any nonzero value counts as true, negative ones too.
  ExpectValues(x.Not(), 3, 1, {0, 1, 0});
  ExpectValues(x.Negate(), 3, 1, {2, 0, -3});
  EXPECT_EQ(ExprArray(3, 1, {3, 9, 2}).MaxIndex(), 1u);
  // On a tie the first index wins.
  EXPECT_EQ(ExprArray(3, 1, {9, 1, 9}).MaxIndex(), 0u);
}

TEST(ExprArray, UniformDrawsStayBelowTheUpperBound) {
  const ExprArray u = ExprArray::Uniform(10000, 1, 0.0f, 1.0f);
  for (float v : u.values()) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
  std::ostringstream out;
  ExprArray(1, 2, {1, 2}).Print(out, "af1");
  // Searching backwards from position 0 can match only there, so this tests that the output starts
  // with the name.
  EXPECT_EQ(out.str().rfind("af1", 0), 0u);
}

}  // namespace
