// The way "plugin_call" forms of transforms reach the built-in commands: a
// service held by CoreUI (CoreUI::plugin_commands). The command layer installs
// its handler at start-up; until one is installed every command word is unknown
// and yields no form.
#pragma once

#include <memory>

class CoreUI;
class Form;

class PluginCommands {
 public:
  virtual ~PluginCommands() = default;

  // Loader and file commands named by the command form's first word; the form
  // is consumed. The form the command produced, or an empty pointer.
  virtual std::shared_ptr<Form> CallPlugin(CoreUI& core, Form&& command) = 0;
  // Interface and visualisation commands: the command form's children are its
  // operands, `target` the form the calling transform works on.
  virtual std::shared_ptr<Form> CallPluginForm(CoreUI& core, Form command,
                                               std::shared_ptr<Form> target) = 0;

  // Shorthands for callers: the core's installed handler, or no form without one.
  static std::shared_ptr<Form> Call(CoreUI& core, Form&& command);
  static std::shared_ptr<Form> CallForm(CoreUI& core, Form command, std::shared_ptr<Form> target);
};
