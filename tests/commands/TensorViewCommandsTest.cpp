// The tensor panel's commands (which tensor it shows, the export) and the node
// display switches, on a tree shaped as the program's: a model in the
// universe and the tensor panel beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/CommandTestSupport.h"
#include "formfile/CoreFiles.h"
#include "support/TestSupport.h"

namespace vlt::test {
namespace {

std::shared_ptr<Form> Tensor(const std::string& name, std::vector<float> data) {
  auto tensor = std::make_shared<Form>("tensor", name);
  tensor->AddFormMove(Form("type", "FLOAT"));
  Form shape("shape");
  // The size is read before data is moved into the values form below; after the move it could no
  // longer be relied on. Three numbers give the shape [1, 3].
  shape.value = {1.0f, static_cast<float>(data.size())};
  tensor->AddFormMove(std::move(shape));
  Form values("data");
  values.value = std::move(data);
  tensor->AddFormMove(std::move(values));
  return tensor;
}

// Builds a fresh tree for each test and offers readers for what the panel and its view show. The
// captures are declared before the core, so they are constructed first and destroyed last, and the
// output of the core's construction and destruction is captured too.
class TensorViewCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Embedded is static and outlives a single test, so the files are embedded once and later
    // tests reuse them.
    if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
    std::shared_ptr<Form> root = fixture.core.root;
    panel = root->AddFormMove(Form("tensor_panel", "tensor_view"));
    // This value, the view type "3D" and the tensor name "before" differ from what successful
    // commands leave behind, so the expectations cannot pass on the starting state.
    panel->AddFormMove(Form("skip_form", "true"));
    view = panel->AddFormMove(Form("tensor_view"));
    view->AddFormMove(Form("view_type", "3D"));
    std::shared_ptr<Form> metrics = panel->AddFormMove(Form("tensor_metrics"));
    metrics->AddFormMove(Form("tensor_type", "tensor"));
    metrics->AddFormMove(Form("tensor_name", "before"));

