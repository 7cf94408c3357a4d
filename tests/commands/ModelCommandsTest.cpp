// Real ONNX models through the command layer: the background loader's model
// branch, then "load_and_run_user_input" with a NumPy file the dialog answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/CommandTestSupport.h"
#include "formfile/CoreFiles.h"
#include "model/ONNXHelper.h"
#include "model/OnnxModelService.h"
#include "support/ModelFixtures.h"
#include "support/TestSupport.h"

namespace vlt::test {
namespace {

// Runs real models through the loader and the input node's button. A test loads a model first,
// then sets the dialog's answer and sends the command through LoadAndRun, and reads the result
// back out of the model's own form tree.
class ModelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
    // The real ONNX service has to be installed before a model is loaded, since the loading and
    // the runs in these tests go through it.
    fixture.core.model_service.Install(std::make_shared<vlt::OnnxModelService>());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The file loaded as "load_form_from_file" loads it: on a worker thread, the
  // model attached and run by the main thread's drain.
  std::shared_ptr<Form> LoadModel(const std::string& path) {
    std::thread worker([&] { PluginManager(fixture.core).LoadFileWorker(path); });
    // Joining before the drain makes the order fixed: what the worker hands over is complete when
    // the main thread starts to process it.
    worker.join();
    fixture.Drain(3);
    return fixture.core.universe_content->GetSharedProperty("model");
  }

  // A NumPy file written by NumPy itself.
  std::string Npy(const std::string& name, const std::string& array) {
    const std::string path = (dir_ / name).string();
    // The array is pasted in as a Python expression, while the path travels as an argument and
    // needs no quoting.
    RunPython("import numpy as np, sys\nnp.save(sys.argv[1], " + array + ")\n", {path});
    return path;
  }

  // The command as the input node's load-and-play button sends it.
  void LoadAndRun(const std::shared_ptr<Form>& model, const std::string& answer) {
    // The answer must be set before the command goes out, because the dialog is answered during
    // the call. An empty answer stands for a cancel.
    fixture.answer = answer;
    Form command("plugin_call", "load_and_run_user_input");
    Form wrapper("insite_wrapper");
    wrapper.AddForm(model->GetSubformWithWord("node", "UserInput"));
    wrapper.AddForm(model);
    command.AddFormMove(std::move(wrapper));
    fixture.CallForm(std::move(command));
    fixture.Drain(2);
  }

  // Follows output, tensor and data in turn and gives an empty vector when a link is missing, so a
  // model that never ran fails a comparison instead of crashing the test.
  static std::vector<float> Output(const std::shared_ptr<Form>& model, const std::string& name) {
    std::shared_ptr<Form> output = ONNXHelper::GetNodeOutputByName(model, name);
    std::shared_ptr<Form> tensor = output ? output->GetSharedFormByType("tensor") : nullptr;
    std::shared_ptr<Form> data = tensor ? tensor->GetSharedProperty("data") : nullptr;
    return data ? data->value : std::vector<float>{};
  }

  // Reading stops at the first text that is not a number, so the Python output has to be plain
  // numbers separated by spaces.
  static std::vector<float> Numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<float> values;
    for (float v; in >> v;) values.push_back(v);
    return values;
  }

  CaptureOutput quiet_out_{std::cout};
  CaptureOutput quiet_err_{std::cerr};
  CommandCore fixture;
  std::filesystem::path dir_ = MakeTempDir("veltra-model-commands");
};

