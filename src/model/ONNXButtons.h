// The button templates of model forms: tensor buttons, the feature-map button,
// the subgraph button and the node toggles, loaded from form files.
#pragma once

#include <array>
#include <memory>

class Form;

class ONNXButtons {
 public:
  static constexpr std::size_t kSlots = 13;
  // The slots AddButtons copies from.
  static constexpr std::size_t kSubgraphToggle = 9;
  static constexpr std::size_t kFeatureMap = 10;
  static constexpr std::size_t kOutputTensor = 12;

  // Loads the twelve templates (slot 7 stays empty); throws std::runtime_error
  // "[!] Error loading vlt to form" when one cannot be loaded.
  ONNXButtons();
  ~ONNXButtons();

  // The process-wide templates, loaded on first use; only read afterwards.
  static const ONNXButtons& Shared();

  const std::shared_ptr<Form>& at(std::size_t slot) const { return slots_.at(slot); }

 private:
  std::array<std::shared_ptr<Form>, kSlots> slots_;
};
