// The model-button templates: form files read once, at the first use, and
// kept for the life of the process. Users deep-copy a template before they
// attach it, so every button gets fresh uuids and the templates never change.
#pragma once

#include <cstddef>
#include <glm/vec3.hpp>
#include <memory>
#include <string>

class Form;

class ButtonHelper {
 public:
  // The process-wide helper, loaded on the first call (once, also when several
  // threads call at the same time). When a template cannot be read the
  // converter's std::runtime_error leaves this call and the next call tries again.
  static ButtonHelper& Instance();

  // One template file: its slot in the model builders' table of templates
  // (ONNXButtons), its path, the folder its own components are looked up in,
  // and the member of this helper that holds it.
  struct TemplateFile {
    std::size_t slot;
    const char* path;
    const char* folder;
    std::shared_ptr<Form> ButtonHelper::*member;
  };
  // Every template in loading order; slot 7 has none, and slot 13 (the load
  // button) is this helper's own.
  static const TemplateFile kTemplateFiles[13];
  // The template of that file, read afresh (embedded table, then the disk);
  // throws std::runtime_error when it cannot be read.
  static std::shared_ptr<Form> LoadTemplate(const TemplateFile& file);

  // Where an output button's label sits beside it.
  inline static const glm::vec3 kOutputLabelPosition{0.18816f, 0.13458f, 0.001f};
  // A copy of the output-dashboard button whose click shows the model's tensor
  // named `name`, with a label of the name at `label_position` unless the
  // template brings a label of its own (then that shows the name).
  // `copy`, when given, is a fresh copy of that template to name instead.
  std::shared_ptr<Form> TensorButton(const std::string& name, const glm::vec3& label_position,
                                     std::shared_ptr<Form> copy = nullptr) const;
  // A copy of the output-dashboard button for the client's array `index`
  // whose click shows the output named `output`: the buttons of one message
  // stand in a rising row in front of the arrays.
  std::shared_ptr<Form> ArrayOutputButton(const std::string& output, int index) const;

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
