// Element counts, axis orders and the point grid of the tensor views.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <numeric>

#include "VisualTestSupport.h"
#include "visual/TensorMath.h"

namespace vlt::visual {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::Pointwise;

using test::Iota;

TEST(ElementCountTest, CountsInSixtyFourBitsAndRefusesOverflow) {
  EXPECT_EQ(ElementCount(std::vector<float>{1, 64, 112, 112}), 802816u);
  // A shape without dimensions is a scalar: the empty product is 1, not 0.
  EXPECT_EQ(ElementCount({}), 1u);
  // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits.
  EXPECT_EQ(ElementCount(std::vector<float>{65536, 65536}), std::uint64_t{1} << 32);
  // Sizes are cut to whole numbers before they are multiplied: 2 * 3 = 6, whereas 2.7 * 3 = 8.1
  // would give 8.
  EXPECT_EQ(ElementCount(std::vector<float>{2.7f, 3}), 6u);
  // The first two sizes already make 2^64, one more than 64 bits can hold. Unsigned arithmetic
  // would wrap to 0 without a sign, so the overflow has to be detected.
  EXPECT_FALSE(ElementCount(std::vector<float>{4294967296.0f, 4294967296.0f, 2}));
  EXPECT_FALSE(ElementCount(std::vector<float>{-1, 3}));
  EXPECT_FALSE(ElementCount(std::vector<float>{std::nanf(""), 3}));
}

TEST(SelectDimsTest, ReadsTheTypedOrder) {
  struct Case {
    const char* typed;
    std::vector<float> order;
    bool used;
  };
  // Typed entries fill the order from the left and untyped positions keep their own index, so "1,
  // 0" becomes 1,0,2,3. An index outside the rank is dropped but still uses up its position: "5"
  // gives 1,2,3. Repeats are kept, as "3,2" shows. Text that is not a plain index in range of an
  // integer rejects the whole input and gives the natural order.
  const Case cases[] = {
      {"0,1,2,3", {0, 1, 2, 3}, true}, {"", {0, 1, 2, 3}, true},
      {"1, 0", {1, 0, 2, 3}, true},    {"0,1,2,3,4", {0, 1, 2, 3}, true},
      {"5", {1, 2, 3}, true},          {"3,2", {3, 2, 2, 3}, true},
      {"a,1", {0, 1, 2, 3}, false},    {"-1", {0, 1, 2, 3}, false},
      {"1.5", {0, 1, 2, 3}, false},    {"99999999999", {0, 1, 2, 3}, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so the check fails if SelectDims leaves the
    // flag unwritten.
    bool used = !c.used;
    EXPECT_EQ(SelectDims(c.typed, 4, used), c.order) << c.typed;
    EXPECT_EQ(used, c.used) << c.typed;
  }
}

TEST(AxisNamesTest, DefaultsCycleAndTypedNamesAreChecked) {
  EXPECT_THAT(DefaultAxisNames(0), ElementsAre("x"));
  EXPECT_THAT(DefaultAxisNames(5), ElementsAre("x", "-y", "z", "x", "-y"));
  EXPECT_THAT(*ParseAxisNames(" -z , y", 2), ElementsAre("-z", "y"));
  // The empty piece between two commas is skipped and does not count as a name, so two names
  // remain for two dimensions.
  EXPECT_THAT(*ParseAxisNames("x,,y", 2), ElementsAre("x", "y"));
  EXPECT_FALSE(ParseAxisNames("x,-y,z,x", 2));
  EXPECT_FALSE(ParseAxisNames("X,y", 2));
  EXPECT_FALSE(ParseAxisNames("x,w", 2));
  EXPECT_FALSE(ParseAxisNames("x,-y,z,x", 0));
  EXPECT_TRUE(ParseAxisNames("", 0));
}

struct Grid {
  std::vector<float> x, y, z;
  explicit Grid(std::size_t n) : x(n), y(n), z(n) {}
};

TEST(LayOutPointsTest, NestsDimensionsOnTheirAxes) {
  // The worked example: shape (2, 1, 2, 3) with the default names.
  Grid grid(12);
  LayOutPoints(std::vector<float>{2, 1, 2, 3}, DefaultAxisNames(4), grid.x, grid.y, grid.z);
  // Element 7 of shape (2, 1, 2, 3) is item 1, row 0, column 1. Items step by the column extent
  // 0.2 plus a spacing of 1.0, so x = 1.2 + 0.1 = 1.3. Element 4 is item 0, row 1, column 1.
  EXPECT_FLOAT_EQ(grid.x[7], 1.3f);
  EXPECT_FLOAT_EQ(grid.y[7], 0.0f);
  EXPECT_FLOAT_EQ(grid.x[4], 0.1f);
  EXPECT_FLOAT_EQ(grid.y[4], -0.1f);
  EXPECT_FLOAT_EQ(grid.z[4], 0.0f);

  // Two dimensions on x: the second starts after the first's extent plus its spacing.
  Grid rows(6);
  LayOutPoints(std::vector<float>{2, 3}, {"x", "x"}, rows.x, rows.y, rows.z);
  EXPECT_THAT(rows.x,
              Pointwise(FloatNear(1e-6f), std::vector<float>{0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));

  Grid negative(6);
  // Names are dealt out from the last dimension backwards: "-z" goes to the three columns and "y"
  // to the two rows.
  LayOutPoints(std::vector<float>{2, 3}, {"-z", "y"}, negative.x, negative.y, negative.z);
  EXPECT_THAT(negative.z,
              Pointwise(FloatNear(1e-6f), std::vector<float>{0, -0.1f, -0.2f, 0, -0.1f, -0.2f}));
  EXPECT_THAT(negative.y,
              Pointwise(FloatNear(1e-6f), std::vector<float>{0, 0, 0, 0.1f, 0.1f, 0.1f}));
}

TEST(LayOutPointsTest, ParallelLayoutMatchesTheSerialOne) {
  const std::vector<float> shape{3, 5, 41, 43};  // above the parallel threshold
  const std::size_t n = 3 * 5 * 41 * 43;
  Grid grid(n);
  LayOutPoints(shape, DefaultAxisNames(4), grid.x, grid.y, grid.z);
  for (std::size_t i = 0; i < n; i += 997) {
    // Undoes the row-major index with the last dimension running fastest, which gives expected
    // positions independent of the code under test.
    const std::size_t column = i % 43, row = (i / 43) % 41, plane = (i / (43 * 41)) % 5,
                      item = i / (43 * 41 * 5);
    // 43 columns at 0.1 span 4.2, and the next item starts 1.0 beyond that.
    EXPECT_NEAR(grid.x[i], column * 0.1f + item * (4.2f + 1.0f), 1e-4f) << i;
    EXPECT_NEAR(grid.y[i], -(row * 0.1f), 1e-4f) << i;
    EXPECT_NEAR(grid.z[i], plane * 1.0f, 1e-4f) << i;
  }
  EXPECT_THROW(LayOutPoints(shape, {"x", "w", "z", "x"}, grid.x, grid.y, grid.z),
               std::invalid_argument);

  // One OpenMP thread gives the very same coordinates as the whole team.
  const int team = omp_get_max_threads();
  // The comparison below is exact, not near, so a coordinate may not depend on where a thread's
  // share of the work begins, as a running sum would.
  omp_set_num_threads(1);
  Grid alone(n);
  LayOutPoints(shape, DefaultAxisNames(4), alone.x, alone.y, alone.z);
  // The thread count outlives this test, so it is put back for those that follow in the same
  // process.
  omp_set_num_threads(team);
  EXPECT_EQ(alone.x, grid.x);
  EXPECT_EQ(alone.y, grid.y);
  EXPECT_EQ(alone.z, grid.z);
}

TEST(ColourCoordinatesTest, SpreadsOverTheRangeAndNeverDividesByZero) {
  const std::vector<float> data{1, 2, 3, 5};
  std::vector<float> t(4, -1.0f);
  ColourCoordinates(data, FindRange(data), t);
  // Each value maps to (value - min) / (max - min), so 2 gives (2 - 1) / (5 - 1) = 0.25.
  EXPECT_THAT(t, ElementsAre(0.0f, 0.25f, 0.5f, 1.0f));

  const std::vector<float> constant{4, 4, 4};
  std::vector<float> flat(3, -1.0f);
  // Minimum and maximum coincide, so the plain formula would be 0 / 0. The start value of -1 shows
  // that zeros are really written.
  ColourCoordinates(constant, FindRange(constant), flat);
  EXPECT_THAT(flat, ElementsAre(0.0f, 0.0f, 0.0f));

  // More elements than points: only the points get a coordinate.
  std::vector<float> fewer(2, -1.0f);
  ColourCoordinates(data, FindRange(data), fewer);
  EXPECT_THAT(fewer, ElementsAre(0.0f, 0.25f));
  EXPECT_EQ(FindRange({}).max, 0.0f);
}

}  // namespace
}  // namespace vlt::visual
