/*
 * Loads fixture models into containers and checks what their sessions compute. A run turns the
 * tensor forms under the model's external inputs into runtime values, passes them through the
 * container's session and turns the results back into forms, so the conversions are tested along
 * with the session. Expected numbers for the chain come from NumPy rather than from constants in
 * the tests. The remaining tests cover failures and their log lines, the independence of separate
 * loads, and loading on several threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "ModelTestSupport.h"
#include "model/ONNXHelper.h"
#include "model/ONNXRuntimeManager.h"
#include "support/LogCapture.h"
#include "support/Process.h"
#include "tensor/ElementTypes.h"
#include "tensor/TensorHelper.h"

namespace {

using vlt::test::ModelCore;

class LoadAndRunTest : public vlt::test::QuietTest {
 protected:
  // A fixture member outlives the local variables of a test body, so containers loaded there are
  // released before the core is.
  ModelCore model_core;
};

// One run on the tensors held by the model's external inputs, asking for
// every output the session has; the outputs as tensor forms by name.
std::map<std::string, std::shared_ptr<Form>> RunOnInputs(ONNXContainer& container) {
  // Filled in step: the value and the name at one index belong to the same input.
  std::vector<vlt::ort::Value> values;
  std::vector<std::string> names;
  for (const auto& input : ONNXHelper::GetExternalInputs(container.model_form)) {
    values.push_back(TensorHelper::FormToOrtTensor(input->GetSharedFormByType("tensor", false)));
    names.push_back(input->word[0]);
  }
  // Pointers are taken once names is complete. Taken while it was still growing, they could
  // dangle, because a reallocation moves short strings together with their characters.
  std::vector<const char*> name_pointers;
  for (const std::string& name : names) name_pointers.push_back(name.c_str());
  const std::vector<std::string> outputs = container.RunnableOutputNames();
  std::vector<vlt::ort::Value> results =
      container.runtime->InferencePass(values, name_pointers, outputs);
  // The fatal ASSERT form needs a function returning void, so a mismatch here is recorded and the
  // helper carries on.
  EXPECT_EQ(results.size(), outputs.size());
  std::map<std::string, std::shared_ptr<Form>> forms;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The type is read from the result itself, so the form shows what the session produced and not
    // what the model declares.
    const std::string type(vlt::ElementTypeName(results[i].ElementType()));
    forms[outputs[i]] = TensorHelper::OrtTensorToForm(results[i], type);
  }
  return forms;
}

std::vector<float> NumpyValues(const std::string& expression) {
  // x, c1 and c2 have to match the input and constants of chain.onnx. They give a sum of 0.5, 0,
  // 2, a product of 1, 0, -1 and, after the sigmoid, about 0.731, 0.5, 0.269. Printing with repr
  // keeps enough digits for the values to survive the trip through text.
  std::istringstream text(
      vlt::test::RunPython("import numpy as np\n"
                           "x = np.array([[0, 1, 0]], np.float32)\n"
                           "c1 = np.array([[0.5, -1.0, 2.0]], np.float32)\n"
                           "c2 = np.array([[2.0, 3.0, -0.5]], np.float32)\n"
                           "print(' '.join(repr(float(v)) for v in (" +
                           expression + ").ravel()))\n"));
  std::vector<float> values;
  // Reading stops at the first word that is not a number. If the script prints none, the result is
  // empty and the size check in ExpectNear reports it.
  for (float v; text >> v;) values.push_back(v);
  return values;
}

void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected,
                const char* what) {
  // Guards the indexing below. It leaves just this helper, so the calling test goes on to its next
  // comparison.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-6f) << what << " " << i;
}

TEST_F(LoadAndRunTest, TheChainRunsOnItsMockInputAndExposesItsIntermediateOutputs) {
  std::shared_ptr<ONNXContainer> chain = model_core.Load("chain.onnx");
  EXPECT_EQ(chain->model_form, chain->mapper->onnx_model->form);
  ASSERT_TRUE(chain->runtime);
  // The declared output Y comes first, followed by the intermediate results that loading has
  // exposed as further outputs.
  EXPECT_EQ(chain->runtime->SessionOutputNames(),
            (std::vector<std::string>{"Y", "sum", "product"}));

  std::map<std::string, std::shared_ptr<Form>> outputs = RunOnInputs(*chain);
  ExpectNear(outputs["sum"]->GetProperty("data").value, NumpyValues("x + c1"), "sum");
  ExpectNear(outputs["product"]->GetProperty("data").value, NumpyValues("(x + c1) * c2"),
             "product");
  ExpectNear(outputs["Y"]->GetProperty("data").value,
             NumpyValues("1 / (1 + np.exp(-(x + c1) * c2))"), "Y");
  EXPECT_EQ(outputs["Y"]->GetProperty("type").word[0], "FLOAT");
}

TEST_F(LoadAndRunTest, AModelWithADeclaredSequenceOutputRunsWithoutIt) {
  std::shared_ptr<ONNXContainer> model = model_core.Load("sequence_output.onnx");
  EXPECT_EQ(model->RunnableOutputNames(), (std::vector<std::string>{"Y"}));
  std::map<std::string, std::shared_ptr<Form>> outputs = RunOnInputs(*model);
  EXPECT_EQ(outputs["Y"]->GetProperty("data").value, (std::vector<float>{0, 1, 0}));
}

TEST_F(LoadAndRunTest, EveryInputTypeRoundTripsThroughTheModel) {
  std::shared_ptr<ONNXContainer> model = model_core.Load("every_type.onnx");
  // 0 to 5 are exact in each numeric type, down to 8-bit integers and half floats. Bools need
  // their own list, since 2 to 5 could not come back unchanged.
  const std::vector<float> numbers = {0, 1, 2, 3, 4, 5};
  const std::vector<float> bools = {0, 1, 0, 1, 1, 0};
  const std::vector<std::string> words = {"a", "", "bc", "d", "e", "f"};
  std::vector<std::shared_ptr<Form>> inputs = ONNXHelper::GetExternalInputs(model->model_form);
  ASSERT_EQ(inputs.size(), 14u);
  for (const auto& input : inputs) {
    // A reference into the model's own form: what is written here is what RunOnInputs later
    // converts. Strings are held in word, the other types in value.
    Form& data = input->GetSharedFormByType("tensor", false)->GetPropertyRefMutable("data");
    // Drops a three-character prefix and keeps the element type, which after "out_" also names the
    // matching output.
    const std::string type = input->word[0].substr(3);
    if (type == "STRING") {
      data.word = words;
    } else {
      data.value = type == "BOOL" ? bools : numbers;
    }
  }
  std::map<std::string, std::shared_ptr<Form>> outputs = RunOnInputs(*model);
  ASSERT_EQ(outputs.size(), 14u);
  for (const auto& input : inputs) {
    const std::string type = input->word[0].substr(3);
    const std::shared_ptr<Form>& output = outputs["out_" + type];
    // The lookup above inserts a null pointer if the output is absent, so this must come before
    // the first dereference.
    ASSERT_TRUE(output) << type;
    EXPECT_EQ(output->GetProperty("type").word[0], type);
    if (type == "STRING") {
      EXPECT_EQ(output->GetProperty("data").word, words);
    } else {
      EXPECT_EQ(output->GetProperty("data").value, type == "BOOL" ? bools : numbers) << type;
    }
  }
}

TEST_F(LoadAndRunTest, BrokenModelsFailWithTheirErrorInTheLog) {
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {
      {"empty.onnx", "[!E-R002-A] Ort Error ("},
      {"unknown_op.onnx", "[!E-R002-A] Ort Error ("},
      {"truncated.onnx", "Could not parse ONNX model"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so a message logged by an earlier file cannot satisfy the
    // search.
    vlt::test::LogCapture log;
    try {
      model_core.Load(c.file);
      ADD_FAILURE() << c.file << " loaded";
    } catch (const std::runtime_error& error) {
      // Searching backwards from position 0 can match only there, which makes this a test for the
      // beginning of the text; the rest of the runtime's message may vary.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
          << c.file << ": " << error.what();
      EXPECT_NE(log.Text().find(std::string("ERROR:") + c.message), std::string::npos)
          << log.Text();
    }
  }
  // The inner handler checks the text and throws again so that the outer macro can check the type.
  // Without the second throw, EXPECT_THROW would report that nothing was thrown.
  EXPECT_THROW(
      {
        try {
          ONNXLoader::LoadONNXModelPath("/nonexistent/model.onnx", model_core.core, true,
                                        glm::vec3(0.0f));
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Could not open model file: /nonexistent/model.onnx");
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(LoadAndRunTest, EachLoadHasItsOwnFormsMapperAndSession) {
  std::shared_ptr<ONNXContainer> first = model_core.Load("chain.onnx");
  std::shared_ptr<ONNXContainer> second = model_core.Load("chain.onnx", false);
  EXPECT_NE(first->model_form, second->model_form);
  EXPECT_NE(first->model_form->uuid[0], second->model_form->uuid[0]);
  EXPECT_NE(first->mapper, second->mapper);
  EXPECT_NE(first->runtime, second->runtime);

  // Keeping the old session alive lets its output names be compared, and also prevents the new one
  // from being given the same address, which would defeat the check that they differ.
  std::shared_ptr<ONNXRuntimeManager> old = first->runtime;
  first->CreateOrtSession(model_core.core.OrtEnvironment());
  EXPECT_NE(first->runtime, old);
  EXPECT_EQ(first->runtime->SessionOutputNames(), old->SessionOutputNames());
}

TEST_F(LoadAndRunTest, TheSessionRunsOnlyWithInputsAndOutputsAndAnswersEveryName) {
  std::shared_ptr<ONNXContainer> chain = model_core.Load("chain.onnx");
  // Reading the output discards what loading printed, so the next comparison sees the message of
  // the refused run alone.
  Stdout();
  EXPECT_TRUE(chain->runtime->InferencePass({}, {"Y"}).empty());
  EXPECT_EQ(Stdout(),
            "Either no inputs or no outputs were provided. Did not execute inference pass\n");

  std::vector<vlt::ort::Value> inputs;
  inputs.push_back(TensorHelper::FormToOrtTensor(
      ONNXHelper::GetExternalInputs(chain->model_form)[0]->GetSharedFormByType("tensor", false)));
  // Results follow the order of the request, and a name may be repeated: "product" is answered at
  // 0 and again at 2. This call leaves out the input names.
  std::vector<vlt::ort::Value> results =
      chain->runtime->InferencePass(inputs, {"product", "Y", "product"});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(TensorHelper::OrtTensorToForm(results[0], "FLOAT")->GetProperty("data").value,
            TensorHelper::OrtTensorToForm(results[2], "FLOAT")->GetProperty("data").value);
  // A declared output that validation removed is unknown to the session.
  std::shared_ptr<ONNXContainer> sequence = model_core.Load("sequence_output.onnx");
  std::vector<vlt::ort::Value> x;
  x.push_back(TensorHelper::FormToOrtTensor(
      ONNXHelper::GetExternalInputs(sequence->model_form)[0]->GetSharedFormByType("tensor",
                                                                                  false)));
  EXPECT_THROW(sequence->runtime->InferencePass(x, {"S", "Y"}), vlt::ort::Error);
}

TEST_F(LoadAndRunTest, LoadsRunConcurrentlyOnSeveralThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own slot without a lock and the vector
  // does not move. The index is captured by value because the loop goes on changing it.
  std::vector<std::shared_ptr<ONNXContainer>> loaded(4);
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    threads.emplace_back(
        [&, i] { loaded[i] = model_core.Load(i % 2 ? "conv_chain.onnx" : "conv_relu.onnx"); });
  }
  // The slots may be read only after the joins. An exception escaping from a load would end the
  // whole program, as nothing in the thread catches it.
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    ASSERT_TRUE(loaded[i]);
    // Each build keeps its own feature-map chain: the closing Gemm never
    // reaches the other model's forms.
    std::shared_ptr<Form> input = ONNXHelper::GetExternalInputs(loaded[i]->model_form)[0];
    // Even slots hold conv_relu.onnx, whose input offers the button; odd ones hold
    // conv_chain.onnx, whose input does not. A chain shared between concurrent builds would upset
    // this pattern.
    const bool feature_maps = input->GetSharedProperty("buttons")->GetSubformWithWord(
                                  "button", " feature_maps") != nullptr;
    EXPECT_EQ(feature_maps, i % 2 == 0) << i;
  }
}

}  // namespace
