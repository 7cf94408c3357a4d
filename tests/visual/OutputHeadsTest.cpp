// Model-output heads drawn on the input image: a classifier's label and a
// detector's boxes, built apart and swapped in place of the earlier result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "VisualTestSupport.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "support/TestSupport.h"
#include "visual/OutputHeads.h"
#include "visual/VisualNodeViews.h"

namespace {

using ::testing::HasSubstr;
using vlt::FirstWord;
namespace visual = vlt::visual;

std::shared_ptr<Form> Tensor(std::vector<float> shape, std::vector<float> data) {
  return vlt::test::MakeTensor("output", std::move(shape), std::move(data));
}

// A scene with the input image at stack index 0 and a model node.
struct Scene {
  std::shared_ptr<Form> universe = Form::MakeRoot("universe_content");
  std::shared_ptr<Form> node;
  Scene() {
    auto images = universe->AddFormMove(Form("image_stack"))->AddFormMove(Form("images"));
    // The image at stack index 1 comes first and has no texture, so a lookup that took the first
    // image instead of the one at index 0 could not yield "input.png" below.
    auto other = images->AddFormMove(Form("image"));
    other->AddFormMove(Form("stack_index", 1.0f));
    auto image = images->AddFormMove(Form("image"));
    image->AddFormMove(Form("stack_index", 0.0f));
    image->AddFormMove(Form("quad_compact"))->AddFormMove(Form("texture", "input.png"));
    node = universe->AddFormMove(Form("model"))->AddFormMove(Form("node", "scores"));
  }
};

TEST(OutputHeadsTest, ClassifierLabelsTheInputImageWithItsTopClass) {
  Scene scene;
  // With the rest at zero, class 281 wins. The score 17.25 is exact in binary, so its printed text
  // is predictable.
  std::vector<float> scores(1000, 0.0f);
  scores[281] = 17.25f;
  vlt::test::CaptureOutput console(std::cout);
  // The second pass must replace the result of the first. If the swap merely appended, the node
  // would hold two VGGOutputTensor forms and the size check below would fail.
  for (int run = 0; run < 2; ++run) {
    visual::SwapInResult(scene.node,
                         visual::BuildClassifierResult(visual::VggHead(), Tensor({1, 1000}, scores),
                                                       scene.node, nullptr));
  }
  EXPECT_THAT(console.Finish(),
              HasSubstr("VGG output classified as tabby, tabby cat with a score of 17.25\n"));
  const std::vector<std::shared_ptr<Form>> results =
      scene.node->GetAllSharedFormsByType("VGGOutputTensor");
  ASSERT_EQ(results.size(), 1u);
  std::shared_ptr<Form> overlay = results[0]->GetSharedProperty("quad_compact");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(FirstWord(*overlay->GetSharedProperty("texture")), "input.png");
  EXPECT_EQ(FirstWord(*overlay->GetSharedProperty("text")), "tabby, tabby cat");

  // Another shape is refused and the earlier result stays.
  EXPECT_FALSE(visual::BuildClassifierResult(
      visual::VggHead(), Tensor({1, 1001}, std::vector<float>(1001)), scene.node, nullptr));
  // The shape is right here, but 10 values stand where 1000 belong, so checking the shape alone
  // would let the head read past the end of the data.
  EXPECT_FALSE(visual::BuildClassifierResult(
      visual::VggHead(), Tensor({1, 1000}, std::vector<float>(10)), scene.node, nullptr));
}

TEST(OutputHeadsTest, PlantedTinyYoloDetectionGivesOnePersonOutline) {
  Scene scene;
  // The grid has 13 x 13 = 169 cells and 5 boxes of 25 channels per cell. Channels come first, so
  // a value sits at channel * 169 + cell.
  std::vector<float> data(125 * 169, 0.0f);
  for (int b = 0; b < 5; ++b) {
    // Channel 4 of a box is its confidence before the sigmoid. At -10 that becomes about 0.00005,
    // which sinks all 845 candidates until one is raised below.
    for (int cell = 0; cell < 169; ++cell) data[(b * 25 + 4) * 169 + cell] = -10.0f;
  }
  // Row 6, column 4 gives cell 82. The confidence of box 2 is then element 54 * 169 + 82 = 9208,
  // and its score for class 14 is element 69 * 169 + 82 = 11743.
  const int cell = 6 * 13 + 4;
  data[(2 * 25 + 4) * 169 + cell] = 10.0f;
  // Class scores follow the four coordinates and the confidence, hence the offset of 5. Class 14,
  // counted from zero, is person in the Pascal VOC order.
  data[(2 * 25 + 5 + 14) * 169 + cell] = 10.0f;
  vlt::test::CaptureOutput console(std::cout);
  visual::SwapInResult(
      scene.node, visual::BuildTinyYoloResult(Tensor({1, 125, 13, 13}, data), scene.node, nullptr));
  EXPECT_THAT(console.Finish(), HasSubstr("detected person with score: "));
  std::shared_ptr<Form> boxes = scene.node->GetSharedFormByType("boxes");
  ASSERT_TRUE(boxes);
  const std::vector<std::shared_ptr<Form>> outlines =
      boxes->GetAllSharedFormsByType("outline", false, false, "outline");
  ASSERT_EQ(outlines.size(), 1u);
  EXPECT_EQ(FirstWord(*outlines[0]->GetSharedProperty("text")), "person");
  std::shared_ptr<Form> colour =
      outlines[0]->GetSharedProperty("quad_compact")->GetSharedProperty("color_override");
  // The fallback of -1 is neither expected value, so a missing colour channel cannot pass for a
  // real 0 or 1.
  EXPECT_EQ(colour->GetSubformValue("b", -1), 0.0f);
  EXPECT_EQ(colour->GetSubformValue("r", -1), 1.0f);
}

TEST(OutputHeadsTest, NoInputImageGivesNoResultAndSaysWhy) {
  // A root without a parent leaves nothing above the node to search. The tensor itself is
  // acceptable to the Resnet head, as the posted-task test shows with the same shape, so the
  // refusal comes from the image lookup.
  auto lonely = Form::MakeRoot("node");
  vlt::test::CaptureOutput console(std::cout);
  EXPECT_FALSE(visual::BuildClassifierResult(
      visual::ResnetHead(), Tensor({1, 20}, std::vector<float>(20)), lonely, nullptr));
  EXPECT_THAT(console.Finish(), HasSubstr("Error while trying to find input image for Resnet18"));

  // This time the node does sit below a universe_content, but that holds no image stack, so the
  // lookup fails at a later point than for the lonely node.
  auto universe = Form::MakeRoot("universe_content");
  auto node = universe->AddFormMove(Form("node"));
  vlt::test::CaptureOutput second(std::cout);
  EXPECT_FALSE(visual::BuildTinyYoloResult(Tensor({1, 125, 13, 13}, std::vector<float>(125 * 169)),
                                           node, nullptr));
  EXPECT_THAT(second.Finish(), HasSubstr("Could not find input image for tiny yolo"));
}

}  // namespace

