// Native handlers bound to form types: a form whose type names a registered
// callback runs that handler with the host and the form.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class Form;
class Host;

class FormCallback {
 public:
  using Handler = std::function<void(FormCallback&, Host*, std::shared_ptr<Form>)>;

  FormCallback() = default;
  ~FormCallback() = default;

  // Registers the built-in handlers; a second call replaces them. Defined with the handlers in
  // ui/, as they build forms with the form builders.
  void SetupOnce();
  // Runs the handler registered for the form's type; nothing when there is none.
  void Callback(Host* host, std::shared_ptr<Form> form);
  // The first "_callback_arguments" form below the form, or an empty pointer.
  std::shared_ptr<Form> GetCallbackArguments(std::shared_ptr<Form> form);
  // Lists the .jpg and .png images of a folder and shows one as a quad.
  void ImageBrowserHandler(Host* host, std::shared_ptr<Form> form);

  std::unordered_map<std::string, Handler> callbacks;
};

namespace Global {
extern FormCallback form_callback;
}  // namespace Global
