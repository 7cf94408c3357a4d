// The table of form callbacks. The built-in handlers draw on the form builders, so they and
// their registration (SetupOnce) live with them in ui/ImageBrowser.cpp.
#include "form/FormCallback.h"

#include <iostream>

#include "form/Form.h"

namespace Global {
FormCallback form_callback;
}  // namespace Global

void FormCallback::Callback(Host* host, std::shared_ptr<Form> form) {
  if (!form) return;
  auto it = callbacks.find(form->type);
  if (it != callbacks.end() && it->second) it->second(*this, host, std::move(form));
}

std::shared_ptr<Form> FormCallback::GetCallbackArguments(std::shared_ptr<Form> form) {
  std::shared_ptr<Form> arguments =
      form ? form->GetSharedFormByType("_callback_arguments", false) : nullptr;
  if (!arguments) std::cout << "_callback_arguments subform could not be found" << std::endl;
  return arguments;
}
