// Label tables and the decoders of classifier and Tiny YOLO outputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "visual/ClassLabels.h"
#include "visual/OutputDecoders.h"

namespace vlt::visual {
namespace {

// Spot checks at both ends and in the middle catch a shifted table. "crane" stands at 134 and 517,
// so a name does not identify a class; only its index does.
TEST(ClassLabelsTest, TablesHoldThePublishedNames) {
  // An ASSERT, because indexing a shorter table would read past its end.
  ASSERT_EQ(ClassLabels::VGG_LABELS.size(), 1000u);
  EXPECT_EQ(ClassLabels::VGG_LABELS[0], "tench, Tinca tinca");
  EXPECT_EQ(ClassLabels::VGG_LABELS[1], "goldfish, Carassius auratus");
  EXPECT_EQ(ClassLabels::VGG_LABELS[2],
            "great white shark, white shark, man-eater, man-eating shark, Carcharodon carcharias");
  EXPECT_EQ(ClassLabels::VGG_LABELS[134], "crane");
  EXPECT_EQ(ClassLabels::VGG_LABELS[281], "tabby, tabby cat");
  EXPECT_EQ(ClassLabels::VGG_LABELS[517], "crane");
  EXPECT_EQ(ClassLabels::VGG_LABELS[999], "toilet tissue, toilet paper, bathroom tissue");
  EXPECT_EQ(ClassLabels::RESNET_LABELS.size(), 20u);
  EXPECT_EQ(ClassLabels::RESNET_LABELS[5], "cyprus");
  EXPECT_EQ(ClassLabels::Obstacle_Labels.size(), 2u);
  ASSERT_EQ(ClassLabels::Orbelanous_Labels.size(), 11u);
  // The leading space belongs to the label and must be kept.
  EXPECT_EQ(ClassLabels::Orbelanous_Labels[5], " Peak");
  EXPECT_EQ(ClassLabels::Orbelanous_Labels[6], " Dutch-Hip");
}

// The score is the raw output, not a probability. 17.25 is exact in binary, so it can be compared
// without a tolerance.
TEST(ClassifyOutputTest, FindsTheTopClassOfAOneByKOutput) {
  std::vector<float> scores(1000, -3.0f);
  scores[281] = 17.25f;
  const std::optional<TopClass> top = ClassifyOutput(std::vector<float>{1, 1000}, scores, 1000);
  ASSERT_TRUE(top);
  EXPECT_EQ(ClassLabels::VGG_LABELS[top->index], "tabby, tabby cat");
  EXPECT_EQ(top->score, 17.25);

  // All negative: the least negative wins, its raw value the score.
  const std::optional<TopClass> negative =
      ClassifyOutput(std::vector<float>{1, 2}, std::vector<float>{-0.7f, -0.2f}, 2);
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->index, 1);
}

// Only the shape {1, K} with K the expected class count is accepted. The first four calls supply
// enough data and fail on shape alone; the last has the right shape but one value too few.
TEST(ClassifyOutputTest, RefusesOtherShapesAndShortData) {
  const std::vector<float> scores(1000);
  EXPECT_FALSE(ClassifyOutput(std::vector<float>{1, 1001}, std::vector<float>(1001), 1000));
  EXPECT_FALSE(ClassifyOutput(std::vector<float>{2, 1000}, std::vector<float>(2000), 1000));
  EXPECT_FALSE(ClassifyOutput(std::vector<float>{1000}, scores, 1000));
  EXPECT_FALSE(ClassifyOutput(std::vector<float>{1, 1000, 1}, scores, 1000));
  EXPECT_FALSE(ClassifyOutput(std::vector<float>{1, 1000}, std::vector<float>(999), 1000));
}

// A Tiny YOLO output with nothing in it but what the test plants.
struct YoloOutput {
  // The 125 channels are five anchors of 25 each, with objectness at offset 4 and the class scores
  // from offset 5. Each channel is a 13 x 13 grid of 169 cells.
  std::vector<float> shape{1, 125, 13, 13};
  std::vector<float> data = std::vector<float>(125 * 169, 0.0f);
  YoloOutput() {
    // Zero is not neutral for objectness, as its sigmoid is 0.5, so every anchor is set to -10,
    // about 0.00005.
    for (int b = 0; b < kYoloAnchors; ++b) {
      for (int cell = 0; cell < 169; ++cell) data[(b * 25 + 4) * 169 + cell] = -10.0f;  // no object
    }
  }
  // Channels come first in memory: channel 4, row 6, column 4 is 4 * 169 + 6 * 13 + 4 = 758.
  float& At(int channel, int row, int column) { return data[channel * 169 + row * 13 + column]; }
};

// The box channels stay zero, so the sigmoid puts the centre in the middle of the cell and the
// exponential leaves the anchor's size unscaled. In pixels that is x 4.5 * 32 = 144, y 6.5 * 32 =
// 208 and width 6.63 * 32 = 212.16.
TEST(TinyYoloTest, PlantedDetectionGivesOnePerson) {
  YoloOutput output;
  const int b = 2, row = 6, column = 4;
  output.At(b * 25 + 4, row, column) = 10.0f;       // objectness
  output.At(b * 25 + 5 + 14, row, column) = 10.0f;  // class 14
  const std::optional<std::vector<YoloDetection>> detections =
      DecodeTinyYolo(output.shape, output.data);
  ASSERT_TRUE(detections);
  ASSERT_EQ(detections->size(), 1u);
  const YoloDetection& found = detections->front();
  EXPECT_STREQ(YoloClasses()[found.class_index].name, "person");
  EXPECT_EQ(found.anchor, b);
  EXPECT_GT(found.score, 0.99f);
  EXPECT_FLOAT_EQ(found.x, (0.5f + column) * 32.0f);
  EXPECT_FLOAT_EQ(found.y, (0.5f + row) * 32.0f);
  EXPECT_FLOAT_EQ(found.width, 32.0f * 6.63f);

  // Placement divides by the 416-pixel image side and turns y upward: a centre at y 208 gives 0.9
  // - 0.5 = 0.4.
  const YoloBoxPlacement box = PlaceYoloBox(found);
  EXPECT_NEAR(box.corner.x, (found.x - found.width / 2) / 416.0f, 1e-6f);
  EXPECT_NEAR(box.corner.y, 0.9f - found.y / 416.0f, 1e-6f);
  EXPECT_NEAR(box.label_z, 0.014f, 1e-6f);
}

TEST(TinyYoloTest, EveryCandidateAboveTheThresholdIsDrawnAndWrongShapesAreRefused) {
  // Objectness logit 0 with one dominant class: just the sigmoid's 0.5 times ~1.
  YoloOutput output;
  output.At(4, 0, 0) = 0.0f;
  output.At(5, 0, 0) = 30.0f;
  // Anchor 1 starts at channel 25. It predicts the same class in the same cell as anchor 0, and
  // both boxes must be returned.
  output.At(25 + 4, 0, 0) = 0.0f;  // a second anchor of the same cell
  output.At(25 + 5, 0, 0) = 30.0f;
  const auto detections = DecodeTinyYolo(output.shape, output.data);
  ASSERT_TRUE(detections);
  EXPECT_EQ(detections->size(), 2u);  // no suppression
  EXPECT_STREQ(YoloClasses()[(*detections)[0].class_index].name, "aeroplane");

  // Uniform classes with a sure object score 0.05: nothing drawn.
  YoloOutput uniform;
  uniform.At(4, 3, 3) = 20.0f;
  // A valid output with no detection gives an empty list, which differs from the empty optional of
  // a refused shape.
  EXPECT_TRUE(DecodeTinyYolo(uniform.shape, uniform.data)->empty());

  // The data matches two full items, so the refusal comes from the item count and not from the
  // length.
  EXPECT_FALSE(
      DecodeTinyYolo(std::vector<float>{2, 125, 13, 13}, std::vector<float>(2 * 125 * 169)));
  // Channels-last has the same number of values, so only comparing the sizes in order can reject
  // it.
  EXPECT_FALSE(DecodeTinyYolo(std::vector<float>{1, 13, 13, 125}, output.data));
  EXPECT_FALSE(DecodeTinyYolo(output.shape, std::vector<float>(100)));
}

}  // namespace
}  // namespace vlt::visual
