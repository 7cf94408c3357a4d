// User tensors: input files read by their extension, the user input node's
// outputs and buttons, binding to the model's inputs, the node's edges, and
// the road of the node's load button from a picture to a run.
#include <gtest/gtest.h>

#include <filesystem>

#include "ModelTestSupport.h"
#include "model/ComputeGraph.h"
#include "model/ONNXHelper.h"
#include "model/ONNXInput.h"
#include "support/Process.h"

namespace {

namespace fs = std::filesystem;
using vlt::test::ChildWord;
using vlt::test::ModelCore;
using vlt::test::PositionOf;

// Input files written by NumPy, ONNX and Pillow into a fresh folder.
struct InputFiles {
  // The folder exists before this body runs, because dir is initialised by its member initialiser
  // even though it is declared last. A single Python script then writes every file there, taking
  // the folder path as sys.argv[1].
  InputFiles() {
    // The values are chosen so that a wrong reading shows. The picture has 100 rows and 150
    // columns: red is 200 everywhere, green equals the column number, and blue is 40 in the top 50
    // rows and 0 below. photo.NPY holds PNG bytes under an array's extension, and scalar.pb comes
    // from an array with no axes.
    vlt::test::RunPython(
        "import sys, numpy as np, onnx\n"
        "from onnx import numpy_helper\n"
        "from PIL import Image\n"
        "d = sys.argv[1]\n"
        "np.save(d + '/row.npy', np.array([[1, -2, 3]], np.float32))\n"
        "np.save(d + '/flat.npy', np.array([4, 5, 6], np.float32))\n"
        "np.savez(d + '/pair.npz', a=np.array([[1, 2, 3]], np.float32), b=np.array([[10, 20, 30]], "
        "np.float32))\n"
        "t = numpy_helper.from_array(np.array([[7, 8, 9]], np.float32), 'pb_input')\n"
        "open(d + '/input.pb', 'wb').write(t.SerializeToString())\n"
        "t = numpy_helper.from_array(np.array(2.5, np.float32), 'scalar')\n"
        "open(d + '/scalar.pb', 'wb').write(t.SerializeToString())\n"
        "for name, array in [('bool', np.array([True, False])), ('string', np.array([b'a'], "
        "dtype=object)),\n"
        "                    ('complex', np.array([1 + 2j], np.complex64))]:\n"
        "    t = numpy_helper.from_array(array, name)\n"
        "    open(d + '/' + name + '.pb', 'wb').write(t.SerializeToString())\n"
        "rgb = np.zeros((100, 150, 3), np.uint8)\n"
        "rgb[..., 0] = 200; rgb[..., 1] = np.arange(150, dtype=np.uint8)[None, :]; rgb[:50, :, 2] "
        "= 40\n"
        "Image.fromarray(rgb).save(d + '/picture.png')\n"
        "Image.fromarray(rgb[:4, :2]).save(d + '/photo.NPY', format='PNG')\n"
        "open(d + '/broken.npy', 'wb').write(b'not an array')\n",
        {dir.string()});
  }
  ~InputFiles() { fs::remove_all(dir); }
  // Joins the name to the folder without checking that the file exists, so tests can also ask for
  // the path of a missing file.
  std::string operator()(const std::string& name) const { return (dir / name).string(); }
  fs::path dir = vlt::test::MakeTempDir("veltra-inputs");
};

// GoogleTest builds a new fixture for each test, so every test starts with its own model core and
// freshly written input files, and bindings made in one test cannot reach the next. The helpers
// look forms up again at each call and therefore show the state after the latest binding.
class InputBindingTest : public vlt::test::QuietTest {
 protected:
  static std::shared_ptr<Form> UserNode(const ONNXContainer& model) {
    return model.model_form->GetSubformWithWord("node", "UserInput");
  }
  // Returns the tensor that the input holds at this moment. Tests keep an earlier result and
  // compare pointers to see whether a binding replaced it. The index is not checked, so it must be
  // below the number of external inputs.
  static std::shared_ptr<Form> InputTensor(const ONNXContainer& model, std::size_t index) {
    return ONNXHelper::GetExternalInputs(model.model_form)[index]->GetSharedFormByType("tensor",
                                                                                       false);
  }
  // The output buttons of the user input node (the load button not counted).
  static std::vector<std::shared_ptr<Form>> OutputButtons(const std::shared_ptr<Form>& node) {
    // Selecting by tag leaves out the load button, which sits in the same "buttons" form. With
    // three outputs that form has four children and this returns three.
    return node->GetSharedProperty("buttons")->GetAllSharedPropertiesByTag(
        ONNXInput::kOutputButtonTag);
  }

