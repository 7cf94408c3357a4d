#pragma once

#include <memory>
#include <string>
#include <vector>

#include "form/Form.h"

namespace form_test {

// A shared root that owns its container, as the loaders make them.
inline std::shared_ptr<Form> MakeRoot(const std::string& type = "root") {
  auto root = std::make_shared<Form>(type);
  root->subforms.SetParent(root);
  return root;
}

inline std::shared_ptr<Form> Add(const std::shared_ptr<Form>& parent, const std::string& type,
                                 float value = 0.0f, const std::string& word = "") {
  return parent->AddForm(Form(type, value, word));
}

inline std::vector<std::string> Types(const std::vector<std::shared_ptr<Form>>& forms) {
  std::vector<std::string> types;
  for (const auto& f : forms) types.push_back(f ? f->type : "<empty>");
  return types;
}

inline std::vector<std::string> ChildTypes(const Form& form) {
  std::vector<std::string> types;
  for (const auto& child : form.subforms.children) types.push_back(child->type);
  return types;
}

template <typename Pointer>
std::vector<const Form*> Raw(const std::vector<Pointer>& forms) {
  std::vector<const Form*> raw;
  for (const auto& f : forms) raw.push_back(&*f);
  return raw;
}

}  // namespace form_test
