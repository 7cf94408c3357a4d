// The whole Keras road with the stand-in TensorFlow installed in the
// environment: the worker's package check, the embedded scripts on the main
// thread, the model form in the universe and runs on input files.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "form/FormFields.h"
#include "model/KerasHelper.h"
#include "model/KerasTestSupport.h"
#include "python/PythonEmbed.h"
#include "transform/Timeline.h"

namespace {

using vlt::FirstWord;

// Loading and running do not finish inside the call that starts them, so the tests start the work,
// run frames until its effect shows, and then inspect the forms. The helpers fetch those forms
// anew at each call, because a run may replace the tensors.
class KerasModelTest : public vlt::test::KerasTest {
 protected:
  std::vector<std::shared_ptr<Form>> Models() {
    return python.Universe()->GetAllSharedProperties("model");
  }

  // Loads the model and runs frames until it is in the universe with the
  // results of its first run.
  std::shared_ptr<Form> LoadModel(const std::string& path) {
    // The count is taken before loading starts, so a model from an earlier call cannot end the
    // wait.
    const std::size_t before = Models().size();
    vlt::LoadKerasModel(python.core, path);
    // A negative result means the condition was never met; the status text then goes into the
    // failure message.
    EXPECT_GE(RunFramesUntil([&] { return Models().size() > before; }), 0) << python.StatusText();
    python.Drain();
    // Calling back() on an empty list would be undefined, so null is returned and the callers
    // assert it.
    return Models().empty() ? nullptr : Models().back();
  }

  // Nodes are counted in layer order from 0. The use of at() makes a bad index throw instead of
  // reading past the end.
  static const Form& Node(Form& model, std::size_t index) {
    return *model.GetSharedProperty("graph")->GetSharedProperty("nodes")->subforms.children.at(
        index);
  }

  // The tensor held by the node's output form.
  static std::shared_ptr<Form> OutputTensor(const Form& node) {
    // Only the first output form is searched, and only its direct children. Null means that the
    // layer has no result, which lets a test name the layer in its message.
    const Form& outputs = node.GetPropertyReference("outputs");
    const Form& output = outputs.GetPropertyReference("output");
    for (const auto& child : output.subforms.children) {
      if (child->type == "tensor") return child;
    }
    return nullptr;
  }

  // Looks at the graph's first input only, which must exist. The tensor itself may be absent, so
  // the waiting conditions test the pointer before using it.
  static std::shared_ptr<Form> InputTensor(Form& model) {
    Form& inputs = *model.GetSharedProperty("graph")->GetSharedProperty("inputs");
    return inputs.subforms.children.front()->GetSharedProperty("tensor");
  }
};

// Follows one small network of five layers from the file to its forms: the nodes and edges, the
// attributes of one layer, and then the tensors left by the first run.
TEST_F(KerasModelTest, AModelBecomesAModelFormWithOneNodePerLayerAndItsFirstResults) {
  const std::string path = WriteModel("conv.h5", vlt::test::kConvNetLayers);
  std::shared_ptr<Form> model = LoadModel(path);
  ASSERT_TRUE(model);
  EXPECT_TRUE(model->HasProperty("keras_model_tag"));
  EXPECT_EQ(python.core.keras_manager->GetModelPath(vlt::FirstUuid(*model)), path);

  // One node per layer, in layer order, with the feature-map switch on from
  // the convolution up to the flattening.
  const Form& nodes = model->GetSharedProperty("graph")->GetPropertyReference("nodes");
  // The number of nodes is asserted first because the loop below fetches them by index.
  ASSERT_EQ(nodes.subforms.size(), 5u);
  const std::vector<std::string> names{"conv2d", "re_lu", "max_pooling2d", "flatten", "dense"};
  const std::vector<bool> feature_maps{true, true, true, false, false};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Form& node = Node(*model, i);
    EXPECT_EQ(node.GetSubformWord("name", ""), names[i]);
    // The switch is present for the three layers with a spatial output and absent once the data
    // has been flattened.
    EXPECT_EQ(node.GetPropertyReference("buttons").HasProperty("button"), feature_maps[i])
        << names[i];
    EXPECT_TRUE(node.GetPropertyReference("visualization").HasProperty("channels_last"));
  }
  // The layers form a chain, so five nodes are joined by four edges.
  EXPECT_EQ(model->GetSharedProperty("graph")->GetPropertyReference("edges").subforms.size(), 4u);

