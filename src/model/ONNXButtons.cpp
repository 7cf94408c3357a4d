#include "model/ONNXButtons.h"

#include "ui/ButtonHelper.h"

ONNXButtons::ONNXButtons() {
  // The same template files as the process-wide helper's, read afresh.
  for (const ButtonHelper::TemplateFile& file : ButtonHelper::kTemplateFiles) {
    if (file.slot < kSlots) slots_[file.slot] = ButtonHelper::LoadTemplate(file);
  }
}

ONNXButtons::~ONNXButtons() {
  for (std::size_t slot = kSlots; slot-- > 0;) slots_[slot].reset();
}
