// Mean, deviation and histogram bars of the tensor inspector.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "visual/TensorStatistics.h"

namespace vlt::visual {
namespace {

// The comparison is strict, so a height of 0 lists just the bins with a visible bar, in ascending
// order, ready to compare with a literal vector.
std::vector<int> BarsAbove(const TensorStatistics& stats, float height) {
  std::vector<int> bins;
  for (int bin = 0; bin < kHistogramBins; ++bin) {
    if (stats.heights[bin] > height) bins.push_back(bin);
  }
  return bins;
}

TEST(TensorStatisticsTest, WorkedExample) {
  const std::vector<float> data{1, 2, 3, 4};
  const TensorStatistics stats = ComputeStatistics(data, 1.0f, 4.0f);
  EXPECT_FLOAT_EQ(stats.mean, 2.5f);
  // The squared deviations sum to 5; 5 / 4 = 1.25, whose root is 1.118. Dividing by 3 would give
  // 1.291.
  EXPECT_NEAR(stats.stdev, 1.118034f, 1e-6f);  // population, not sample
  ASSERT_TRUE(stats.has_histogram);
  // The span is 3 + 0.001 over 50 bins, about 0.06 each: offset 1 gives 16.66, 2 gives 33.3 and 3
  // gives 49.98, each rounded down.
  EXPECT_EQ(BarsAbove(stats, 0.0f), (std::vector<int>{0, 16, 33, 49}));
  // Each occupied bin holds one element, so all four tie for the tallest.
  EXPECT_FLOAT_EQ(stats.heights[16], kTallestBar);
}

TEST(TensorStatisticsTest, BinsSpanTheRangePlusAThousandth) {
  struct Case {
    std::vector<float> data;
    int top_bin;
  };
  const Case cases[] = {
      {{0.0f, 1.0f}, 49},   // the maximum stays in the last inner bin
      {{0.0f, 0.01f}, 45},  // a narrow range leaves the top bins empty
  };
  for (const Case& c : cases) {
    const TensorStatistics stats = ComputeStatistics(c.data, std::nullopt, std::nullopt);
    EXPECT_EQ(BarsAbove(stats, 0.0f), (std::vector<int>{0, c.top_bin}));
  }
  // Elements that are not numbers fall in no bin.
  for (const Case& c : cases) {
    std::vector<float> with_nan = c.data;
    with_nan.push_back(std::nanf(""));
    // Front and back serve as bounds because each case lists its minimum first and its maximum
    // last.
    const TensorStatistics stats = ComputeStatistics(with_nan, c.data.front(), c.data.back());
    EXPECT_EQ(BarsAbove(stats, 0.0f), (std::vector<int>{0, c.top_bin}));
  }
}

TEST(TensorStatisticsTest, ConstantAndEmptyDataHaveNoHistogram) {
  const std::vector<float> constant{3, 3, 3};
  TensorStatistics stats = ComputeStatistics(constant, std::nullopt, std::nullopt);
  EXPECT_FALSE(stats.has_histogram);
  EXPECT_EQ(stats.mean, 3.0f);
  EXPECT_EQ(stats.stdev, 0.0f);
  EXPECT_EQ(stats.min, 3.0f);
  EXPECT_EQ(stats.max, 3.0f);

  // With no elements the mean must be 0, not the NaN of 0 / 0.
  stats = ComputeStatistics({}, 0.0f, 0.0f);
  EXPECT_FALSE(stats.has_histogram);
  EXPECT_EQ(stats.mean, 0.0f);
}

TEST(TensorStatisticsTest, BoundsThatExcludeEverythingGiveFlatBars) {
  const std::vector<float> data{5, 6, 7};
  const TensorStatistics stats = ComputeStatistics(data, 0.0f, 1.0f);
  ASSERT_TRUE(stats.has_histogram);
  for (float height : stats.heights) EXPECT_EQ(height, 0.0f);  // not NaN

  // Bounds narrower than the data: the tallest remaining bar is still full height.
  const TensorStatistics narrow = ComputeStatistics(std::vector<float>{0, 1, 1, 2, 9}, 1.0f, 2.0f);
  // The two ones share bin 0 and set the scale; 0 and 9 lie outside the bounds.
  EXPECT_FLOAT_EQ(narrow.heights[0], kTallestBar);

  const float infinity = std::numeric_limits<float>::infinity();
  // Without explicit bounds the range comes from the data, here infinite, and is refused.
  EXPECT_THROW(ComputeStatistics(std::vector<float>{0, infinity}, std::nullopt, std::nullopt),
               std::invalid_argument);
}

TEST(ShapeTextTest, JoinsTruncatedSizes) {
  EXPECT_EQ(ShapeText(std::vector<float>{1, 3, 224, 224}), "(1,3,224,224)");
  // Rounding would give 3 here.
  EXPECT_EQ(ShapeText(std::vector<float>{2.7f}), "(2)");
  EXPECT_EQ(ShapeText({}), "()");
}

}  // namespace
}  // namespace vlt::visual
