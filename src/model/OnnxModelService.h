// The model service of the form-file road, on the model importer: model
// elements of form files are loaded, bound to their saved user inputs, run
// and serialised through it. Install one in CoreUI::model_service.
#pragma once

#include "ui/ModelService.h"

namespace vlt {

class OnnxModelService : public ModelService {
 public:
  std::shared_ptr<ONNXContainer> LoadONNXModelData(std::string_view model_bytes, CoreUI& core,
                                                   bool hierarchical,
                                                   const glm::vec3& position) override;
  void RefreshONNXInputs(std::shared_ptr<Form> model_form, bool flag) override;
  void SetLoggingLevel(const std::string& level) override;
  // One run with the logging level "error", as every run but the API's.
  void ExecuteComputeGraph(std::shared_ptr<ONNXContainer> model) override;
  std::string SerializeModel(const ONNXContainer& model) override;
  std::shared_ptr<Form> ModelForm(const ONNXContainer& model) override;
};

}  // namespace vlt
