/*
 * Widens the row arrays of a form or its whole tree in two passes, parallel resizing and then
 * serial id drawing. The tree is first flattened into a list so that threads can share it by
 * index.
 */
#include "ui/FusedRows.h"

#include <iostream>
#include <new>
#include <vector>

namespace vlt {

bool FuseRows(Form& root, int n, bool whole_tree, bool fill_with_first) {
  if (n < 0) return false;
  std::vector<Form*> forms;
  if (whole_tree) {
    Form::TreeRecurse(&root, [&forms](Form* form) { forms.push_back(form); });
  } else {
    forms.push_back(&root);
  }
  const auto rows = static_cast<std::size_t>(n);
  bool failed = false;
#pragma omp parallel for schedule(dynamic, 1)
  for (std::size_t i = 0; i < forms.size(); ++i) {
    Form& form = *forms[i];
    // An exception must not leave an OpenMP loop, so it is caught per form. The other forms are
    // still resized, and a failed call may leave mixed widths.
    try {
      const float appended = fill_with_first && !form.value.empty() ? form.value.front() : 0.0f;
      form.value.resize(rows, appended);
      form.word.resize(rows);
      form.uuid.resize(rows);
    } catch (const std::bad_alloc& error) {
#pragma omp critical(veltra_fuse_rows_report)
      {
        std::cerr << "bad allocation: " << error.what() << std::endl;
        failed = true;
      }
    }
  }
  if (failed) return false;
  for (Form* form : forms) {
    for (auto& id : form->uuid) id = Form::GenID();
  }
  return true;
}

}  // namespace vlt