    // A model with an initializer "W", a node "add" with its output "sum" and a model output "Y".
    model = fixture.core.universe_content->AddFormMove(Form("model", "m"));
    model->AddForm(Tensor("W", {1, 2}));
    node = model->AddFormMove(Form("node", "add"));
    node->AddFormMove(Form("outputs"))
        ->AddFormMove(Form("output", "sum"))
        ->AddForm(Tensor("sum", {3, 4, 5}));
    // The output is called "Y" but its tensor "out0", so a lookup of "Y" has to go by the output's
    // name and not by the tensor's.
    model->AddFormMove(Form("output", "Y"))->AddForm(Tensor("out0", {0.25f, 0.75f}));
    std::shared_ptr<Form> attributes = node->AddFormMove(Form("attributes"));
    for (const char* name : {"kernel_shape", "pads"}) {
      std::shared_ptr<Form> attribute = attributes->AddFormMove(Form("attribute"));
      attribute->AddFormMove(Form("name", name));
      attribute->AddFormMove(Form("type", "INTS"));
      Form ints("ints");
      ints.value = {1, 2, 3, 4, 5, 6};
      attribute->AddFormMove(std::move(ints));
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Word(const std::shared_ptr<Form>& owner, const char* type) {
    std::shared_ptr<Form> found = owner->GetSharedFormByType(type);
    return found ? FirstWord(*found) : "<none>";
  }
  // The text the view shows in place of a tensor, or empty.
  std::string ViewText() {
    // The content is looked up on every call instead of being held, so the result reflects the
    // state after the latest command.
    std::shared_ptr<Form> content = view->GetSharedProperty("content");
    std::shared_ptr<Form> text = content ? content->GetSharedFormByType("text") : nullptr;
    return text ? FirstWord(*text) : "";
  }
  bool ViewShowsPoints() {
    std::shared_ptr<Form> content = view->GetSharedProperty("content");
    return content && content->GetSharedFormByType("pointcloud");
  }

  CaptureOutput quiet_out_{std::cout};
  CaptureOutput quiet_err_{std::cerr};
  CommandCore fixture;
  std::shared_ptr<Form> panel, view, model, node;
  std::filesystem::path dir_ = MakeTempDir("veltra-tensor-commands");
};

TEST_F(TensorViewCommands, TheInputButtonFindsAnInitializerANodeOrAnOutputByName) {
  struct Case {
    const char* name;
    const char* kind;
  };
  // The cases run on one panel without a reset, so each has to overwrite the kind and name left by
  // the one before. The last is "Y", which the failed lookup after the loop must leave in place.
  for (const Case& c : std::vector<Case>{{"W", "initializer"}, {"add", "node"}, {"Y", "output"}}) {
    std::shared_ptr<Form> text = model->AddFormMove(Form("text", c.name));
    Form command("plugin_call", "visualize_input_tensor");
    command.AddForm(text);
    fixture.CallForm(std::move(command));
    EXPECT_EQ(Word(panel, "skip_form"), "false");
    EXPECT_EQ(Word(panel, "tensor_type"), c.kind) << c.name;
    EXPECT_EQ(Word(panel, "tensor_name"), c.name);
    EXPECT_TRUE(ViewShowsPoints()) << c.name;
  }
  // A name nothing carries: the view says so and the panel keeps what it showed.
  Form command("plugin_call", "visualize_input_tensor");
  command.AddForm(model->AddFormMove(Form("text", "nothing")));
  fixture.CallForm(std::move(command));
  EXPECT_EQ(ViewText(), "Tensor data not found.");
  EXPECT_EQ(Word(panel, "tensor_name"), "Y");
}

TEST_F(TensorViewCommands, TheOutputButtonShowsItsTensorAndPointsAtItsModel) {
  // With no tensor in the command the panel is still switched on, since skip_form turns "false",
  // but the metrics keep the name "before".
  Form empty("plugin_call", "visualize_output_tensor");
  fixture.CallForm(std::move(empty));
  EXPECT_EQ(ViewText(), "Tensor data not found.");
  EXPECT_EQ(Word(panel, "skip_form"), "false");
  EXPECT_EQ(Word(panel, "tensor_name"), "before");

  Form command("plugin_call", "visualize_output_tensor");
  // The search descends from the node through outputs and output to the tensor "sum".
  command.AddForm(node->GetSharedFormByType("tensor"));
  fixture.CallForm(std::move(command));
  EXPECT_EQ(Word(panel, "tensor_type"), "tensor");
  EXPECT_EQ(Word(panel, "tensor_name"), "sum");
  std::shared_ptr<Form> pointer = panel->GetSharedProperty("model_scope_ptr");
  ASSERT_TRUE(pointer);
  EXPECT_EQ(FirstWord(*pointer), "model_scope");
  // The link is a weak pointer, so it is locked before comparing. The comparison is by identity: a
  // copy of the model would fail. The command named no model, just the tensor.
  EXPECT_EQ(pointer->link.lock(), model);
  EXPECT_TRUE(ViewShowsPoints());
}

TEST_F(TensorViewCommands, AnAttributeIsShownFlatAndOnlyTheLastClickedOneIsMarked) {
  std::shared_ptr<Form> name = panel->GetSharedFormByType("tensor_name");
  // The command form carries the whole attribute list, so the choice of attribute travels through
  // the panel: its tensor_name has to be set before the call.
  auto click = [&](const char* attribute) {
    SetFirstWord(*name, attribute);
    Form command("plugin_call", "visualize_attribute_tensor");
    command.AddForm(node->GetSharedProperty("attributes"));
    fixture.CallForm(std::move(command));
  };
  click("kernel_shape");
  EXPECT_EQ(Word(view, "view_type"), "2D");
  EXPECT_EQ(Word(panel, "tensor_type"), "attribute");
  EXPECT_TRUE(ViewShowsPoints());
  click("pads");
  // Both attributes have been clicked by now. A single hit in the whole tree means that the second
  // click took the mark from "kernel_shape". The size is asserted because marked[0] is read next.
  const auto marked = fixture.core.root->GetAllSharedFormsByTag("last_clicked_attribute");
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(Word(marked[0], "name"), "pads");

  // The export writes what the panel shows: the attribute as a [1, 6] array of floats.
  fixture.answer = (dir_ / "pads").string();
  fixture.CallForm(Form("plugin_call", "tensor_export_npy"));
  EXPECT_EQ(fixture.recorded.dialogs.back(), "save np npy");
  // Reading the file with numpy checks the header and the data independently of the exporting
  // code. The six ints come back as float32 in shape (1, 6).
  EXPECT_EQ(RunPython("import numpy as np, sys\na = np.load(sys.argv[1])\n"
                      "print(a.dtype, a.shape, a.ravel().tolist())\n",
                      {(dir_ / "pads.npy").string()}),
            "float32 (1, 6) [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]\n");
}

TEST_F(TensorViewCommands, FeatureMapSwitchesAndSizesChangeTheNodesDisplaySettings) {
  auto call = [&](const char* word) {
    Form command("plugin_call", word);
    command.AddForm(node);
    fixture.CallForm(std::move(command));
  };
  // Without an "image_scale" the size buttons change no value.
  call("scale_feature_maps_up");
  // The fixture adds no visualization form, so the one dereferenced here comes from the size
  // command, which leaves it without an image_scale.
  EXPECT_FALSE(node->GetSharedProperty("visualization")->HasProperty("image_scale"));

  node->GetOrAddProperty("visualization");  // the switch finds the node by this tag
  call("add_visualize_tensor_tag");
  // The repeated call must not add a second visualize_tensor. The first one also sets image_scale
  // to its starting value 0.5, checked below.
  call("add_visualize_tensor_tag");
  std::shared_ptr<Form> settings = node->GetSharedProperty("visualization");
  EXPECT_EQ(settings->GetAllSharedFormsByType("visualize_tensor").size(), 1u);
  EXPECT_EQ(FirstValue(settings->GetPropertyReference("image_scale")), 0.5f);
  // Four steps bring 0.5 to 0, which fits a step of 0.125: 0.375, 0.25, 0.125, 0. These values are
  // exact in binary floating point, so comparing with EXPECT_EQ holds.
  for (int i = 0; i < 4; ++i) call("scale_feature_maps_down");
  EXPECT_EQ(FirstValue(settings->GetPropertyReference("image_scale")), 0.0f);
  call("scale_feature_maps_up");
  // Had the switch written its starting value again, the scale would be 0.5 here instead of the
  // 0.125 reached by one step up from 0.
  call("add_visualize_tensor_tag");  // an existing size is kept
  EXPECT_EQ(FirstValue(settings->GetPropertyReference("image_scale")), 0.125f);

  call("remove_visualize_tensor_tag");
  EXPECT_TRUE(settings->GetAllSharedFormsByType("visualize_tensor").empty());
}

}  // namespace
}  // namespace vlt::test
