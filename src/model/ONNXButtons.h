// The button templates of model forms: tensor buttons, the feature-map button,
// the subgraph button and the node toggles, loaded from form files.
#pragma once

#include <array>
#include <memory>

class Form;

class ONNXButtons {
 public:
  static constexpr std::size_t kSlots = 13;

  // Loads the twelve templates (slot 7 stays empty); throws std::runtime_error
  // "[!] Error loading vlt to form" when one cannot be loaded.
  ONNXButtons();
  ~ONNXButtons();

  const std::shared_ptr<Form>& at(std::size_t slot) const { return slots_.at(slot); }

 private:
  std::array<std::shared_ptr<Form>, kSlots> slots_;
};
