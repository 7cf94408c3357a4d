// The model service of the form-file road: model elements load, bind the
// user tensors saved with them, run and register, and save again.
#include <gtest/gtest.h>

#include <filesystem>

#include "ModelTestSupport.h"
#include "form/FormFields.h"
#include "formfile/Base64.h"
#include "formfile/Converter.h"
#include "model/ONNXHelper.h"
#include "model/ONNXInput.h"
#include "model/OnnxModelService.h"
#include "support/Process.h"

namespace {

class ModelServiceTest : public vlt::test::QuietTest {
 protected:
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    QuietTest::TearDown();
  }
  static std::vector<float> OutputValues(const std::shared_ptr<Form>& model,
                                         const std::string& output) {
    return ONNXHelper::GetNodeOutputByName(model, output)
        ->GetProperty("tensor")
        .GetProperty("data")
        .value;
  }

  vlt::test::ModelCore model_core;
  vlt::Converter converter;
  std::filesystem::path dir_ = vlt::test::MakeTempDir("veltra-model-files");
};

TEST_F(ModelServiceTest, ModelElementsRunOnTheirSavedUserInputs) {
  CoreUI& core = model_core.core;
  core.model_service.Install(std::make_shared<vlt::OnnxModelService>());
  const std::string text = "<base><model word=\"" +
                           vlt::base64_encode(vlt::test::ModelFixtureBytes("relu_chain.onnx")) +
                           "\"/><panel_single word=\"after the model\"/></base>";
  std::shared_ptr<Form> root = converter.VltStringToForm(text, "", &core);
  std::shared_ptr<Form> model = root->GetSharedProperty("model");
  ASSERT_TRUE(model);
  // What follows a model in its file is read as well: a saved universe keeps
  // the panels it holds after its models.
  EXPECT_EQ(vlt::FirstWord(root->GetPropertyReference("panel_single")), "after the model");
  ASSERT_EQ(core.models.count(model->uuid[0]), 1u);
  // Nothing was bound yet: the model ran on its mock input 0, 1, 0.
  EXPECT_EQ(OutputValues(model, "r1"), (std::vector<float>{0, 1, 0}));

  // The user's tensor, bound, is saved with the model and bound again on loading.
  std::shared_ptr<Form> node = model->GetSubformWithWord("node", "UserInput");
  auto tensors = std::make_shared<Form>("tensors");
  auto tensor = std::make_shared<Form>("tensor");
  tensor->AddFormMove(Form("type", "FLOAT"));
  tensor->AddFormMove(Form("shape", std::vector<float>{3}, true, true, true));
  tensor->AddFormMove(Form("data", std::vector<float>{-2, 5, 1}, true, true, true));
  tensors->AddForm(tensor);
  ONNXInput::SetOutputsForm(node->GetSharedProperty("outputs"), tensors);
  ONNXInput::RefreshONNXInputs(model, true);
  const std::string path = converter.SaveFile(root, (dir_ / "with_model").string(), &core);
  ASSERT_FALSE(path.empty());

  vlt::test::ModelCore second;
  second.core.model_service.Install(std::make_shared<vlt::OnnxModelService>());
  std::shared_ptr<Form> reloaded = converter.LoadAndInit(path, "", &second.core);
  std::shared_ptr<Form> again = reloaded ? reloaded->GetSharedFormByType("model", false) : nullptr;
  ASSERT_TRUE(again);
  EXPECT_TRUE(reloaded->GetSharedFormByType("panel_single", false));
  EXPECT_EQ(second.core.models.size(), 1u);
  EXPECT_EQ(OutputValues(again, "r1"), (std::vector<float>{0, 5, 1}));
  EXPECT_EQ(OutputValues(again, "scaled"), (std::vector<float>{0, -5, 0.5f}));
}

}  // namespace