  // The convolution's attributes: the listed ones only, in name order.
  std::vector<std::string> attributes;
  for (const auto& attribute :
       Node(*model, 0).GetPropertyReference("attributes").subforms.children) {
    attributes.push_back(attribute->GetSubformWord("name", ""));
  }
  EXPECT_EQ(attributes, (std::vector<std::string>{"activation", "dilation_rate", "filters",
                                                  "kernel_size", "padding", "strides"}));

  // The first run on ones with batch 1: the graph's input and every layer's
  // output form hold a tensor.
  std::shared_ptr<Form> input = InputTensor(*model);
  ASSERT_TRUE(input);
  // The channel axis comes last: batch 1, 6 rows, 6 columns, 1 channel.
  EXPECT_EQ(input->GetPropertyReference("shape").value, (Form::Fused<float>{1, 6, 6, 1}));
  const Form::Fused<float>& ones = input->GetPropertyReference("data").value;
  EXPECT_TRUE(std::all_of(ones.begin(), ones.end(), [](float v) { return v == 1.0f; }));
  // The convolution turns 6 by 6 into 4 by 4 with two channels, the activation keeps that shape,
  // and pooling halves it to 2 by 2. Flattening gives 2 * 2 * 2 = 8 values and the dense layer
  // gives 3.
  const std::vector<Form::Fused<float>> shapes{
      {1, 4, 4, 2}, {1, 4, 4, 2}, {1, 2, 2, 2}, {1, 8}, {1, 3}};
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    std::shared_ptr<Form> output = OutputTensor(Node(*model, i));
    ASSERT_TRUE(output) << names[i];
    EXPECT_EQ(output->GetPropertyReference("shape").value, shapes[i]) << names[i];
  }
  // The returned shared pointer goes away at the end of this statement. The reference stays valid
  // because the model still holds the tensor and no further run takes place.
  const Form::Fused<float>& scores =
      OutputTensor(Node(*model, 4))->GetPropertyReference("data").value;
  // The three scores must add up to one; the tolerance allows for float rounding.
  EXPECT_NEAR(std::accumulate(scores.begin(), scores.end(), 0.0), 1.0, 1e-5);
  EXPECT_EQ(Events(), std::vector<std::string>{"Load Keras Model"});
}

// Paths are stored under the model's identifier and not the other way round, so two models can
// share a file without one displacing the other.
TEST_F(KerasModelTest, LoadingAFileTwiceGivesTwoModelsEachMappedToIt) {
  const std::string path = WriteModel("twice.h5", vlt::test::kConvNetLayers);
  std::shared_ptr<Form> first = LoadModel(path);
  std::shared_ptr<Form> second = LoadModel(path);
  ASSERT_TRUE(first && second);
  EXPECT_NE(vlt::FirstUuid(*first), vlt::FirstUuid(*second));
  EXPECT_EQ(python.core.keras_manager->GetModelPath(vlt::FirstUuid(*first)), path);
  EXPECT_EQ(python.core.keras_manager->GetModelPath(vlt::FirstUuid(*second)), path);
}

// The comparison of the extension is case-sensitive. The file has valid content, so only its name
// can be the reason for refusal.
TEST_F(KerasModelTest, OnlyTheExactExtensionH5IsTaken) {
  vlt::LoadKerasModel(python.core, WriteModel("model.H5", vlt::test::kConvNetLayers));
  python.Drain(1);
  EXPECT_EQ(python.StatusText(), "ERROR: bad file type. Try loading a Keras .h5 file.");
  EXPECT_EQ(Events(), std::vector<std::string>{"Error"});
  vlt::LoadKerasModel(python.core, "");
  python.Drain();
  // The list still holds the single event from the first call: an empty path is dropped without
  // adding another error.
  EXPECT_EQ(Events(), std::vector<std::string>{"Error"});
}

// The file can be opened but describes no network. The user gets a message of its own for this,
// and no model may be left in the universe.
TEST_F(KerasModelTest, AWeightsOnlyFileIsNamedAsSuch) {
  const std::string path = (folder / "weights.h5").string();
  vlt::test::WriteFile(path, R"({"weights_only": true})");
  vlt::LoadKerasModel(python.core, path);
  EXPECT_GE(RunFramesUntilStatus("ERROR: No model found. This might be a weights-only file."), 0)
      << python.StatusText();
  EXPECT_TRUE(Models().empty());
}

