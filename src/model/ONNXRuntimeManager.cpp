/*
 * Builds a single-threaded inference session from serialised model bytes and runs it on tensors
 * the caller provides. The constructor logs failures and rethrows them as std::runtime_error, so a
 * constructed object has a session. The three InferencePass forms meet in the one that fills a
 * caller's output vector, which turns away empty requests and hands the run to Session::Run. The
 * remaining methods read the signature of the session's inputs and outputs.
 */
#include "model/ONNXRuntimeManager.h"

#include <cstdio>
#include <iostream>
#include <span>
#include <stdexcept>

#include "tensor/LogHelper.h"

ONNXRuntimeManager::ONNXRuntimeManager(std::shared_ptr<vlt::ort::Env> env, const char* model,
                                       std::size_t length, bool print) {
  try {
    api = &vlt::ort::Api();
    LogHelper::Instance().Message("INFO:", "Constructing ORT env..");
    vlt::ort::SessionOptions options;
    options.SetIntraOpNumThreads(1).SetGraphOptimizationLevel(ORT_ENABLE_EXTENDED);
    LogHelper::Instance().Message("INFO:", "Constructing ORT session");
    // Thrown inside the try, so a null environment leaves through the general handler below with
    // the E-R002 text.
    if (!env) throw std::invalid_argument("no onnxruntime environment");
    session = std::make_shared<vlt::ort::Session>(
        *env, std::as_bytes(std::span<const char>(model, length)), options);
  } catch (const vlt::ort::Error& error) {
    // This handler has to precede the general one: ort::Error derives from std::runtime_error, and
    // the other order would lose its code and message.
    const std::string text =
        "[!E-R002-A] Ort Error (" + std::to_string(error.code()) + "): " + error.what() + "\n";
    LogHelper::Instance().Message("ERROR:", text);
    throw std::runtime_error(text);
  } catch (const std::exception&) {
    const std::string text = "[!E-R002] the ORT Session could not be created!";
    LogHelper::Instance().Message("ERROR:", text);
    throw std::runtime_error(text);
  }
  if (print && session) {
    std::cerr << "================== PrintSession ================== \n";
    PrintSession();
    std::cerr << "^^^^^^^^^^^^^^^^^^ PrintSession ^^^^^^^^^^^^^^^^^^ \n";
  }
}

std::vector<vlt::ort::Value> ONNXRuntimeManager::InferencePass(
    const std::vector<vlt::ort::Value>& inputs, const std::vector<const char*>& input_names,
    const std::vector<std::string>& output_names) {
  std::vector<vlt::ort::Value> outputs(output_names.size());
  InferencePass(inputs, input_names, output_names, outputs);
  // Two names with no inputs, for example, leave two empty values here, which become an empty
  // vector; a completed run fills the slots it was given.
  if (!outputs.empty() && !outputs.front()) outputs.clear();  // nothing ran
  return outputs;
}

void ONNXRuntimeManager::InferencePass(const std::vector<vlt::ort::Value>& inputs,
                                       const std::vector<const char*>& input_names,
                                       const std::vector<std::string>& output_names,
                                       std::vector<vlt::ort::Value>& outputs) {
  vlt::ort::RunOptions options;
  options.SetRunLogVerbosityLevel(0);
  if (inputs.empty() || output_names.empty()) {
    std::cout << "Either no inputs or no outputs were provided. Did not execute inference pass"
              << std::endl;
    // The output vector is left as it came, so the caller's earlier values remain in it.
    return;
  }
  std::cout << "output name size: " << output_names.size() << std::endl;
  const std::vector<std::string> names(input_names.begin(), input_names.end());
  session->Run(names, inputs, output_names, outputs, options);
}

std::vector<vlt::ort::Value> ONNXRuntimeManager::InferencePass(
    const std::vector<vlt::ort::Value>& inputs, const std::vector<std::string>& output_names) {
  std::vector<const char*> names;
  // The values must come in this same order and number, as Session::Run pairs them with the names
  // by position and throws when the counts differ.
  for (const vlt::ort::ValueInfo& input : session->Inputs()) names.push_back(input.name.c_str());
  return InferencePass(inputs, names, output_names);
}

std::vector<std::string> ONNXRuntimeManager::SessionOutputNames() const {
  std::vector<std::string> names;
  for (const vlt::ort::ValueInfo& output : session->Outputs()) names.push_back(output.name);
  return names;
}

void ONNXRuntimeManager::PrintSession() const {
  auto print = [](const char* label, const std::vector<vlt::ort::ValueInfo>& infos) {
    for (std::size_t i = 0; i < infos.size(); ++i) {
      const vlt::ort::ValueInfo& info = infos[i];
      const int n = static_cast<int>(i);
      std::printf("%s %d : name=%s\n", label, n, info.name.c_str());
      std::printf("%s %d : type=%d\n", label, n, static_cast<int>(info.element_type));
      std::printf("%s %d : num_dims=%zu\n", label, n, info.shape.size());
      // An empty shape gives 1, as for a scalar, and [2, 3, 4] gives 24.
      long long elements = 1;
      for (std::size_t d = 0; d < info.shape.size(); ++d) {
        std::printf("%s %d : dim %d=%jd\n", label, n, static_cast<int>(d),
                    static_cast<intmax_t>(info.shape[d]));
        elements *= info.shape[d];
      }
      std::printf("%s %d : num_elements=%lld\n", label, n, elements);
    }
  };
  std::printf("Number of inputs = %zu\n", session->Inputs().size());
  std::printf("Number of outputs = %zu\n", session->Outputs().size());
  print("Input", session->Inputs());
  print("Output", session->Outputs());
}
