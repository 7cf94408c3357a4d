/*
 * Forwards plugin commands to the handler installed on the core, fetching it once per call so that
 * the null test and the call use the same handler.
 */
#include "ui/PluginCommands.h"

#include <utility>

#include "form/Form.h"
#include "ui/CoreUI.h"

std::shared_ptr<Form> PluginCommands::Call(CoreUI& core, Form&& command) {
  const auto handler = core.plugin_commands.Get();
  return handler ? handler->CallPlugin(core, std::move(command)) : nullptr;
}

std::shared_ptr<Form> PluginCommands::CallForm(CoreUI& core, Form command,
                                               std::shared_ptr<Form> target) {
  const auto handler = core.plugin_commands.Get();
  return handler ? handler->CallPluginForm(core, std::move(command), std::move(target)) : nullptr;
}
