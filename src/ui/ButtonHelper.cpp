/*
 * Fills one process-wide helper with button templates from a fixed table and makes named buttons
 * out of the output button's template. The first Instance call runs the constructor, which loads
 * the table row by row into the members. The two button builders then work on a deep copy: they
 * look up forms in it by type, property or tag, overwrite those they find and skip those the
 * template lacks.
 */
#include "ui/ButtonHelper.h"

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "ui/CoreForms.h"

// The rows stand in loading order, which is not slot order: 10 comes before 9, 12 before 11, and
// index 7 holds slot 8. Find a row by its slot field, not by its array index.
const ButtonHelper::TemplateFile ButtonHelper::kTemplateFiles[13] = {
    {0, "transforms/core_ui/onnx_buttons/input_toggle_button.vlt", "",
     &ButtonHelper::input_toggle_button},
    {1, "transforms/core_ui/toggle_ort_outputs_on.vlt", "", &ButtonHelper::toggle_ort_outputs_on},
    {2, "transforms/core_ui/toggle_ort_outputs_off.vlt", "", &ButtonHelper::toggle_ort_outputs_off},
    // Its two buttons are components of its own folder.
    {3, "forms/components/UI_elements/onnx_buttons/filter_buttons.vlt",
     "forms/components/UI_elements/onnx_buttons/", &ButtonHelper::filter_buttons},
    {4, "forms/components/onnx/execute_compute_graph_button.vlt", "",
     &ButtonHelper::execute_compute_graph_button},
    {5, "transforms/core_ui/toggle_neurons.vlt", "", &ButtonHelper::toggle_neurons},
    {6, "transforms/core_ui/toggle_weight_matrix.vlt", "", &ButtonHelper::toggle_weight_matrix},
    {8, "transforms/core_ui/toggle_weight_matrix_mode.vlt", "",
     &ButtonHelper::toggle_weight_matrix_mode},
    {10, "transforms/core_ui/onnx_buttons/button_feature_map.vlt", "",
     &ButtonHelper::button_feature_map},
    {9, "transforms/core_ui/onnx_buttons/subgraph_toggle_button.vlt", "",
     &ButtonHelper::subgraph_toggle_button},
    {12, "forms/components/tensors/button_call_output_dash.vlt", "",
     &ButtonHelper::button_call_output_dash},
    {11, "forms/components/tensors/button_call_input_dash.vlt", "",
     &ButtonHelper::button_call_input_dash},
    {13, "forms/components/tensors/button_load_and_play.vlt", "",
     &ButtonHelper::button_load_and_play},
};

ButtonHelper& ButtonHelper::Instance() {
  static ButtonHelper helper;
  return helper;
}

std::shared_ptr<Form> ButtonHelper::LoadTemplate(const TemplateFile& file) {
  return vlt::Converter().VLTToForm(file.path, file.folder, nullptr);
}

ButtonHelper::ButtonHelper() {
  // The row's member pointer selects the field to fill, so a new template needs a row, a field and
  // a larger array size, but no change here.
  for (const TemplateFile& file : kTemplateFiles) this->*file.member = LoadTemplate(file);
}

std::shared_ptr<Form> ButtonHelper::TensorButton(const std::string& name,
                                                 const glm::vec3& label_position,
                                                 std::shared_ptr<Form> copy) const {
  // A copy handed in is changed in place and returned, so it must never be the shared template
  // itself.
  if (!copy) copy = button_call_output_dash->DeepCopy();
  if (std::shared_ptr<Form> pattern = copy->GetSharedFormByType("tensor", false)) {
    vlt::SetFirstWord(*pattern, name);
  }
  // A label brought by the template keeps its own place and style: only its first word changes,
  // and label_position goes unused.
  if (std::shared_ptr<Form> text = copy->GetSharedProperty("text")) {
    vlt::SetFirstWord(*text, name);
    return copy;
  }
  Form label("text", name);
  label.AddFormMove(Form("renderable"));
  label.AddFormMove(CoreForms::BuildPosition(label_position));
  label.AddFormMove(CoreForms::BuildColor(0.5f, 0.5f, 0.6f, "color"));
  label.AddFormMove(Form("font", "roboto-mono"));
  copy->AddFormMove(std::move(label));
  return copy;
}

std::shared_ptr<Form> ButtonHelper::ArrayOutputButton(const std::string& output, int index) const {
  std::shared_ptr<Form> copy = button_call_output_dash->DeepCopy();
  if (std::shared_ptr<Form> quad = copy->GetSharedFormByType("quad_compact", false)) {
    std::shared_ptr<Form> position = quad->GetOrAddProperty("position");
    // Index 0 gives y 0 and z 1, index 3 gives y 0.3 and z 1.6: each button stands a step higher
    // and further along z than the one before.
    vlt::SetFirstValue(*position->GetOrAddProperty("y"), 0.1f * static_cast<float>(index));
    vlt::SetFirstValue(*position->GetOrAddProperty("z"), 0.2f * static_cast<float>(index) + 1.0f);
  }
  // Its click shows this output: the pattern names it in place of a model's tensor.
  if (std::shared_ptr<Form> show = copy->GetSharedFormByTag("output_tensor_viz", true)) {
    std::shared_ptr<Form> insite = show->GetOrAddProperty("insite");
    // The template's own pattern goes first, so that the named output is the only child left to
    // match.
    insite->DeleteChildren();
    insite->AddFormMove(Form("output", output));
  }
  return copy;
}
