// The Keras road in an environment without TensorFlow and with no package
// index in reach: the user learns it at once, the frames keep coming, and an
// installation, when the settings allow one, fails fast.
#include <gtest/gtest.h>

#include "form/FormFields.h"
#include "model/KerasHelper.h"
#include "model/KerasTestSupport.h"
#include "python/PythonEmbed.h"
#include "support/LogCapture.h"

namespace {

using vlt::test::KerasTest;

TEST_F(KerasTest, WithoutTensorFlowAModelFailsAtOnceWhileFramesRun) {
  vlt::test::LogCapture log;
  const std::string path = WriteModel("model.h5", vlt::test::kConvNetLayers);
  vlt::LoadKerasModel(python.core, path);
  const int frames = RunFramesUntilStatus("ERROR: Failed to load Keras model (environment error)");
  EXPECT_GT(frames, 0) << python.StatusText();
  EXPECT_TRUE(python.Universe()->subforms.children.empty());
  EXPECT_FALSE(log.Contains("\"pip\"  \"install\""))
      << "nothing may be installed unless the settings allow it";
}

TEST_F(KerasTest, WithoutTensorFlowAnInputRunFailsWithTheEnvironmentError) {
  auto model = std::make_shared<Form>("model");
  model->AddForm(Form("keras_model_tag"));
  python.core.keras_manager->StoreModel(vlt::FirstUuid(*model), (folder / "model.h5").string());
  ChooseInFileDialog((folder / "input.npy").string());
  vlt::LoadKerasInputs(python.core, model);
  EXPECT_GT(RunFramesUntilStatus("ERROR: Failed to run inference: environment error."), 0)
      << python.StatusText();
}

TEST_F(KerasTest, AnAllowedInstallationWithoutAnIndexFailsFastAndIsReported) {
  PythonEmbed::Settings settings = PythonEmbed::GetSettings();
  settings.install_packages_on_demand = true;
  PythonEmbed::SetSettings(settings);
  // Every index address leads to a closed port.
  for (const char* name : {"PIP_INDEX_URL", "http_proxy", "https_proxy"})
    vlt::SetEnvVar(name, "http://127.0.0.1:9/");
  vlt::test::LogCapture log;

  vlt::LoadKerasModel(python.core, WriteModel("model.h5", vlt::test::kConvNetLayers));
  EXPECT_GT(RunFramesUntilStatus("ERROR: Failed to load Keras model (environment error)"), 0)
      << python.StatusText();
  EXPECT_TRUE(log.Contains("\"pip\"  \"install\""));
  EXPECT_TRUE(log.Contains("[!] Could not install tensorflow==2.15.1 (see the log)"));
}

}  // namespace
