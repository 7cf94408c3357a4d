// The road by which "model" elements of form files are loaded, run and
// registered, and by which the form-file writer gets a loaded model's bytes.
// A service held by CoreUI (CoreUI::model_service): the model importer
// installs the real one; until one is installed, model elements cannot be
// loaded.
#pragma once

#include <glm/vec3.hpp>
#include <memory>
#include <string>
#include <string_view>

class CoreUI;
class Form;
// One loaded model (model/ONNXContainer.h): the UI holds it by pointer and
// reaches its form through the service.
class ONNXContainer;

namespace vlt {

class ModelService {
 public:
  virtual ~ModelService() = default;

  // Parses the model bytes, builds the model's forms at the position
  // (hierarchically when asked) and its runtime session on the core's
  // environment. Throws std::runtime_error with a message on failure.
  virtual std::shared_ptr<ONNXContainer> LoadONNXModelData(std::string_view model_bytes,
                                                           CoreUI& core, bool hierarchical,
                                                           const glm::vec3& position) = 0;

  // Binds the model's external inputs to its "UserInput" node and loads that
  // node's "outputs" tensors into them.
  virtual void RefreshONNXInputs(std::shared_ptr<Form> model_form, bool flag) = 0;

  // Sets the process-wide logging level of the model code from a level word.
  virtual void SetLoggingLevel(const std::string& level) = 0;

  // Runs one inference on the inputs held by the model form and writes every
  // node's output back into the node forms. Throws on failure.
  virtual void ExecuteComputeGraph(std::shared_ptr<ONNXContainer> model) = 0;

  // The model record serialised to bytes, as the form-file writer stores it.
  virtual std::string SerializeModel(const ONNXContainer& model) = 0;

  // The model form built for a loaded model.
  virtual std::shared_ptr<Form> ModelForm(const ONNXContainer& model) = 0;
};

}  // namespace vlt