TEST_F(KerasModelTest, AnInputFileChosenInTheDialogReplacesTheResults) {
  std::shared_ptr<Form> model = LoadModel(WriteModel("run.h5", vlt::test::kConvNetLayers));
  ASSERT_TRUE(model);
  // A copy, not a reference, because the next run replaces these results.
  const std::vector<float> before(
      OutputTensor(Node(*model, 4))->GetPropertyReference("data").value);
  const std::string input = (folder / "input.npy").string();
  vlt::test::RunPython(
      "import numpy, sys\n"
      "numpy.save(sys.argv[1], numpy.arange(72, dtype='float32').reshape(2, 6, 6, 1) / 72)\n",
      {input});
  // The answer is set up beforehand because LoadKerasInputs takes its path from the file dialog.
  ChooseInFileDialog(input);

  vlt::LoadKerasInputs(python.core, model);
  EXPECT_GE(RunFramesUntil([&] {
              // The tensor is fetched again in every frame. The first run had batch 1, so a batch
              // of 2 can only come from the chosen file.
              std::shared_ptr<Form> tensor = InputTensor(*model);
              return tensor && tensor->GetPropertyReference("shape").value[0] == 2.0f;
            }),
            0);
  std::shared_ptr<Form> tensor = InputTensor(*model);
  // The last of 2 * 6 * 6 * 1 = 72 values, which shows that the data arrived whole and in order.
  EXPECT_FLOAT_EQ(tensor->GetPropertyReference("data").value[71], 71.0f / 72.0f);
  const Form::Fused<float>& after =
      OutputTensor(Node(*model, 4))->GetPropertyReference("data").value;
  // Two samples with three scores each.
  EXPECT_EQ(after.size(), 6u);
  // Only the first sample's three scores are compared, so that both vectors have the same length
  // and a difference must lie in the values.
  EXPECT_NE(std::vector<float>(after.begin(), after.begin() + 3), before);
  // The order matters as well: the binding is recorded after the click that started it.
  EXPECT_EQ(Events(), (std::vector<std::string>{"Load Keras Model",
                                                "Clicked Load and Run Input Button (Keras)",
                                                "Loaded and Bound Keras Inputs"}));
}

