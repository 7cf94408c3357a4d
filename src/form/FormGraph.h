#pragma once

#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "form/Form.h"

// Registry of shared forms keyed by their first uuid; the one place that re-draws an id that
// is already in use.
class FormGraph {
 public:
  FormGraph() = default;
  ~FormGraph() = default;

  // T is Form (the registry works on a copy of the argument), Form& or Form&& (the caller's
  // form: a re-drawn id changes it). A deduced call takes its argument by value.
  template <typename T>
  std::weak_ptr<Form> AddForm(T form);
  void DeleteByKey(unsigned long long key);
  std::shared_ptr<Form> ReturnForm(unsigned long long key);

  std::unordered_map<unsigned long long, std::shared_ptr<Form>> forms;

 private:
  // The collision report on the standard output: before and after the new id is drawn.
  static void ReportCollision(unsigned long long key, const Form& existing);
  static void ReportRetry(const Form& form);
};

template <typename T>
std::weak_ptr<Form> FormGraph::AddForm(T form) {
  static_assert(std::is_same_v<std::remove_cv_t<std::remove_reference_t<T>>, Form>,
                "the registry takes a Form, a Form& or a Form&&");
  if constexpr (std::is_const_v<std::remove_reference_t<T>>) {
    return AddForm<Form>(Form(form));
  } else {
    // A registered form must carry an id to be keyed by.
    if (form.uuid.empty()) form.uuid.push_back(Form::GenID());
    while (true) {
      const unsigned long long key = form.uuid[0];
      auto found = forms.find(key);
      if (found == forms.end()) {
        auto stored = std::make_shared<Form>(static_cast<const Form&>(form));
        forms.emplace(key, stored);
        return stored;
      }
      ReportCollision(key, *found->second);
      form.uuid[0] = Form::GenID();
      ReportRetry(form);
    }
  }
}
