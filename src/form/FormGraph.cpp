/*
 * Entries are found by the key they were stored under, so a uuid changed later does not move one;
 * an unknown key erases nothing and looks up as an empty pointer.
 */
#include "form/FormGraph.h"

#include <iostream>

void FormGraph::DeleteByKey(unsigned long long key) {
  forms.erase(key);
}

std::shared_ptr<Form> FormGraph::ReturnForm(unsigned long long key) {
  auto found = forms.find(key);
  if (found == forms.end()) return {};
  return found->second;
}

void FormGraph::ReportCollision(unsigned long long key, const Form& existing) {
  std::cout << "WARNING: key already exists: " << key << "\n";
  std::cout << "existing key: " << existing.toString(0, true) << "\n";
}

void FormGraph::ReportRetry(const Form& form) {
  std::cout << "trying again with: " << form.toString(0, true) << std::endl;
}
