// A Keras model file chosen in the loading commands' dialog goes to the Keras
// loader (the stand-in TensorFlow installed), not to the form-file worker.
#include <gtest/gtest.h>

#include <string>

#include "commands/CommandServices.h"
#include "commands/PluginManager.h"
#include "form/FormFields.h"
#include "model/KerasTestSupport.h"
#include "ui/KerasManager.h"

namespace {

class KerasCommands : public vlt::test::KerasTest {
 protected:
  void SetUp() override {
    KerasTest::SetUp();
    vlt::commands::InstallCommands(python.core);
  }
};

TEST_F(KerasCommands, AnH5FileFromEitherLoadingWordBecomesAKerasModel) {
  for (const char* word : {"load_form_from_file", "clear_and_load_form_from_file"}) {
    SCOPED_TRACE(word);
    python.Reset();
    python.Universe()->AddFormMove(Form("marker"));
    const std::string path = WriteModel(std::string(word) + ".h5", vlt::test::kConvNetLayers);
    ChooseInFileDialog(path);
    PluginManager(python.core).CallPlugin(Form("plugin_call", word));

    std::shared_ptr<Form> model;
    ASSERT_GE(RunFramesUntil([&] {
                model = python.Universe()->GetSharedProperty("model");
                return model != nullptr;
              }),
              0)
        << python.StatusText();
    EXPECT_TRUE(model->HasProperty("keras_model_tag"));
    EXPECT_EQ(python.core.keras_manager->GetModelPath(vlt::FirstUuid(*model)), path);
    // Only the clearing word empties the universe first.
    const bool cleared = std::string(word) == "clear_and_load_form_from_file";
    EXPECT_EQ(python.Universe()->HasProperty("marker"), !cleared);
  }
}

}  // namespace
