// A stand-in for the model importer in tests: a "model" is its bytes, and its
// form is a "model" form holding a "UserInput" node whose "outputs" the fake
// copies into "inputs" when the inputs are refreshed.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "form/Form.h"
#include "model/ONNXContainer.h"
#include "ui/ModelService.h"

namespace vlt::test {

class FakeModelContainer : public ONNXContainer {
 public:
  std::string bytes;
};

class FakeModelService : public ModelService {
 public:
  // Bytes that begin with this are refused, as a broken model would be.
  static constexpr std::string_view kBroken = "broken";

  std::shared_ptr<ONNXContainer> LoadONNXModelData(std::string_view model_bytes, CoreUI&,
                                                   bool hierarchical,
                                                   const glm::vec3& position) override {
    if (model_bytes.substr(0, kBroken.size()) == kBroken) {
      throw std::runtime_error("[!E-M000] model bytes do not parse");
    }
    auto container = std::make_shared<FakeModelContainer>();
    container->bytes = std::string(model_bytes);
    container->model_form = Form::MakeRoot("model", std::string(model_bytes.substr(0, 16)));
    Form node("node", std::string("UserInput"));
    node.AddFormMove(Form("outputs"));
    container->model_form->AddFormMove(std::move(node));
    container->model_form->AddFormMove(Form("hierarchical", hierarchical ? 1.0f : 0.0f));
    container->model_form->AddFormMove(Form("x", position.x));
    loads.push_back(container->bytes);
    return container;
  }

  void RefreshONNXInputs(std::shared_ptr<Form> model_form, bool) override {
    ++refreshes;
    if (!model_form) return;
    std::shared_ptr<Form> node = model_form->GetSharedFormByType("node", false);
    if (node) model_form->SetShared(node->GetOrAddProperty("outputs"));
  }

  void SetLoggingLevel(const std::string& level) override { logging_level = level; }

  void ExecuteComputeGraph(std::shared_ptr<ONNXContainer> model) override {
    if (!model) throw std::runtime_error("[!E-C002] no model to run");
    ++runs;
  }

  std::string SerializeModel(const ONNXContainer& model) override {
    return static_cast<const FakeModelContainer&>(model).bytes;
  }

  std::shared_ptr<Form> ModelForm(const ONNXContainer& model) override { return model.model_form; }

  std::vector<std::string> loads;
  int refreshes = 0;
  int runs = 0;
  std::string logging_level;
};

}  // namespace vlt::test