namespace {

TEST(OutputHeadsTest, ViewsChangeTheNodeOnlyThroughThePostedTask) {
  Scene scene;
  std::vector<std::function<void()>> posted;
  // The callback stores tasks instead of running them, which lets the test look at the node
  // between building a result and swapping it in.
  vlt::visual::VisualNodeViews views(
      [&posted](std::function<void()> task) { posted.push_back(std::move(task)); });
  std::vector<float> scores(20, 0.0f);
  scores[8] = 0.5f;
  vlt::test::CaptureOutput console(std::cout);
  views.ResnetOutputTensor(Tensor({1, 20}, scores), scene.node, nullptr);
  views.VGGOutputTensor(Tensor({1, 20}, scores), scene.node,
                        nullptr);  // the wrong size: nothing to post
  EXPECT_THAT(console.Finish(),
              HasSubstr("Resnet output classified as dogwoodwith a score of 0.5\n"));
  // The log line is already out, so the result has been built, yet the node stays untouched until
  // the task runs.
  EXPECT_FALSE(scene.node->HasProperty("ResnetOutputTensor"));
  // One task for two calls: the refused VGG tensor must not post a swap, which could otherwise put
  // an empty result in place of an earlier one.
  ASSERT_EQ(posted.size(), 1u);
  posted.front()();
  EXPECT_TRUE(scene.node->HasProperty("ResnetOutputTensor"));
}

}  // namespace