  ModelCore model_core;
  InputFiles files;
};

// Checks what each extension produces and separates the two kinds of failure: a path that is empty
// or names no file gives null, while something that exists but cannot be used as input throws.
TEST_F(InputBindingTest, InputFilesAreReadByTheirExtension) {
  std::shared_ptr<Form> row = ONNXInput::LoadFileInputs(files("row.npy"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->type, "tensors");
  EXPECT_EQ(row->word[0], "model_inputs");
  // Even a file with a single array comes back wrapped in a "tensors" form, so callers handle one
  // array and an archive in the same way.
  ASSERT_EQ(row->subforms.size(), 1u);
  EXPECT_EQ(row->GetProperty("tensor").GetProperty("data").value, (std::vector<float>{1, -2, 3}));

  std::shared_ptr<Form> pair = ONNXInput::LoadFileInputs(files("pair.npz"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->GetAllSharedProperties("tensor").size(), 2u);

  std::shared_ptr<Form> record = ONNXInput::LoadFileInputs(files("input.pb"));
  ASSERT_TRUE(record);
  // This reference points into the form owned by record, so record has to outlive it.
  const Form& pb = record->GetPropertyReference("tensor");
  EXPECT_EQ(pb.GetProperty("data").value, (std::vector<float>{7, 8, 9}));
  EXPECT_EQ(pb.GetProperty("shape").value, (std::vector<float>{1, 3}));
  EXPECT_EQ(ChildWord(pb, "type"), "FLOAT");

  // Any other extension is an image: channel planes of 8-bit values, top row first.
  std::shared_ptr<Form> picture = ONNXInput::LoadFileInputs(files("picture.png"));
  ASSERT_TRUE(picture);
  const Form& pixels = picture->GetPropertyReference("tensor");
  EXPECT_EQ(ChildWord(pixels, "type"), "UINT8");
  // The order is batch, channels, rows, columns. The file itself stores colours pixel by pixel, so
  // the reader has to regroup them into planes.
  EXPECT_EQ(pixels.GetProperty("shape").value, (std::vector<float>{1, 3, 100, 150}));
  const std::vector<float>& data = pixels.GetPropertyReference("data").value;
  // Each plane has 100 * 150 = 15000 values, so green starts at index 15000 and blue at 30000. The
  // size is asserted because the lines below index into the data directly.
  ASSERT_EQ(data.size(), 3u * 100 * 150);
  EXPECT_EQ(data[0], 200.0f);        // red plane
  EXPECT_EQ(data[15000 + 7], 7.0f);  // green: the column
  EXPECT_EQ(data[30000], 40.0f);     // blue: the top half
  // Row 99, column 0 of the blue plane, at index 30000 + 14850 = 44850. It lies in the lower half,
  // where blue is 0, so a picture read bottom row first would fail here and at the top-half check.
  EXPECT_EQ(data[30000 + 99 * 150], 0.0f);

  // Extensions are compared exactly: ".NPY" goes to the image reader.
  std::shared_ptr<Form> shouted = ONNXInput::LoadFileInputs(files("photo.NPY"));
  ASSERT_TRUE(shouted);
  // The file was cut from the picture as 4 rows by 2 columns, which gives 4 and 2 as the last two
  // axes.
  EXPECT_EQ(shouted->GetProperty("tensor").GetProperty("shape").value,
            (std::vector<float>{1, 3, 4, 2}));
  // The right extension does not help when the content is not an array: the error is thrown, not
  // turned into null. A folder path is refused in the same way.
  EXPECT_THROW(ONNXInput::LoadFileInputs(files("broken.npy")), std::runtime_error);
  EXPECT_THROW(ONNXInput::LoadFileInputs(files.dir.string()), std::runtime_error);
  EXPECT_EQ(ONNXInput::LoadFileInputs(""), nullptr);
  EXPECT_EQ(ONNXInput::LoadFileInputs(files("missing.npy")), nullptr);

  // Booleans, strings and complex numbers are no model input from a file.
  for (const char* refused : {"bool.pb", "string.pb", "complex.pb"}) {
    EXPECT_THROW(ONNXInput::LoadFileInputs(files(refused)), std::runtime_error) << refused;
  }
}

// Follows a tensor without axes from the file through the node to a run, since an empty shape must
// mean one element here and not a missing tensor.
TEST_F(InputBindingTest, AScalarFileFeedsAScalarInput) {
  std::shared_ptr<ONNXContainer> model = model_core.Load("scalar_input.onnx");
  std::shared_ptr<Form> node = UserNode(*model);
  std::shared_ptr<Form> loaded = ONNXInput::LoadFileInputs(files("scalar.pb"));
  ASSERT_TRUE(loaded);
  const Form& scalar = loaded->GetPropertyReference("tensor");
  EXPECT_TRUE(scalar.GetProperty("shape").value.empty()) << "a scalar has no axes";
  EXPECT_EQ(scalar.GetProperty("data").value, (std::vector<float>{2.5f}));

  // What the node's load button does with the chosen file.
  ASSERT_TRUE(ONNXInput::SetOutputsForm(node->GetSharedProperty("outputs"), loaded));
  // The outputs are filled before this call because the node gets one button per output. Binding
  // to the model comes last, after the form's pointers have been set up again.
  ONNXInput::AddButtons2(node, false);
  model->model_form->InitializeVpointers(false);
  ONNXInput::RefreshONNXInputs(model->model_form, true);
  // The empty shape must survive the binding. An input with shape {1} would hold the same single
  // value but would no longer be a scalar.
  EXPECT_TRUE(InputTensor(*model, 0)->GetProperty("shape").value.empty());
  ComputeGraph("error").ExecuteComputeGraph(model);
  // The run turns 2.5 into 7.5, which shows that it used the value from the file.
  EXPECT_EQ(ONNXHelper::GetNodeOutputByName(model->model_form, "Y")
                ->GetProperty("tensor")
                .GetProperty("data")
                .value,
            (std::vector<float>{7.5f}));
}

// Setting outputs and adding buttons must replace what an earlier call left behind. Otherwise
// choosing a file again would pile up outputs and buttons on the node.
TEST_F(InputBindingTest, TheUserInputNodeKeepsOneButtonPerOutputHoweverOftenItIsBound) {
  std::shared_ptr<ONNXContainer> model = model_core.Load("relu_chain.onnx");
  std::shared_ptr<Form> node = UserNode(*model);
  ASSERT_TRUE(node);
  // The build gave the node its load button only.
  std::shared_ptr<Form> buttons = node->GetSharedProperty("buttons");
  ASSERT_EQ(buttons->subforms.size(), 1u);
  EXPECT_EQ(PositionOf(*buttons->subforms.children[0]), glm::vec3(0.23f, 0.0f, 0.001f));

  // The same file is loaded three times, so the three tensors have equal values but are separate
  // forms, and the pointer comparison below can tell them apart.
  auto three = std::make_shared<Form>("tensors");
  for (int i = 0; i < 3; ++i)
    three->AddForm(*ONNXInput::LoadFileInputs(files("flat.npy"))->GetSharedProperty("tensor"));
  std::shared_ptr<Form> outputs = node->GetSharedProperty("outputs");
  // Four rounds with three tensors each: if anything were appended instead of replaced, there
  // would be 12 outputs rather than 3.
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(ONNXInput::SetOutputsForm(outputs, three));
    ONNXInput::AddButtons2(node, false);
  }
  const std::vector<std::shared_ptr<Form>> output_forms = outputs->GetAllSharedProperties("output");
  ASSERT_EQ(output_forms.size(), 3u);
  EXPECT_EQ(output_forms[2]->word[0], "2");
  // Pointer equality: the output shares the tensor form it was given and does not hold a copy.
  EXPECT_EQ(output_forms[2]->GetSharedProperty("tensor"), three->subforms.children[2]);

  const std::vector<std::shared_ptr<Form>> output_buttons = OutputButtons(node);
  ASSERT_EQ(output_buttons.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The buttons are stacked 0.17 apart, at y = 0, 0.17 and 0.34. The comparison is exact, so the
    // product is computed in double and only then narrowed to float.
    EXPECT_EQ(PositionOf(*output_buttons[i]),
              glm::vec3(0.49877f, static_cast<float>(0.17 * i), 0.001f));
    EXPECT_EQ(ChildWord(*output_buttons[i], "text"), std::to_string(i));
    // The button carries its output's tensor, whose first word is the output's index.
    EXPECT_EQ(output_buttons[i]->GetSharedFormByType("tensor", false)->word[0], std::to_string(i));
  }
  // The load button from the build plus three output buttons: the rebuilding must not remove or
  // repeat the load button.
  EXPECT_EQ(buttons->subforms.size(), 4u);
  // A null on either side is reported by the return value and not by an exception.
  EXPECT_FALSE(ONNXInput::SetOutputsForm(nullptr, three));
  EXPECT_FALSE(ONNXInput::SetOutputsForm(outputs, nullptr));
}

// Tensors are matched to inputs by their order, so the counts must agree first. The test goes
// through a refused binding, an empty one, and a correct one made twice.
TEST_F(InputBindingTest, TensorsBindToTheInputsByPosition) {
  std::shared_ptr<ONNXContainer> model = model_core.Load("two_inputs.onnx");
  std::shared_ptr<Form> node = UserNode(*model);
  std::shared_ptr<Form> outputs = node->GetSharedProperty("outputs");
  std::vector<std::shared_ptr<Form>> inputs = ONNXHelper::GetExternalInputs(model->model_form);
  // Kept so that the pointer can be compared after the refused call.
  std::shared_ptr<Form> mock = InputTensor(*model, 0);

  // One tensor for two inputs: refused before anything is bound.
  ONNXInput::SetOutputsForm(outputs, ONNXInput::LoadFileInputs(files("row.npy")));
  // The message is part of what is checked, so the exception is caught by hand. ADD_FAILURE is
  // reached only if nothing was thrown, and an exception of another type escapes the handler and
  // fails the test.
  try {
    ONNXInput::RefreshONNXInputs(inputs, outputs);
    ADD_FAILURE();
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()),
              "Number of inputs to the model: 1\n Does not match the number of inputs expected by "
              "the model: 2. "
              "The model will not run an inference pass unless an input is provided.\n");
  }
  // The same pointer as before, so the first input was not bound to the one available tensor
  // before the counts were compared.
  EXPECT_EQ(InputTensor(*model, 0), mock);
  // Here the counts agree at zero, yet the call must still throw, and with a different message.
  std::vector<std::shared_ptr<Form>> none;
  try {
    ONNXInput::RefreshONNXInputs(none, std::make_shared<Form>("tensors"));
    ADD_FAILURE();
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "Could not load tensors for the ONNX model\n");
  }

  // The two arrays of an archive, in order; each one form under the node and the input.
  ONNXInput::SetOutputsForm(outputs, ONNXInput::LoadFileInputs(files("pair.npz")));
  // This overload finds the inputs and the outputs from the model form itself. The second round
  // binds tensors that are already bound, which must change nothing.
  for (int round = 0; round < 2; ++round) ONNXInput::RefreshONNXInputs(model->model_form, true);
  for (std::size_t i = 0; i < 2; ++i) {
    std::shared_ptr<Form> bound = InputTensor(*model, i);
    // The node's output and the model's input share one tensor form, so there is no second copy to
    // keep in step.
    EXPECT_EQ(bound, outputs->GetAllSharedProperties("output")[i]->GetSharedProperty("tensor"));
    // The bound tensor has taken the name of its input, "A" or "B", in place of the array name
    // from the archive.
    EXPECT_EQ(bound->word[0], i == 0 ? "A" : "B");
    EXPECT_EQ(ChildWord(*bound, "type"), "FLOAT");
  }
  ComputeGraph("error").ExecuteComputeGraph(model);
  // Element by element 1 + 10, 2 + 20 and 3 + 30, so both arrays took part in the run.
  EXPECT_EQ(ONNXHelper::GetNodeOutputByName(model->model_form, "Y")
                ->GetProperty("tensor")
                .GetProperty("data")
                .value,
            (std::vector<float>{11, 22, 33}));

  // Bound twice, the node still shows one label and one edge per input.
  const Form& vertex = node->GetPropertyReference("quad_compact")
                           .GetPropertyReference("quad_anchor_output")
                           .GetPropertyReference("vertex");
  std::vector<std::string> labels;
  for (const Form* label : vertex.GetPropertyReference("labels").GetAllPropertyPtrs("label"))
    labels.push_back(label->word[0]);
  // Each label is the input's name followed by "Input". A second binding that only appended would
  // list the names twice.
  EXPECT_EQ(labels, (std::vector<std::string>{"AInput", "BInput"}));
  EXPECT_EQ(vertex.GetAllPropertyPtrs("spline").size(), 2u);
}

