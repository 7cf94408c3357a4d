// Channel maps and convolution filter kernels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "VisualTestSupport.h"
#include "visual/FeatureMaps.h"

namespace vlt::visual {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using test::Iota;

// All the shapes end in 4 x 5. A leading item dimension is reduced to its first entry, so {2, 3,
// 4, 5} keeps 60 of its 120 values, and a missing channel dimension counts as one channel.
TEST(FeatureMapsTest, ReducesRankAndShowsTheFirstItem) {
  struct Case {
    std::vector<float> shape;
    std::int64_t channels;
  };
  const Case cases[] = {{{1, 3, 4, 5}, 3}, {{2, 3, 4, 5}, 3}, {{3, 4, 5}, 3}, {{4, 5}, 1}};
  for (const Case& c : cases) {
    // The data length is the product of the sizes, since data that does not fit the shape is
    // refused.
    std::size_t n = 1;
    for (float size : c.shape) n *= static_cast<std::size_t>(size);
    const FeatureMapSet maps = MakeFeatureMaps(c.shape, Iota(n));
    ASSERT_EQ(maps.error, "");
    EXPECT_EQ(maps.channels, c.channels);
    EXPECT_EQ(maps.height, 4);
    EXPECT_EQ(maps.width, 5);
    EXPECT_EQ(maps.values.size(), static_cast<std::size_t>(c.channels * 20));
  }
}

// Both channels share the range 0 to 4. Channel 1 has rows {1, 2} and {3, 4}; reversed and divided
// by 4 they become 0.75, 1, 0.25, 0.5.
TEST(FeatureMapsTest, NormalisesAcrossChannelsAndReversesRows) {
  // Two channels of 2 x 2: channel 0 is constant at the global minimum.
  const std::vector<float> data{0, 0, 0, 0, 1, 2, 3, 4};
  const FeatureMapSet maps = MakeFeatureMaps(std::vector<float>{2, 2, 2}, data);
  EXPECT_THAT(maps.values, ElementsAre(0, 0, 0, 0, 0.75f, 1, 0.25f, 0.5f));

  // With equal values the range is zero, and the result is 0 everywhere rather than a division by
  // zero.
  const FeatureMapSet constant =
      MakeFeatureMaps(std::vector<float>{2, 3}, std::vector<float>(6, 7.0f));
  EXPECT_THAT(constant.values, Each(0.0f));
}

TEST(FeatureMapsTest, RefusesOtherRanksAndDataThatDoesNotFitTheShape) {
  EXPECT_EQ(MakeFeatureMaps(std::vector<float>{10}, Iota(10)).error,
            "Cannot display dimensions: [10] as feature maps.");
  EXPECT_EQ(MakeFeatureMaps(std::vector<float>{2, 3, 4, 5, 6}, Iota(720)).error,
            "Cannot display dimensions: [2, 3, 4, 5, 6] as feature maps.");
  // The shape asks for 802816 values and 100 are given. A refusal sets the error and leaves no
  // values, so callers must check the error first.
  const FeatureMapSet short_data = MakeFeatureMaps(std::vector<float>{1, 64, 112, 112}, Iota(100));
  EXPECT_THAT(short_data.error, HasSubstr("does not match"));
  EXPECT_TRUE(short_data.values.empty());
}

// Without the flag the maps stack downward by their size plus 0.05: with 1.5, y goes from -2 to
// -3.55. With it they fill rows of three upward, and with 0.5 the step is 0.55, so map 3 starts a
// new row at y 0.65.
TEST(FeatureMapsTest, CornersFollowThePlacement) {
  EXPECT_FLOAT_EQ(FeatureMapCorner(false, 0, 1.5f).y, -2.0f);
  EXPECT_FLOAT_EQ(FeatureMapCorner(false, 1, 1.5f).y, -3.55f);
  EXPECT_FLOAT_EQ(FeatureMapCorner(false, 2, 1.5f).y, -5.1f);
  const glm::vec3 expected[] = {{0, 0.1f, -0.1f},  {0.55f, 0.1f, -0.1f},  {1.1f, 0.1f, -0.1f},
                                {0, 0.65f, -0.1f}, {0.55f, 0.65f, -0.1f}, {1.1f, 0.65f, -0.1f},
                                {0, 1.2f, -0.1f}};
  for (int i = 0; i < 7; ++i) {
    const glm::vec3 corner = FeatureMapCorner(true, i, 0.5f);
    EXPECT_NEAR(corner.x, expected[i].x, 1e-6f) << i;
    EXPECT_NEAR(corner.y, expected[i].y, 1e-6f) << i;
    EXPECT_EQ(corner.z, -0.1f);
  }
}

// The range 6 to 11 covers both input channels, so 9, the first value of the second channel,
// becomes 0.6. Scaling each channel alone would make it 0.
TEST(FilterKernelsTest, TakesOneFilterNormalisedAsAWhole) {
  // Two filters over two input channels of 1 x 3; filter 1 is 6 .. 11.
  const FilterKernelSet kernels = MakeFilterKernels(std::vector<float>{2, 2, 1, 3}, Iota(12), 1);
  ASSERT_EQ(kernels.error, "");
  EXPECT_EQ(kernels.inputs, 2);
  EXPECT_EQ(kernels.height, 1);
  EXPECT_EQ(kernels.width, 3);
  EXPECT_THAT(kernels.values, ElementsAre(0, 0.2f, 0.4f, 0.6f, 0.8f, 1));

  // A constant filter becomes all ones, unlike a constant feature map, which becomes all zeros.
  const FilterKernelSet constant =
      MakeFilterKernels(std::vector<float>{1, 1, 3, 3}, std::vector<float>(9, 2), 0);
  EXPECT_THAT(constant.values, Each(1.0f));
}

// The shape {2, 2, 1, 3} needs 12 values and allows filters 0 and 1, so one value too few and an
// index on either side of that range are each refused.
TEST(FilterKernelsTest, RefusesWeightsWithoutFourSizesOrTheirData) {
  EXPECT_NE(MakeFilterKernels(std::vector<float>{4, 3, 3}, Iota(36), 0).error,
            "");  // a 1-D convolution
  EXPECT_NE(MakeFilterKernels(std::vector<float>{2, 2, 1, 3}, Iota(11), 0).error,
            "");  // short data
  EXPECT_NE(MakeFilterKernels(std::vector<float>{2, 2, 1, 3}, Iota(12), 2).error,
            "");  // no filter 2
  EXPECT_NE(MakeFilterKernels(std::vector<float>{2, 2, 1, 3}, Iota(12), -1).error, "");
}

}  // namespace
}  // namespace vlt::visual