TEST_F(ModelCommands, AnOnnxFileLoadsRunsRegistersAndRunsAgainOnTheUsersNumpyFile) {
  std::shared_ptr<Form> model = LoadModel(ModelFixture("chain.onnx").string());
  ASSERT_TRUE(model);
  // Loaded models are registered under the first uuid of their form, which is how a later command
  // finds the one to run.
  ASSERT_EQ(fixture.core.models.count(FirstUuid(*model)), 1u);
  EXPECT_EQ(FirstWord(fixture.Status().GetPropertyReference("skip_form")), "true");
  // The load ran the model once, on its mock input 0, 1, 0.
  EXPECT_EQ(Output(model, "sum"), (std::vector<float>{0.5f, 0.0f, 2.0f}));

  LoadAndRun(model, Npy("x.npy", "np.array([[1, 2, 3]], np.float32)"));
  EXPECT_EQ(fixture.recorded.dialogs.back(), "open np pb,png,npy,jpg,npz,jpeg,tga,bmp,hdr,pic");
  // NumPy works out the same formula independently. The inputs become 1.5, 1, 5 after the addition
  // and 3, 3, -2.5 after the product, and then pass through the sigmoid. Printing with repr keeps
  // enough digits to read the values back.
  const std::vector<float> expected =
      Numbers(RunPython("import numpy as np\n"
                        "x = np.array([[1, 2, 3]], np.float32)\n"
                        "y = 1 / (1 + np.exp(-((x + np.array([0.5, -1, 2], np.float32)) *"
                        " np.array([2, 3, -0.5], np.float32))))\n"
                        "print(' '.join(repr(float(v)) for v in y.ravel()))\n"));
  const std::vector<float> y = Output(model, "Y");
  ASSERT_EQ(y.size(), expected.size());
  // The sigmoid may differ in its last digits between the two libraries, so it gets a tolerance.
  // The sums below are exact in binary and are compared exactly.
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], expected[i], 1e-6f) << i;
  EXPECT_EQ(Output(model, "sum"), (std::vector<float>{1.5f, 1.0f, 5.0f}));
  EXPECT_EQ(FirstWord(fixture.Status().GetPropertyReference("skip_form")), "true");
}

TEST_F(ModelCommands, AModelWhoseFirstRunFailsStaysRunnableOnTheUsersData) {
  // A free-sized input reshaped to [2, 3]: the mock input of one element cannot run.
  const std::string path = (dir_ / "reshape.onnx").string();
  RunPython(
      "import numpy as np, onnx, sys\n"
      "from onnx import TensorProto, helper, numpy_helper\n"
      "x = helper.make_tensor_value_info('X', TensorProto.FLOAT, ['n'])\n"
      "y = helper.make_tensor_value_info('Y', TensorProto.FLOAT, [2, 3])\n"
      "shape = numpy_helper.from_array(np.array([2, 3], np.int64), 'shape')\n"
      "node = helper.make_node('Reshape', ['X', 'shape'], ['Y'], name='reshape')\n"
      "graph = helper.make_graph([node], 'reshape', [x], [y], [shape])\n"
      "model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 17)])\n"
      "model.ir_version = 8\n"
      "onnx.save(model, sys.argv[1])\n",
      {path});
  std::shared_ptr<Form> model = LoadModel(path);
  ASSERT_TRUE(model);
  // The failed first run is reported, yet the model must stay in the registry, or the user's data
  // could not be run on it afterwards.
  EXPECT_NE(fixture.StatusText().find("ERROR"), std::string::npos) << fixture.StatusText();
  ASSERT_EQ(fixture.core.models.count(FirstUuid(*model)), 1u);

  // Six elements fill the 2 by 3 shape, and a reshape keeps their order, so the flat output equals
  // the input.
  LoadAndRun(model, Npy("six.npy", "np.arange(6, dtype=np.float32)"));
  EXPECT_EQ(Output(model, "Y"), (std::vector<float>{0, 1, 2, 3, 4, 5}));
}

TEST_F(ModelCommands, LoadAndRunReportsWhatIsMissingAndRunsNothingOnACancel) {
  std::shared_ptr<Form> model = LoadModel(ModelFixture("chain.onnx").string());
  ASSERT_TRUE(model);
  // The output of the run made while loading, kept to show that the cancelled dialog below leaves
  // it untouched.
  const std::vector<float> before = Output(model, "Y");

  // A chosen file that is not there.
  const std::string missing = (dir_ / "gone.npy").string();
  // The file was never written. The message must give the full path that was chosen.
  LoadAndRun(model, missing);
  EXPECT_EQ(fixture.StatusText(),
            "ERROR: Failed to load input: " + missing + ", file does not exist!");

  // A cancelled dialog: said on the console, nothing bound, nothing run.
  CaptureOutput console(std::cerr);
  LoadAndRun(model, "");
  EXPECT_NE(console.Finish().find("INFO:Did not load empty file"), std::string::npos);
  EXPECT_EQ(Output(model, "Y"), before);

  // Without the model the button cannot work.
  Form orphan("plugin_call", "load_and_run_user_input");
  // Sent by hand because LoadAndRun would add the model: this command holds the input node alone.
  orphan.AddFormMove(Form("node", "UserInput"));
  fixture.CallForm(std::move(orphan));
  fixture.Drain(1);
  EXPECT_EQ(fixture.StatusText(), "ERROR: Button error, try reloading the model.");
}

}  // namespace
}  // namespace vlt::test
