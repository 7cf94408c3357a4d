/*
 * Holds one process-wide command handler and forwards both kinds of command to it, giving an empty
 * result while none is installed.
 */
#include "commands/PluginCommands.h"

#include <mutex>
#include <utility>

#include "form/Form.h"

namespace {
std::mutex handler_mutex;
std::shared_ptr<PluginCommands> handler;
}  // namespace

void PluginCommands::Install(std::shared_ptr<PluginCommands> new_handler) {
  std::lock_guard<std::mutex> lock(handler_mutex);
  handler = std::move(new_handler);
}

std::shared_ptr<PluginCommands> PluginCommands::Installed() {
  std::lock_guard<std::mutex> lock(handler_mutex);
  return handler;
}

std::shared_ptr<Form> PluginCommands::Call(CoreUI& core, Form&& command) {
  // This copy keeps the handler alive through the call, and the lock is already released, so a
  // command may itself call Install.
  const auto current = Installed();
  return current ? current->CallPlugin(core, std::move(command)) : nullptr;
}

std::shared_ptr<Form> PluginCommands::CallForm(CoreUI& core, Form command, std::shared_ptr<Form> target) {
  const auto current = Installed();
  return current ? current->CallPluginForm(core, std::move(command), std::move(target)) : nullptr;
}
