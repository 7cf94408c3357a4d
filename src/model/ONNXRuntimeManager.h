// The onnxruntime session of one loaded model, made from the serialised bytes
// of the mapper's changed model on the environment all models share.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/OnnxRuntime.h"

class ONNXRuntimeManager {
 public:
  // Throws std::runtime_error ("[!E-R002-A] Ort Error (…" or "[!E-R002] …")
  // after logging it when the runtime refuses the model.
  ONNXRuntimeManager(std::shared_ptr<vlt::ort::Env> env, const char* model, std::size_t length,
                     bool print);

  // Runs the model once; one value per output name, in order. With no inputs
  // or no output names nothing runs and the result is empty. Errors of the
  // run propagate as vlt::ort::Error.
  std::vector<vlt::ort::Value> InferencePass(const std::vector<vlt::ort::Value>& inputs,
                                             const std::vector<const char*>& input_names,
                                             const std::vector<std::string>& output_names);
  // The same into `outputs` (one per name): an entry holding a tensor of the
  // output's shape is written in place, an empty one receives a new value.
  void InferencePass(const std::vector<vlt::ort::Value>& inputs,
                     const std::vector<const char*>& input_names,
                     const std::vector<std::string>& output_names,
                     std::vector<vlt::ort::Value>& outputs);
  // The same with the session's own input names, in the session's order.
  std::vector<vlt::ort::Value> InferencePass(const std::vector<vlt::ort::Value>& inputs,
                                             const std::vector<std::string>& output_names);
  // The session's inputs and outputs on the standard output.
  void PrintSession() const;
  // Throws vlt::ort::Error for a non-null status (never ends the process).
  static void CheckStatus(OrtStatus* status) { vlt::ort::Check(status); }

  // The names of the outputs the session has, in its order.
  std::vector<std::string> SessionOutputNames() const;

  const OrtApi* api = nullptr;
  std::shared_ptr<vlt::ort::Session> session;
};