// With false as the second argument and no file chosen, the call must neither throw over absent
// tensors nor exchange the input's tensor.
TEST_F(InputBindingTest, AModelWithoutUserTensorsKeepsItsMockInputs) {
  std::shared_ptr<ONNXContainer> model = model_core.Load("relu_chain.onnx");
  std::shared_ptr<Form> mock = InputTensor(*model, 0);
  EXPECT_NO_THROW(ONNXInput::RefreshONNXInputs(model->model_form, false));
  EXPECT_EQ(InputTensor(*model, 0), mock);
}

// The picture matches the model neither in size nor in element type, so the binding has to resize
// and convert it. The result is judged by the mean of each colour plane, which resizing should
// barely change.
TEST_F(InputBindingTest, APictureIsFittedToAnImageModelAndRuns) {
  std::shared_ptr<ONNXContainer> model = model_core.Load("image_input.onnx");
  std::shared_ptr<Form> node = UserNode(*model);
  // What the node's load button does with the chosen file.
  std::shared_ptr<Form> loaded = ONNXInput::LoadFileInputs(files("picture.png"));
  ASSERT_TRUE(ONNXInput::SetOutputsForm(node->GetSharedProperty("outputs"), loaded));
  ONNXInput::AddButtons2(node, false);
  model->model_form->InitializeVpointers(false);
  ONNXInput::RefreshONNXInputs(model->model_form, true);

  std::shared_ptr<Form> bound = InputTensor(*model, 0);
  // The 100 by 150 picture is brought to the 224 by 224 the input asks for, while the batch and
  // channel axes stay as they were.
  EXPECT_EQ(bound->GetProperty("shape").value, (std::vector<float>{1, 3, 224, 224}));
  EXPECT_EQ(ChildWord(*bound, "type"),
            "FLOAT");  // the input's type: 8-bit pixels feed a float input
  ComputeGraph("error").ExecuteComputeGraph(model);
  const std::vector<float> mean = ONNXHelper::GetNodeOutputByName(model->model_form, "mean")
                                      ->GetProperty("tensor")
                                      .GetProperty("data")
                                      .value;
  // One mean per colour channel; the size is asserted before the values are indexed.
  ASSERT_EQ(mean.size(), 3u);
  EXPECT_NEAR(mean[0], 200.0f, 0.01f);  // a constant plane stays constant
  EXPECT_NEAR(mean[1], 74.5f, 0.5f);    // the mean of 0 … 149
  // 50 of 100 rows at 40 give 40 * 0.5 = 20. The tolerance is wider than for red because resizing
  // may blend values at the border between the halves.
  EXPECT_NEAR(mean[2], 20.0f, 0.5f);    // half the rows at 40
}

}  // namespace
