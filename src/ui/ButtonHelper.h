// The model-button templates: thirteen form files read once, at the first
// use, and kept for the life of the process. Users deep-copy a template before
// they attach it, so every button gets fresh uuids and the templates never change.
#pragma once

#include <memory>

class Form;

class ButtonHelper {
 public:
  // The process-wide helper, loaded on the first call (once, also when several
  // threads call at the same time). When a template cannot be read the
  // converter's std::runtime_error leaves this call and the next call tries again.
  static ButtonHelper& Instance();

  std::shared_ptr<Form> input_toggle_button;
  std::shared_ptr<Form> toggle_ort_outputs_on;
  std::shared_ptr<Form> toggle_ort_outputs_off;
  std::shared_ptr<Form> filter_buttons;
  std::shared_ptr<Form> execute_compute_graph_button;
  std::shared_ptr<Form> toggle_neurons;
  std::shared_ptr<Form> toggle_weight_matrix;
  std::shared_ptr<Form> toggle_weight_matrix_mode;
  std::shared_ptr<Form> button_feature_map;
  std::shared_ptr<Form> subgraph_toggle_button;
  std::shared_ptr<Form> button_call_output_dash;
  std::shared_ptr<Form> button_call_input_dash;
  std::shared_ptr<Form> button_load_and_play;

 private:
  ButtonHelper();
};
