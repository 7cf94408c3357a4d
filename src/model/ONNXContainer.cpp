/*
 * Ties a mapper to a runtime session built from the mapper's serialised model, and matches the
 * session's outputs against the recorded ones.
 */
#include "model/ONNXContainer.h"

#include "model/ONNXMapper.h"
#include "model/ONNXRuntimeManager.h"

ONNXContainer::ONNXContainer(std::shared_ptr<ONNXMapper> source) : mapper(std::move(source)) {
  // Reads the member, because `source` has already been moved from.
  if (mapper && mapper->onnx_model) model_form = mapper->onnx_model->form;
}

void ONNXContainer::CreateOrtSession(std::shared_ptr<vlt::ort::Env> env) {
  if (!mapper) return;
  std::string bytes;
  mapper->ModelToString(bytes);
  // The assignment happens only once the new session exists, so a throw leaves `runtime`
  // untouched.
  runtime = MakeOrtSession(std::move(env), bytes);
}

std::shared_ptr<ONNXRuntimeManager> ONNXContainer::MakeOrtSession(
    std::shared_ptr<vlt::ort::Env> env, const std::string& model) {
  return std::make_shared<ONNXRuntimeManager>(std::move(env), model.data(), model.size(), false);
}

std::vector<std::string> ONNXContainer::RunnableOutputNames() const {
  if (!mapper || !mapper->onnx_model || !mapper->onnx_model->graph || !runtime) return {};
  const auto& recorded = mapper->onnx_model->graph->outputs;
  std::vector<std::string> names;
  for (std::string& name : runtime->SessionOutputNames()) {
    if (recorded.contains(name)) names.push_back(std::move(name));
  }
  return names;
}
