// One inference run through ComputeGraph: outputs written under their nodes,
// the coded log lines, the node visualisation switches and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "ModelTestSupport.h"
#include "model/ComputeGraph.h"
#include "model/ONNXHelper.h"
#include "support/AnalyticsRecorder.h"
#include "visual/VisualNodeViews.h"

namespace {

using vlt::test::ChildWord;
using vlt::test::ModelCore;

class ComputeGraphTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::internal::CaptureStderr(); }
  void TearDown() override { testing::internal::GetCapturedStderr(); }
  std::string TakeStderr() {
    std::string text = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return text;
  }
  // The node of that name in the model's graph.
  static std::shared_ptr<Form> Node(const ONNXContainer& model, const std::string& name) {
    std::vector<std::shared_ptr<Form>> nodes = ONNXHelper::GetNodesByName(model.model_form, name);
    return nodes.empty() ? nullptr : nodes.front();
  }
  static std::vector<std::shared_ptr<Form>> Tensors(const std::shared_ptr<Form>& node) {
    std::shared_ptr<Form> output = node->GetSharedProperty("outputs")->GetSharedProperty("output");
    return output->GetAllSharedProperties("tensor");
  }

  ModelCore model_core;
};

TEST_F(ComputeGraphTest, EveryNodeOutputGetsItsTensorOncePerRun) {
  std::shared_ptr<ONNXContainer> chain = model_core.Load("chain.onnx");
  std::vector<std::pair<std::string, nlohmann::json>> events;
  TakeStderr();
  {
    vlt::test::AnalyticsRecorder analytics;
    ComputeGraph("warning").ExecuteComputeGraph(chain);
    ComputeGraph("warning").ExecuteComputeGraph(chain);
    events = analytics.events;
  }

  const std::string log = TakeStderr();
  EXPECT_NE(log.find("INFO:[C003] Logging level set to:warning"), std::string::npos);
  EXPECT_NE(log.find("INFO:[C000] ORT Inference Pending: \n"), std::string::npos);
  EXPECT_NE(
      log.find(
          "INFO:[C001] Inference Results: [Actual #outputs] = 3 <> 3 = [Expected #outputs] \n"),
      std::string::npos);
  EXPECT_EQ(events, (std::vector<std::pair<std::string, nlohmann::json>>{
                        {"Ran ONNX Inference", nlohmann::json::object()},
                        {"Ran ONNX Inference", nlohmann::json::object()}}));

  // The mock input is 0, 1, 0: sum = x + c1, product = sum * c2, Y = sigmoid(product).
  struct Expected {
    const char* node;
    const char* output;
    std::vector<float> values;
  } expected[] = {
      {"add", "sum", {0.5f, 0.0f, 2.0f}},
      {"mul", "product", {1.0f, 0.0f, -1.0f}},
      {"sigmoid", "Y", {1.0f / (1.0f + std::exp(-1.0f)), 0.5f, 1.0f / (1.0f + std::exp(1.0f))}}};
  for (const Expected& e : expected) {
    std::shared_ptr<Form> node = Node(*chain, e.node);
    ASSERT_TRUE(node) << e.node;
    const std::vector<std::shared_ptr<Form>> tensors = Tensors(node);
    ASSERT_EQ(tensors.size(), 1u) << e.node;
    EXPECT_EQ(tensors[0]->word[0], e.output);
    EXPECT_EQ(ChildWord(*tensors[0], "type"), "FLOAT");
    EXPECT_EQ(tensors[0]->GetProperty("shape").value, (std::vector<float>{1, 3}));
    const std::vector<float>& values = tensors[0]->GetPropertyReference("data").value;
    ASSERT_EQ(values.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(values[i], e.values[i], 1e-6f) << e.node << " " << i;
  }
}

TEST_F(ComputeGraphTest, NodesShowAndDecodeWhatTheirSwitchesAskFor) {
  // The subsystem's views, with the main thread's tasks held until the test runs them.
  std::vector<std::function<void()>> posted;
  auto views = std::make_shared<vlt::visual::VisualNodeViews>(
      [&posted](std::function<void()> task) { posted.push_back(std::move(task)); });
  const std::shared_ptr<vlt::NodeViews> previous = vlt::InstallNodeViews(views);
  std::shared_ptr<ONNXContainer> model = model_core.Load("conv_relu.onnx");
  std::shared_ptr<Form> conv = Node(*model, "conv");
  std::shared_ptr<Form> relu = Node(*model, "relu");
  conv->GetSharedProperty("visualization")->AddFormMove(Form("visualize_tensor"));
  relu->AddFormMove(Form("visualize_vgg"));  // directly on the node also counts
  relu->GetSharedProperty("visualization")->AddFormMove(Form("visualize_resnet"));
  auto maps = [&conv] { return conv->GetAllSharedFormsByType("visualize_tensor"); };
  auto quads = [&maps] { return maps().at(0)->GetAllSharedFormsByType("quad").size(); };

  for (int run = 0; run < 2; ++run) {
    posted.clear();
    ComputeGraph("error").ExecuteComputeGraph(model);
    // The maps are built on the run's thread; the tree changes in the one posted task.
    ASSERT_EQ(posted.size(), 1u);
    if (run == 0) {
      EXPECT_TRUE(maps().at(0)->subforms.empty());
    }
    for (auto& task : posted) task();
    // The heads find no input picture to draw their result on: they post nothing.
    EXPECT_FALSE(relu->GetSharedFormByType("VGGOutputTensor"));
    EXPECT_FALSE(relu->GetSharedFormByType("ResnetOutputTensor"));
  }
  // A second run replaces the first run's maps: one channel of 4 x 4, channels first already.
  ASSERT_EQ(maps().size(), 1u);
  EXPECT_EQ(quads(), 1u);

  // A model that came from Keras has every shown tensor flipped: (1, 4, 1, 4), four maps.
  model->model_form->AddFormMove(Form("keras_model_tag"));
  posted.clear();
  ComputeGraph("error").ExecuteComputeGraph(model);
  for (auto& task : posted) task();
  EXPECT_EQ(quads(), 4u);
  vlt::InstallNodeViews(previous);
}

TEST_F(ComputeGraphTest, OutputsWithoutAProducingNodeAreReportedAndTheRestWritten) {
  // The declared sequence output is not asked for; its model runs.
  std::shared_ptr<ONNXContainer> sequence = model_core.Load("sequence_output.onnx");
  ComputeGraph("error").ExecuteComputeGraph(sequence);
  EXPECT_EQ(Tensors(Node(*sequence, "abs")).size(), 1u);
  EXPECT_NE(TakeStderr().find("[C001] Inference Results: [Actual #outputs] = 1 <> 1"),
            std::string::npos);

  // A graph output that is a graph input has no node to go to.
  std::shared_ptr<ONNXContainer> passthrough = model_core.Load("optional_input.onnx");
  ComputeGraph("error").ExecuteComputeGraph(passthrough);
  EXPECT_NE(TakeStderr().find("ERROR:[!E-C002] !!! No node form for X\n"), std::string::npos);
  EXPECT_EQ(Tensors(Node(*passthrough, "clip")).size(), 1u);
}

TEST_F(ComputeGraphTest, AFailedRunIsLoggedAndThrownOn) {
  std::shared_ptr<ONNXContainer> chain = model_core.Load("chain.onnx");
  ComputeGraph("error").ExecuteComputeGraph(chain);
  TakeStderr();
  // An input tensor whose data does not fill its shape cannot be converted.
  std::shared_ptr<Form> input = ONNXHelper::GetExternalInputs(chain->model_form).front();
  input->GetSharedFormByType("tensor", false)->GetPropertyRefMutable("data").value.push_back(1.0f);
  {
    vlt::test::AnalyticsRecorder analytics;
    EXPECT_THROW(ComputeGraph("error").ExecuteComputeGraph(chain), std::invalid_argument);
    EXPECT_TRUE(analytics.events.empty());
  }
  EXPECT_NE(TakeStderr().find(
                "ERROR:[!E-C002] !!! Graph visualization failed: tensor \"X\" holds 4 elements"),
            std::string::npos);
  // The outputs of the earlier run stay.
  EXPECT_EQ(Tensors(Node(*chain, "add")).size(), 1u);
}

TEST_F(ComputeGraphTest, RunsWriteIntoTheStorageOfTheTensorsTheyReplace) {
  std::shared_ptr<ONNXContainer> chain = model_core.Load("chain.onnx");
  ComputeGraph run("error");
  run.ExecuteComputeGraph(chain);
  const unsigned long long first = Tensors(Node(*chain, "mul"))[0]->uuid[0];
  const float* storage = Tensors(Node(*chain, "mul"))[0]->GetPropertyReference("data").value.data();
  run.ExecuteComputeGraph(chain);
  std::shared_ptr<Form> second = Tensors(Node(*chain, "mul"))[0];
  EXPECT_NE(second->uuid[0], first);  // a new tensor form ...
  EXPECT_EQ(second->GetPropertyReference("data").value.data(),
            storage);  // ... in the old one's memory
  EXPECT_EQ(second->GetPropertyReference("data").value, (std::vector<float>{1.0f, 0.0f, -1.0f}));

  // A tensor someone else holds keeps its elements.
  run.ExecuteComputeGraph(chain);
  EXPECT_EQ(second->GetPropertyReference("data").value, (std::vector<float>{1.0f, 0.0f, -1.0f}));
}

TEST_F(ComputeGraphTest, AnOutputThatLeavesItsDeclaredShapeIsWrittenAnyway) {
  // The mock input 0, 1, 0, 1 keeps two elements: the declared [2].
  std::shared_ptr<ONNXContainer> model = model_core.Load("data_dependent_output.onnx");
  ComputeGraph run("error");
  run.ExecuteComputeGraph(model);
  EXPECT_EQ(Tensors(Node(*model, "compress"))[0]->GetPropertyReference("data").value,
            (std::vector<float>{1, 1}));
  // Three positive elements do not fit the two places the last run left.
  ONNXHelper::GetExternalInputs(model->model_form)[0]
      ->GetSharedFormByType("tensor", false)
      ->GetPropertyRefMutable("data")
      .value = {2, 3, -1, 4};
  run.ExecuteComputeGraph(model);
  EXPECT_EQ(Tensors(Node(*model, "compress"))[0]->GetPropertyReference("data").value,
            (std::vector<float>{2, 3, 4}));
}

}  // namespace
