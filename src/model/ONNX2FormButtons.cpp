// The buttons of graph inputs and nodes, copied from the button templates.

#include <algorithm>

#include "form/FormFields.h"
#include "model/NodeViews.h"
#include "model/ONNX2Form.h"
#include "ui/ButtonHelper.h"
#include "ui/CoreForms.h"

namespace {

bool HasSubgraph(const Form& form) {
  const Form* attributes = form.GetPropertyPointer("attributes");
  if (attributes == nullptr) return false;
  for (const Form* attribute : attributes->GetAllPropertyPtrs("attribute")) {
    const std::string& word = vlt::FirstWord(*attribute);
    if (word == "GRAPH" || word == "GRAPHS") return true;
  }
  return false;
}

}  // namespace

void ONNX2Form::AddButtons(std::shared_ptr<Form> form, const std::string& word,
                           FeatureMapChain& chain) {
  std::shared_ptr<Form> buttons = form->GetOrAddProperty("buttons");
  const ButtonHelper& templates = ButtonHelper::Instance();
  const std::shared_ptr<vlt::NodeViews> views = vlt::GetNodeViews();

  const std::vector<std::shared_ptr<Form>> outputs =
      form->GetAllSharedFormsByType("output", false, false);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::string& name = vlt::FirstWord(*outputs[i]);
    std::shared_ptr<Form> button = templates.TensorButton(name, ButtonHelper::kOutputLabelPosition);
    views->AddOwnControl(buttons, std::move(button),
                         {0.49877f, static_cast<float>(-0.17 * static_cast<double>(i)), 0.001f});
  }

  const std::vector<std::shared_ptr<Form>> inputs =
      form->GetAllSharedFormsByType("input", false, false);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& name = vlt::FirstWord(*inputs[i]);
    const double length = static_cast<double>(std::min<std::size_t>(name.size(), 40));
    const float label_x = static_cast<float>(-0.02 * length - 0.03816);
    std::shared_ptr<Form> button = templates.TensorButton(name, {label_x, 0.13458f, 0.001f});
    const Form* points_to = inputs[i]->GetPropertyPointer("points_to");
    const double row = 0.17 * static_cast<double>(i);
    if (points_to != nullptr && vlt::FirstWord(*points_to) == "initializer") {
      views->AddOwnControl(buttons, std::move(button),
                           {-1.15f, static_cast<float>(0.3 + row), 0.001f});
    } else {
      views->AddOwnControl(buttons, std::move(button), {-0.15f, static_cast<float>(row), 0.001f});
    }
  }

  // The feature-map chain starts at a convolution and ends at the first dense
  // or reshaping layer.
  bool feature_maps = chain.conv_node_chain;
  if (word == "Conv") {
    chain.conv_node_chain = feature_maps = true;
  } else if (word == "Gemm" || word == "MatMul" || word == "Flatten" || word == "Constant") {
    chain.conv_node_chain = feature_maps = false;
  }
  if (feature_maps) {
    views->AddControls(buttons, templates.button_feature_map, {0.23f, 0.0f, 0.001f});
  }

  if (HasSubgraph(*form)) {
    views->AddOwnControl(buttons, templates.subgraph_toggle_button->DeepCopy(),
                         {0.17399f, -0.08163f, 0.001f});
  }
}
