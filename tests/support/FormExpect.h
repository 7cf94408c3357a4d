// Small readers for checking built trees in tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "form/Form.h"

namespace vlt::test {

// The types of the direct children, in container order.
inline std::vector<std::string> ChildTypes(const Form& form) {
  std::vector<std::string> types;
  for (int i = 0; i < form.subforms.size(); ++i) types.push_back(form.subforms[i].type);
  return types;
}

// The form at a "/"-separated path of child types (first child of each type);
// a missing step yields the constant null form.
inline const Form& At(const Form& form, const std::string& path) {
  const Form* current = &form;
  std::stringstream steps(path);
  std::string step;
  while (std::getline(steps, step, '/')) current = &current->GetPropertyReference(step);
  return *current;
}

inline float ValueAt(const Form& form, const std::string& path, std::size_t row = 0) {
  const Form& target = At(form, path);
  return row < target.value.size() ? target.value[row] : -12345.0f;
}

inline std::string WordAt(const Form& form, const std::string& path) {
  const Form& target = At(form, path);
  return target.word.empty() ? std::string("<none>") : target.word[0];
}

}  // namespace vlt::test
