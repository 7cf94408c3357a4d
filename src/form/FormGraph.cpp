#include "form/FormGraph.h"

void FormGraph::DeleteByKey(unsigned long long key) { forms.erase(key); }

std::shared_ptr<Form> FormGraph::ReturnForm(unsigned long long key) {
  auto found = forms.find(key);
  if (found == forms.end()) return {};
  return found->second;
}
