// The node display commands on the MLP fixture's graph, run once: neurons from a
// node's button, the connection to the previous node's neurons and its
// removal.
#include <gtest/gtest.h>

#include "commands/CommandTestSupport.h"
#include "model/ComputeGraph.h"
#include "model/ModelTestSupport.h"
#include "model/ONNXHelper.h"

namespace {

class NeuronCommandsTest : public vlt::test::QuietTest {
 protected:
  void SetUp() override {
    std::shared_ptr<ONNXContainer> container = model_core.Load("mlp.onnx");
    ComputeGraph("error").ExecuteComputeGraph(container);
    model = container->model_form;
    fixture.core.universe_content->AddForm(model);
  }
  std::shared_ptr<Form> Node(const std::string& name) {
    return ONNXHelper::GetNodesByName(model, name).front();
  }
  // What a button of the node hands the command: the node among the matched forms.
  void Call(const std::string& word, const std::shared_ptr<Form>& node) {
    Form command("plugin_call", word);
    command.subforms.AddFormSort(node);
    PluginManager(fixture.core).CallPluginForm(std::move(command), fixture.core.root);
  }
  // Runs the layers' generator sequences as the frame loop would.
  void Generate() {
    for (const std::shared_ptr<Form>& active : model->GetAllSharedFormsByType("active")) {
      if (vlt::FirstWord(*active) != "once") continue;
      vlt::SetFirstWord(*active, "false");
      fixture.core.timeline->Add(*active->parent.lock());
    }
    fixture.core.timeline->ProcessTimeline();
  }
  static std::shared_ptr<Form> Edge(const std::shared_ptr<Form>& node) {
    return node->GetSharedFormByType("edge");
  }
  // The neurons of the node's layer.
  static std::shared_ptr<Form> Neurons(const std::shared_ptr<Form>& node) {
    std::shared_ptr<Form> layer = node->GetSharedFormByType("layer_data");
    return layer ? layer->GetSharedProperty("vertex") : nullptr;
  }

  vlt::test::ModelCore model_core;
  vlt::test::CommandCore fixture;
  std::shared_ptr<Form> model;
};

TEST_F(NeuronCommandsTest, NeuronsAreShownConnectedAndDisconnected) {
  for (const char* name : {"act", "fc2"}) Call("neuron_visualization", Node(name));
  Generate();
  const std::shared_ptr<Form> fc2 = Node("fc2");
  ASSERT_TRUE(Neurons(fc2));
  EXPECT_EQ(Neurons(fc2)->value.size(), 2u);

  Call("neuron_connection", fc2);
  ASSERT_TRUE(Edge(fc2));
  EXPECT_EQ(Edge(fc2)->GetPropertyReference("weight").value,
            (std::vector<float>{-2, -1, 0, 1, 2, 3}));
  EXPECT_EQ(Neurons(fc2)->GetPropertyReference("bias").value, (std::vector<float>{1, -1}));

  Call("neuron_disconnection", fc2);
  EXPECT_FALSE(Edge(fc2));
  EXPECT_TRUE(fc2->GetSharedFormByType("layer_data"));
}

TEST_F(NeuronCommandsTest, ACommandWithoutANodeDoesNothing) {
  for (const char* word : {"neuron_visualization", "neuron_connection", "neuron_disconnection"}) {
    PluginManager(fixture.core).CallPluginForm(Form("plugin_call", word), fixture.core.root);
  }
  EXPECT_FALSE(model->GetSharedFormByType("layer_data"));
  fixture.core.timeline->ProcessTimeline();
  EXPECT_FALSE(model->GetSharedFormByType("layer_data"));
}

}  // namespace
