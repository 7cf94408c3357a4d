/*
 * Runs a small ONNX model through the runtime binding and compares what comes back with values
 * worked out by hand. The model is written by Python, read back as bytes and handed to a Session,
 * which needs an Env made before it; tensors then go into Run in the order of the input names
 * passed with them. Errors found by the runtime arrive as vlt::ort::Error with a code, while a
 * Value refuses a wrong element count or type with std::invalid_argument. One test redirects HOME
 * for the whole process and puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "model/OnnxRuntime.h"
#include "support/Process.h"

namespace {

// Y = Relu(Add(X, B)) over float tensors of shape [1, 3], made with python3-onnx.
std::vector<std::byte> MakeReluAddModel() {
  // The file exists only to pass the model from Python to this process; its folder is removed
  // before the bytes are returned.
  std::filesystem::path dir = vlt::test::MakeTempDir("veltra-ort");
  std::filesystem::path path = dir / "relu_add.onnx";
  vlt::test::RunPython(R"(
import sys, onnx
from onnx import helper, TensorProto
X = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 3])
B = helper.make_tensor_value_info("B", TensorProto.FLOAT, [1, 3])
Y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 3])
graph = helper.make_graph([helper.make_node("Add", ["X", "B"], ["S"]),
                           helper.make_node("Relu", ["S"], ["Y"])], "relu_add", [X, B], [Y])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, sys.argv[1])
)",
                       {path.string()});
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  // char and std::byte vectors are different types, so the contents are copied across instead of
  // moved.
  std::vector<std::byte> model(bytes.size());
  std::memcpy(model.data(), bytes.data(), bytes.size());
  return model;
}

TEST(OnnxRuntime, RunsModelMadeFromBytes) {
  vlt::ort::Env env;
  vlt::ort::Session session(env, MakeReluAddModel());

  // The counts are asserted, not just expected, because the indexing below would read past the end
  // if they were wrong.
  ASSERT_EQ(session.Inputs().size(), 2u);
  EXPECT_EQ(session.Inputs()[0].name, "X");
  EXPECT_EQ(session.Inputs()[1].name, "B");
  ASSERT_EQ(session.Outputs().size(), 1u);
  EXPECT_EQ(session.Outputs()[0].name, "Y");
  EXPECT_EQ(session.Outputs()[0].element_type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  EXPECT_EQ(session.Outputs()[0].shape, (std::vector<int64_t>{1, 3}));

  const int64_t shape[] = {1, 3};
  // The sums X + B are 1.5, -1.5 and 2; Relu turns the negative one into 0, which gives the
  // expected 1.5, 0, 2.
  const float x[] = {1.0f, -2.0f, 3.0f};
  const float b[] = {0.5f, 0.5f, -1.0f};
  std::vector<vlt::ort::Value> inputs;
  inputs.push_back(vlt::ort::Value::Tensor<float>(shape, x));
  inputs.push_back(vlt::ort::Value::Tensor<float>(shape, b));
  std::vector<vlt::ort::Value> outputs = session.Run({"X", "B"}, inputs);

  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].Shape(), (std::vector<int64_t>{1, 3}));
  std::span<const float> y = outputs[0].Data<float>();
  EXPECT_EQ(std::vector<float>(y.begin(), y.end()), (std::vector<float>{1.5f, 0.0f, 2.0f}));
}

TEST(OnnxRuntime, ReportsFailuresAsExceptions) {
  vlt::ort::Env env;
  const char junk[] = "this is not a model";
  std::vector<std::byte> bad(sizeof junk);
  std::memcpy(bad.data(), junk, sizeof junk);
  // A plain try block instead of EXPECT_THROW, since the error's code and text are compared as
  // well.
  try {
    vlt::ort::Session session(env, bad);
    FAIL() << "bad model bytes were accepted";
  } catch (const vlt::ort::Error& e) {
    EXPECT_EQ(e.code(), ORT_INVALID_PROTOBUF);
    EXPECT_NE(std::string(e.what()), "");
  }

  vlt::ort::Session session(env, MakeReluAddModel());
  const int64_t wrong_shape[] = {1, 4};
  const float four[] = {1, 2, 3, 4};
  std::vector<vlt::ort::Value> inputs;
  // Four elements do fill a 1 x 4 shape, so making the tensors succeeds and the clash with the
  // model's 1 x 3 appears only in Run.
  inputs.push_back(vlt::ort::Value::Tensor<float>(wrong_shape, four));
  inputs.push_back(vlt::ort::Value::Tensor<float>(wrong_shape, four));
  EXPECT_THROW(session.Run({"X", "B"}, inputs), vlt::ort::Error);

  const int64_t shape[] = {1, 3};
  // The shape describes 1 * 3 = 3 elements but four are given, which is refused before any session
  // is involved.
  EXPECT_THROW(vlt::ort::Value::Tensor<float>(shape, std::span<const float>(four)),
               std::invalid_argument);
  EXPECT_THROW(inputs[0].Data<int32_t>(), std::invalid_argument);
}

// The runtime ships its vendor's telemetry, which would queue events under the
// user's home folder at every environment made; the binding switches it off.
TEST(OnnxRuntime, ARunLeavesTheHomeFolderUntouched) {
  // Made before HOME is redirected, so nothing the Python run may write there can be mistaken for
  // output of the runtime.
  const std::vector<std::byte> model = MakeReluAddModel();
  const std::filesystem::path home = vlt::test::MakeTempDir("veltra-ort-home");
  const char* saved = std::getenv("HOME");
  // The text is copied because setenv may invalidate what getenv returned; the pointer is used
  // later only to tell whether HOME was set at all.
  const std::string saved_home = saved != nullptr ? saved : "";
  setenv("HOME", home.c_str(), 1);
  {
    // The inner block destroys the session and the environment before the folder is listed, so
    // files written during shutdown are caught too.
    vlt::ort::Env env;
    vlt::ort::Session session(env, model);
    const int64_t shape[] = {1, 3};
    const float x[] = {-1, 0, 2};
    std::vector<vlt::ort::Value> inputs;
    inputs.push_back(vlt::ort::Value::Tensor<float>(shape, x));
    inputs.push_back(vlt::ort::Value::Tensor<float>(shape, x));
    session.Run({"X", "B"}, inputs);
  }
  std::string written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    // The paths are joined into one text so that a failure names the files that appeared.
    written += entry.path().string() + "\n";
  }
  EXPECT_EQ(written, "");
  if (saved != nullptr) {
    setenv("HOME", saved_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  std::filesystem::remove_all(home);
}

TEST(OnnxRuntime, RoundTripsStringTensors) {
  const int64_t shape[] = {3};
  // The empty string in the middle shows that element boundaries survive even where an element has
  // no characters.
  vlt::ort::Value value = vlt::ort::Value::StringTensor(shape, {"a", "", "long text"});
  EXPECT_EQ(value.Strings(), (std::vector<std::string>{"a", "", "long text"}));
}

}  // namespace
