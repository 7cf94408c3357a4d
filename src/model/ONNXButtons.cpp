#include "model/ONNXButtons.h"

#include <string>

#include "formfile/Converter.h"

namespace {

struct TemplateFile {
  std::size_t slot;
  const char* path;
  const char* folder;  // where the template's components are looked up
};

// In loading order.
constexpr TemplateFile kTemplates[] = {
    {0, "transforms/core_ui/onnx_buttons/input_toggle_button.vlt", ""},
    {1, "transforms/core_ui/toggle_ort_outputs_on.vlt", ""},
    {2, "transforms/core_ui/toggle_ort_outputs_off.vlt", ""},
    {3, "forms/components/UI_elements/onnx_buttons/filter_buttons.vlt",
     "forms/components/UI_elements/onnx_buttons/"},
    {4, "forms/components/onnx/execute_compute_graph_button.vlt", ""},
    {5, "transforms/core_ui/toggle_neurons.vlt", ""},
    {6, "transforms/core_ui/toggle_weight_matrix.vlt", ""},
    {8, "transforms/core_ui/toggle_weight_matrix_mode.vlt", ""},
    {10, "transforms/core_ui/onnx_buttons/button_feature_map.vlt", ""},
    {9, "transforms/core_ui/onnx_buttons/subgraph_toggle_button.vlt", ""},
    {12, "forms/components/tensors/button_call_output_dash.vlt", ""},
    {11, "forms/components/tensors/button_call_input_dash.vlt", ""},
};

}  // namespace

ONNXButtons::ONNXButtons() {
  vlt::Converter converter;
  for (const TemplateFile& file : kTemplates) {
    slots_[file.slot] = converter.VLTToForm(file.path, file.folder, nullptr);
  }
}

ONNXButtons::~ONNXButtons() {
  for (std::size_t slot = kSlots; slot-- > 0;) slots_[slot].reset();
}
