#include "ui/ButtonHelper.h"

#include "form/Form.h"
#include "formfile/Converter.h"

ButtonHelper& ButtonHelper::Instance() {
  static ButtonHelper helper;
  return helper;
}

ButtonHelper::ButtonHelper() {
  vlt::Converter converter;
  auto load = [&converter](const char* path, const char* folder = "") {
    return converter.VLTToForm(path, folder, nullptr);
  };
  input_toggle_button = load("transforms/core_ui/onnx_buttons/input_toggle_button.vlt");
  toggle_ort_outputs_on = load("transforms/core_ui/toggle_ort_outputs_on.vlt");
  toggle_ort_outputs_off = load("transforms/core_ui/toggle_ort_outputs_off.vlt");
  // Its two buttons are components of its own folder.
  filter_buttons = load("forms/components/UI_elements/onnx_buttons/filter_buttons.vlt",
                        "forms/components/UI_elements/onnx_buttons/");
  execute_compute_graph_button = load("forms/components/onnx/execute_compute_graph_button.vlt");
  toggle_neurons = load("transforms/core_ui/toggle_neurons.vlt");
  toggle_weight_matrix = load("transforms/core_ui/toggle_weight_matrix.vlt");
  toggle_weight_matrix_mode = load("transforms/core_ui/toggle_weight_matrix_mode.vlt");
  button_feature_map = load("transforms/core_ui/onnx_buttons/button_feature_map.vlt");
  subgraph_toggle_button = load("transforms/core_ui/onnx_buttons/subgraph_toggle_button.vlt");
  button_call_output_dash = load("forms/components/tensors/button_call_output_dash.vlt");
  button_call_input_dash = load("forms/components/tensors/button_call_input_dash.vlt");
  button_load_and_play = load("forms/components/tensors/button_load_and_play.vlt");
}