// Runs the same model on one file after another. Each case differs from the state before it in
// batch size and last value, so an old result cannot satisfy the wait.
TEST_F(KerasModelTest, TheDialogsOtherKindsOfInputFileRunTheModelToo) {
  std::shared_ptr<Form> model = LoadModel(WriteModel("kinds.h5", vlt::test::kConvNetLayers));
  ASSERT_TRUE(model);
  // A tensor record of two samples, and a grey picture of one, as a user would pick them.
  struct Case {
    const char* file;
    float batch;
    std::size_t last;
    float last_value;
  };
  // The record holds 72 values in two samples and ends at 71/72. The picture holds 36 pixels in
  // one sample and ends at 35, which shows that pixel values are passed on without scaling to 0 …
  // 1.
  const std::vector<Case> cases{{"input.pb", 2.0f, 71, 71.0f / 72.0f},
                                {"input.png", 1.0f, 35, 35.0f}};
  vlt::test::RunPython(
      "import numpy, sys\n"
      "from onnx import numpy_helper\n"
      "from PIL import Image\n"
      "record = numpy_helper.from_array(\n"
      "    numpy.arange(72, dtype='float32').reshape(2, 6, 6, 1) / 72, 'x')\n"
      "open(sys.argv[1], 'wb').write(record.SerializeToString())\n"
      "Image.fromarray(numpy.arange(36, dtype='uint8').reshape(6, 6), 'L').save(sys.argv[2])\n",
      {(folder / "input.pb").string(), (folder / "input.png").string()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ChooseInFileDialog((folder / c.file).string());
    vlt::LoadKerasInputs(python.core, model);
    // The order of the conditions matters: the size is confirmed before the last element is read.
    // Equality can be exact because both sides are the same single-precision division, or a whole
    // number.
    EXPECT_GE(RunFramesUntil([&] {
                std::shared_ptr<Form> tensor = InputTensor(*model);
                return tensor && tensor->GetPropertyReference("shape").value[0] == c.batch &&
                       tensor->GetPropertyReference("data").value.size() == c.last + 1 &&
                       tensor->GetPropertyReference("data").value[c.last] == c.last_value;
              }),
              0)
        << python.StatusText();
    // Three scores for each sample, so the output follows the batch size of the chosen file.
    EXPECT_EQ(OutputTensor(Node(*model, 4))->GetPropertyReference("shape").value,
              (Form::Fused<float>{c.batch, 3}));
  }
}

// The extension is accepted but the content does not parse. The failure belongs to the input file,
// so the message differs from those for a failed run.
TEST_F(KerasModelTest, AnInputFileThatCannotBeReadIsReported) {
  std::shared_ptr<Form> model = LoadModel(WriteModel("broken.h5", vlt::test::kConvNetLayers));
  ASSERT_TRUE(model);
  const std::string input = (folder / "broken.pb").string();
  vlt::test::WriteFile(input, "not a tensor record");
  ChooseInFileDialog(input);
  vlt::LoadKerasInputs(python.core, model);
  EXPECT_GE(RunFramesUntilStatus("ERROR: Failed to load input file!"), 0) << python.StatusText();
}

// The file itself is readable, but its 5 values cannot fill the 6 * 6 * 1 = 36 places of a sample.
// The error therefore arises later than for a broken file and comes from Python.
TEST_F(KerasModelTest, AnInputTheModelCannotTakeIsReportedAndNotCountedAsBound) {
  std::shared_ptr<Form> model = LoadModel(WriteModel("shape.h5", vlt::test::kConvNetLayers));
  ASSERT_TRUE(model);
  const std::string input = (folder / "wrong.npy").string();
  vlt::test::RunPython(
      "import numpy, sys\nnumpy.save(sys.argv[1], numpy.ones((1, 5), dtype='float32'))\n", {input});
  ChooseInFileDialog(input);
  vlt::LoadKerasInputs(python.core, model);
  // Searching backwards from position 0 and comparing with 0 tests for a prefix, so the rest of
  // the message, which depends on the shapes, is left open.
  EXPECT_GE(RunFramesUntil(
                [&] { return python.StatusText().rfind("ValueError: cannot reshape", 0) == 0; }),
            0)
      << python.StatusText();
  const std::vector<std::string> events = Events();
  // The count is of this one event because the list also holds the events from loading the model.
  EXPECT_EQ(std::count(events.begin(), events.end(), "Loaded and Bound Keras Inputs"), 0);
}

// Separates two refusals: a form that is not a Keras model is ignored silently, while a real one
// whose path is no longer known produces an error the user can see.
TEST_F(KerasModelTest, InputsNeedAKerasModelWithAKnownFile) {
  // Not a Keras model: nothing is asked and nothing shown.
  ChooseInFileDialog("/nowhere.npy");
  // This form has the right type but lacks the keras_model_tag child. A dialog answer is ready, so
  // silence here is not due to a missing file choice.
  vlt::LoadKerasInputs(python.core, std::make_shared<Form>("model"));
  vlt::LoadKerasInputs(python.core, nullptr);
  python.Drain();
  EXPECT_FALSE(python.StatusShown());
  EXPECT_TRUE(Events().empty());

  // A Keras model whose file was forgotten (the resources were reset).
  std::shared_ptr<Form> model = LoadModel(WriteModel("forgotten.h5", vlt::test::kConvNetLayers));
  ASSERT_TRUE(model);
  // Clears the stored paths while the model form stays in the universe with its tag, so the call
  // gets past the first check and fails at the path.
  python.core.keras_manager->Clear();
  vlt::LoadKerasInputs(python.core, model);
  python.Drain(1);
  EXPECT_EQ(python.StatusText(), "ERROR: Failed to run inference!");
}

TEST_F(KerasModelTest, TheEnvironmentListsTheStandIn) {
  EXPECT_TRUE(PythonEmbed::IsVenvPackageInstalled("tensorflow"));
  // A name that is only the beginning of an installed package's name must not count as installed.
  EXPECT_FALSE(PythonEmbed::IsVenvPackageInstalled("tensorflo"));
}

}  // namespace
