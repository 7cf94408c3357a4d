// Form::FusedResize with fresh ids for trees of very many rows: the row
// arrays of the forms are grown side by side on the cores, the ids are then
// drawn one after the other, as the process-wide engine hands them out.
#pragma once

#include "form/Form.h"

namespace vlt {

// Makes the form (and with `whole_tree` every form of its subtree) n rows
// wide with fresh ids, new rows holding each form's first value when
// `fill_with_first` is set and 0 otherwise. Returns false, with "bad
// allocation: " and the reason on the error stream, when memory runs out.
bool FuseRows(Form& root, int n, bool whole_tree, bool fill_with_first);

}  // namespace vlt
