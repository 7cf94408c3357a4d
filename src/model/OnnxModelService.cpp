/*
 * Forwards each request of the service interface to the loader, input refresh, log, graph runner
 * or mapper that does the work, and keeps no state of its own between calls.
 */
#include "model/OnnxModelService.h"

#include "model/ComputeGraph.h"
#include "model/ONNXContainer.h"
#include "model/ONNXInput.h"
#include "model/ONNXLoader.h"
#include "model/ONNXMapper.h"
#include "tensor/LogHelper.h"

namespace vlt {

std::shared_ptr<ONNXContainer> OnnxModelService::LoadONNXModelData(std::string_view model_bytes,
                                                                   CoreUI& core, bool hierarchical,
                                                                   const glm::vec3& position) {
  // The length goes along because a string_view need not be zero-terminated.
  return ONNXLoader::LoadONNXModelData(model_bytes.data(), model_bytes.size(), core, hierarchical,
                                       position);
}

void OnnxModelService::RefreshONNXInputs(std::shared_ptr<Form> model_form, bool flag) {
  ONNXInput::RefreshONNXInputs(std::move(model_form), flag);
}

void OnnxModelService::SetLoggingLevel(const std::string& level) {
  LogHelper::Instance().SetLoggingLevel(level);
}

void OnnxModelService::ExecuteComputeGraph(std::shared_ptr<ONNXContainer> model) {
  // The runner is a temporary, gone when the run returns.
  ComputeGraph("error").ExecuteComputeGraph(std::move(model));
}

std::string OnnxModelService::SerializeModel(const ONNXContainer& model) {
  std::string bytes;
  // A container without a mapper yields an empty string.
  if (model.mapper) model.mapper->ModelToString(bytes);
  return bytes;
}

std::shared_ptr<Form> OnnxModelService::ModelForm(const ONNXContainer& model) {
  return model.model_form;
}

}  // namespace vlt
