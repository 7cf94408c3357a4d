/*
 * Exercises TensorHelper on forms and runtime values: reading shapes, converting a tensor form to
 * an ONNX Runtime value and back, following links to a tensor, and reordering axes. Most tests
 * build a small form with "type", "shape" and "data" children, pass it through one or two helpers
 * and compare the children of the result. Bad input shows up in different ways: shape reading logs
 * an error and returns an empty vector, conversion and transposition throw std::invalid_argument,
 * and a value that is not a tensor gives null. The transposition test takes its expected results
 * from NumPy, run in a Python process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include "form/Form.h"
#include "support/LogCapture.h"
#include "support/ModelFixtures.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "tensor/HalfFloat.h"
#include "tensor/TensorHelper.h"

namespace {

// GetShapeArray reads the dimensions from this form's word, so the text under test goes there and
// not into its values.
std::shared_ptr<Form> Word(const std::string& word) {
  return std::make_shared<Form>("shape_word", word);
}

// Shape and data are not compared here, which lets the tests build mismatched tensors on purpose.
// The root's word "t" is a name that the transposition test expects to find again on the result.
std::shared_ptr<Form> TensorForm(const std::string& type, std::vector<float> shape,
                                 std::vector<float> data) {
  auto tensor = Form::MakeRoot("tensor", std::string("t"));
  tensor->AddFormMove(Form("type", type));
  tensor->AddFormMove(Form("shape", std::move(shape), true, true, true));
  tensor->AddFormMove(Form("data", std::move(data), true, true, true));
  return tensor;
}

TEST(TensorHelper, ReadsShapeWordsAndRejectsMalformedOnes) {
  vlt::test::LogCapture log;
  EXPECT_EQ(TensorHelper::GetShapeArray(Word("1,3,416,416")),
            (std::vector<int64_t>{1, 3, 416, 416}));
  // The comma rule also covers spaces: "1, 3" fails because a space follows the comma, while "1 3"
  // has no comma and fails as a non-integer. "0" is a well-formed integer, so it gets as far as
  // the size check.
  struct Case {
    const char* word;
    const char* error;
  } cases[] = {
      {"1,,3", "Commas MUST be followed"},
      {",1", "Commas MUST be followed"},
      {"1,", "Commas MUST be followed"},
      {"1, 3", "Commas MUST be followed"},
      {"1 3", "should only contain integers"},
      {"-1", "should only contain integers"},
      {"", "smaller than 1"},
      {"0", "smaller than 1"},
      // Found by fuzzing: more digits than a float can hold.
      {"1112124045555555554045555555555555555555561,16", "too large to read"},
  };
  for (const Case& c : cases) {
    // With a log of its own per case, an error from an earlier word cannot satisfy the search for
    // this one.
    vlt::test::LogCapture one;
    EXPECT_TRUE(TensorHelper::GetShapeArray(Word(c.word)).empty()) << c.word;
    EXPECT_NE(one.Text().find(c.error), std::string::npos) << c.word << ": " << one.Text();
  }
  // The overload for floats drops the fraction, so 2.9 gives 2. By the same step 0.5 becomes 0,
  // which is below the smallest dimension of 1 and empties the whole result.
  EXPECT_EQ(TensorHelper::GetShapeArray(std::vector<float>{2.9f, 1.0f}),
            (std::vector<int64_t>{2, 1}));
  EXPECT_TRUE(TensorHelper::GetShapeArray(std::vector<float>{0.5f}).empty());
  EXPECT_TRUE(TensorHelper::GetShapeArray(std::vector<float>{NAN}).empty());
}

// Every element type: the form's floats become elements of the type the
// "type" word names and come back as the nearest floats.
TEST(TensorHelper, ConvertsFormsToRuntimeValuesOfEveryElementTypeAndBack) {
  // The values are picked to tell conversions apart: fractions of both signs show the rounding
  // direction, 70000 lies beyond 16 bits, and -1 lies below the unsigned types.
  const std::vector<float> data = {1.5f, -2.7f, 2.7f, 0.0f, 70000.0f, -1.0f};
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* type;
    ONNXTensorElementDataType element;
    // Integers truncate toward zero and stop at the type's limits: -2.7 gives -2, 70000 gives
    // 32767 as INT16, and -1 gives 0 when unsigned. FLOAT16 has steps of 1/512 between 2 and 4, so
    // 2.7 becomes 1382/512 = 2.69921875, and 70000 passes its largest value, 65504, and becomes
    // infinity. BFLOAT16 has steps of 1/64 there, giving 173/64 = 2.703125, and steps of 512 near
    // 70000, giving 137 * 512 = 70144.
    std::vector<float> back;
  } cases[] = {
      {"FLOAT", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, data},
      {"", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, data},
      {"NO_SUCH_TYPE", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, data},
      {"DOUBLE", ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE, data},
      {"INT64", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, {1, -2, 2, 0, 70000, -1}},
      {"INT32", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32, {1, -2, 2, 0, 70000, -1}},
      {"INT16", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16, {1, -2, 2, 0, 32767, -1}},
      {"INT8", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8, {1, -2, 2, 0, 127, -1}},
      {"UINT8", ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8, {1, 0, 2, 0, 255, 0}},
      {"UINT16", ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16, {1, 0, 2, 0, 65535, 0}},
      {"UINT32", ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32, {1, 0, 2, 0, 70000, 0}},
      {"UINT64", ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64, {1, 0, 2, 0, 70000, 0}},
      {"BOOL", ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL, {1, 1, 1, 0, 1, 1}},
      {"FLOAT16",
       ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16,
       {1.5f, -2.69921875f, 2.69921875f, 0, inf, -1}},
      {"BFLOAT16",
       ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16,
       {1.5f, -2.703125f, 2.703125f, 0, 70144, -1}},
  };
  for (const Case& c : cases) {
    vlt::ort::Value value = TensorHelper::FormToOrtTensor(TensorForm(c.type, {2, 3}, data));
    EXPECT_EQ(value.ElementType(), c.element) << c.type;
    EXPECT_EQ(value.Shape(), (std::vector<int64_t>{2, 3})) << c.type;
    std::shared_ptr<Form> form = TensorHelper::OrtTensorToForm(value, c.type);
    ASSERT_TRUE(form) << c.type;
    EXPECT_EQ(form->GetProperty("data").value, c.back) << c.type;
    EXPECT_EQ(form->GetProperty("shape").value, (std::vector<float>{2, 3})) << c.type;
    EXPECT_EQ(form->GetProperty("shape").uuid.size(), 2u) << "one id per dimension";
    // The type word is the one passed to OrtTensorToForm, not one derived from the elements:
    // "NO_SUCH_TYPE" comes back unchanged although the value holds floats.
    EXPECT_EQ(form->GetProperty("type").word[0], c.type);
  }
}

TEST(TensorHelper, StringTensorsKeepEveryWordEvenEmptyOnes) {
  // Built by hand because TensorForm takes float data only; string elements sit in the "data"
  // child's words.
  auto form = Form::MakeRoot("tensor");
  form->AddFormMove(Form("type", "STRING"));
  form->AddFormMove(Form("shape", std::vector<float>{3}, true, true, true));
  form->AddFormMove(
      Form("data", std::vector<std::string>{"a", "", "long text"}, false, false, false));
  std::shared_ptr<Form> back =
      TensorHelper::OrtTensorToForm(TensorHelper::FormToOrtTensor(form), "STRING");
  EXPECT_EQ(back->GetProperty("data").word, (std::vector<std::string>{"a", "", "long text"}));

  // A dimension of 0 means no elements. The conversion still has to return a form, with no words
  // in it, and not null.
  const int64_t none[] = {0};
  std::shared_ptr<Form> empty =
      TensorHelper::OrtTensorToForm(vlt::ort::Value::StringTensor(none, {}), "STRING");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->GetProperty("data").word.empty());
}

TEST(TensorHelper, RefusesDataThatDoesNotFillTheShape) {
  struct Case {
    const char* type;
    std::vector<float> shape;
    std::vector<float> data;
  } cases[] = {
      {"FLOAT", {2, 3}, {1, 2, 3}},
      {"INT64", {2}, {1, 2, 3}},
      {"FLOAT", {}, {1, 2}},                     // a scalar holds one element
      {"FLOAT", {0}, {1}},                       // a bad dimension is not a scalar
      {"COMPLEX64", {1}, {1}},                   // the runtime has no complex tensors
      {"FLOAT", {4.0e9f, 4.0e9f, 4.0e9f}, {1}},  // the count does not fit 64 bits
  };
  for (const Case& c : cases) {
    EXPECT_THROW(TensorHelper::FormToOrtTensor(TensorForm(c.type, c.shape, c.data)),
                 std::invalid_argument)
        << c.type << " with " << c.data.size() << " values";
  }
  // A shape without a "data" child is refused with the same exception as data of the wrong length.
  auto no_data = std::make_shared<Form>("tensor");
  no_data->AddFormMove(Form("shape", 1.0f));
  EXPECT_THROW(TensorHelper::FormToOrtTensor(no_data), std::invalid_argument);
}

TEST(TensorHelper, SequencesAreNotTensors) {
  // The model as written, before validation removes its sequence output.
  const std::string bytes = vlt::test::ModelFixtureBytes("sequence_output.onnx");
  vlt::ort::Env env;
  vlt::ort::Session session(env, std::as_bytes(std::span<const char>(bytes)));
  const int64_t shape[] = {1, 3};
  const float x[] = {1, -2, 3};
  std::vector<vlt::ort::Value> inputs;
  inputs.push_back(vlt::ort::Value::Tensor<float>(shape, x));
  // Only "S", the sequence output, is requested, so the single value returned is one that
  // OrtTensorToForm has to turn down.
  std::vector<vlt::ort::Value> outputs = session.Run({"X"}, inputs, {"S"});
  ASSERT_EQ(outputs.size(), 1u);
  vlt::test::CaptureOutput captured_out(std::cout);
  EXPECT_EQ(TensorHelper::OrtTensorToForm(outputs[0], "FLOAT"), nullptr);
  EXPECT_EQ(captured_out.Finish(), "This Ort Value is not a Tensor\n");
}

TEST(TensorHelper, FollowsVpointersToATensorAtMostThreeLinksDeep) {
  auto tensor = std::make_shared<Form>("tensor");
  auto hop1 = std::make_shared<Form>("hop");
  auto hop2 = std::make_shared<Form>("hop");
  auto hop3 = std::make_shared<Form>("hop");
  auto start = std::make_shared<Form>("output");
  // The search begins at this child's link, not at a link of the form passed in.
  std::shared_ptr<Form> vpointer = start->AddFormMove(Form("vpointer"));

  vpointer->link = hop1;
  hop1->link = hop2;
  hop2->link = tensor;
  // Three links lead to the tensor: vpointer to hop1, hop1 to hop2, hop2 to tensor.
  EXPECT_EQ(TensorHelper::GetVpointedTensor(start), tensor);
  hop2->link = hop3;
  hop3->link = tensor;
  // hop3 makes it four links. The search then gives up and returns the form it was given, so a
  // caller gets a form that is not the tensor, and not null.
  EXPECT_EQ(TensorHelper::GetVpointedTensor(start), start);
  EXPECT_EQ(TensorHelper::GetVpointedTensor(hop1), hop1);  // no "vpointer" child
}

TEST(TensorHelper, TransposesAsNumPyDoes) {
  // 120 is the element count of the largest cases, 1 * 4 * 5 * 6; smaller ones use a prefix. Each
  // value equals its index, so a result shows where each element came from.
  std::vector<float> values(120);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  struct Case {
    std::vector<float> shape;
    std::vector<float> axes;
    const char* numpy_axes;
  } cases[] = {
      {{2, 3, 4}, {2, 0, 1}, "(2, 0, 1)"},
      {{2, 3, 4}, {0, 1, 2}, "(0, 1, 2)"},
      {{1, 4, 5, 6}, {0, 3, 1, 2}, "(0, 3, 1, 2)"},
      {{1, 6, 4, 5}, {0, 2, 3, 1}, "(0, 2, 3, 1)"},
      {{2, 3}, {1, 0}, "(1, 0)"},
  };
  // NumPy's answers, one line per case.
  std::string script = "import numpy as np\n";
  // Results are kept until the script is complete, so one Python run answers for the whole table.
  std::vector<std::shared_ptr<Form>> moved;
  for (const Case& c : cases) {
    std::size_t count = 1;
    std::string dims;
    for (float d : c.shape) {
      count *= static_cast<std::size_t>(d);
      dims += std::to_string(static_cast<int>(d)) + ",";
    }
    script += "a = np.arange(" + std::to_string(count) + ").reshape((" + dims + ")).transpose(" +
              c.numpy_axes + ")\nprint(list(a.shape), list(a.ravel()))\n";
    moved.push_back(TensorHelper::NumpyTransposed(
        TensorForm("FLOAT", c.shape, std::vector<float>(values.begin(), values.begin() + count)),
        c.axes));
  }
  std::istringstream expected(vlt::test::RunPython(script));
  for (std::size_t k = 0; k < moved.size(); ++k) {
    std::ostringstream actual;
    // Whole numbers separated by a comma and a space, to be compared as text with the line Python
    // prints. The cast loses nothing, since the values are small integers.
    auto list = [&actual](const std::vector<float>& v) {
      actual << "[";
      for (std::size_t i = 0; i < v.size(); ++i)
        actual << (i ? ", " : "") << static_cast<int>(v[i]);
      actual << "]";
    };
    list(moved[k]->GetProperty("shape").value);
    actual << " ";
    list(moved[k]->GetProperty("data").value);
    std::string line;
    std::getline(expected, line);
    EXPECT_EQ(actual.str(), line) << cases[k].numpy_axes;
    EXPECT_EQ(moved[k]->GetProperty("type").word[0], "FLOAT");
    EXPECT_EQ(moved[k]->word[0], "t");
  }

  // Axes that are no permutation, and data that does not fill the shape.
  std::shared_ptr<Form> small = TensorForm("FLOAT", {2, 3}, {0, 1, 2, 3, 4, 5});
  // In turn: too few axes, a repeated axis, an axis past the last one, and a negative axis. NumPy
  // would accept the last and count from the end, but this function does not.
  for (const std::vector<float>& axes : {std::vector<float>{0}, {0, 0}, {1, 2}, {-1, 0}}) {
    EXPECT_THROW(TensorHelper::NumpyTransposed(small, axes), std::invalid_argument);
  }
  EXPECT_THROW(TensorHelper::NumpyTransposed(TensorForm("FLOAT", {2, 3}, {1, 2}), {1, 0}),
               std::invalid_argument);
  EXPECT_THROW(TensorHelper::NumpyTransposed(TensorForm("FLOAT", {2, 3}, values), {1, 0}),
               std::invalid_argument);  // more data than the shape holds
  // The empty data does match a product of 0 * 3, so a comparison of lengths alone would let this
  // through; the zero dimension itself has to be refused.
  EXPECT_THROW(TensorHelper::NumpyTransposed(TensorForm("FLOAT", {0, 3}, {}), {1, 0}),
               std::invalid_argument);  // a zero size
  // Sizes whose product passes 32 bits are counted, not wrapped round to the data's length.
  EXPECT_THROW(TensorHelper::NumpyTransposed(TensorForm("FLOAT", {65536, 65536}, {}), {1, 0}),
               std::invalid_argument);

  // A scalar with no axes keeps its one value.
  std::shared_ptr<Form> scalar = TensorHelper::NumpyTransposed(TensorForm("FLOAT", {}, {7}), {});
  // The product over no dimensions is 1, which is why one value fills an empty shape.
  EXPECT_TRUE(scalar->GetProperty("shape").value.empty());
  EXPECT_EQ(scalar->GetProperty("data").value, (std::vector<float>{7}));
}

TEST(TensorHelper, FlipsChannelsLastTensorsForDisplay) {
  // A last axis of 3 is taken as channels and moved to second place: {1, 2, 2, 3} becomes {1, 3,
  // 2, 2}.
  std::shared_ptr<Form> last = TensorForm("FLOAT", {1, 2, 2, 3}, std::vector<float>(12, 1.0f));
  EXPECT_EQ(TensorHelper::FlipDimsForViz(last, false)->GetProperty("shape").value,
            (std::vector<float>{1, 3, 2, 2}));
  std::shared_ptr<Form> first = TensorForm("FLOAT", {1, 3, 2, 2}, std::vector<float>(12, 1.0f));
  // With no channels at the end, the same form comes back, not a copy, so a change to the result
  // would also change the input.
  EXPECT_EQ(TensorHelper::FlipDimsForViz(first, false), first);
  // Passing true forces the move whatever the sizes are: the last 2 goes to second place and {1,
  // 3, 2, 2} becomes {1, 2, 3, 2}.
  EXPECT_EQ(TensorHelper::FlipDimsForViz(first, true)->GetProperty("shape").value,
            (std::vector<float>{1, 2, 3, 2}));
  std::shared_ptr<Form> flat = TensorForm("FLOAT", {4, 3}, std::vector<float>(12, 1.0f));
  // Two axes are left alone even when the move is forced.
  EXPECT_EQ(TensorHelper::FlipDimsForViz(flat, true), flat);
}

}  // namespace
