/*
 * Links the commands to the desktop through one shared slot of callable services. InstallCommands
 * fills the slot and puts the plugin layer on the core. The dialog functions fetch the slot's
 * content at each call, so before the installation they answer with a Timeline error and an empty
 * result. Child programs start from an argument vector, and a detached thread waits for each one's
 * end.
 */
#include "commands/CommandServices.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "commands/PluginManager.h"
#include "form/Form.h"
#include "host/Host.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "ui/FilenameHelper.h"
#include "ui/PluginCommands.h"

extern char** environ;

namespace vlt::commands {

ServiceSlot<CommandServices>& InstalledCommandServices() {
  // A function-local static is built at the first call, so the slot does not depend on the order
  // of static initialisation.
  static ServiceSlot<CommandServices> slot;
  return slot;
}

std::string OpenFile(CoreUI& core, const std::string& folder, const char* filter) {
  // A dialog begins a new action: what the status line said of the last one goes.
  core.timeline->CloseMessage();
  auto services = InstalledCommandServices().Get();
  // The set and the single function are tested apart, since a set may be installed with some
  // functions left empty, and calling an empty std::function throws.
  if (services && services->open_file) return services->open_file(folder, filter);
  core.timeline->Error("File dialogs are not available in this build");
  return {};
}

std::vector<std::string> OpenFiles(CoreUI& core, const std::string& folder, const char* filter) {
  core.timeline->CloseMessage();
  auto services = InstalledCommandServices().Get();
  if (services && services->open_files) return services->open_files(folder, filter);
  core.timeline->Error("File dialogs are not available in this build");
  return {};
}

std::string SaveFile(CoreUI& core, const std::string& folder, const char* filter) {
  core.timeline->CloseMessage();
  auto services = InstalledCommandServices().Get();
  if (services && services->save_file) return services->save_file(folder, filter);
  core.timeline->Error("File dialogs are not available in this build");
  return {};
}

bool SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  // The pointers borrow the strings of `argv`, which must stay unchanged until the spawn returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  // Without a wait, the finished child would stay a zombie until this program ends.
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);
  }).detach();
  return true;
}

namespace {

std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return value && *value ? value : fallback;
}

// Hands the engine's "plugin_call" forms to a new PluginManager each.
class CommandLayer : public PluginCommands {
 public:
  // The manager lives for this call only, so work that outlasts it must carry its own copy.
  std::shared_ptr<Form> CallPlugin(CoreUI& core, Form&& command) override {
    return PluginManager(core).CallPlugin(std::move(command));
  }
  std::shared_ptr<Form> CallPluginForm(CoreUI& core, Form command,
                                       std::shared_ptr<Form> target) override {
    return PluginManager(core).CallPluginForm(std::move(command), std::move(target));
  }
};

}  // namespace

std::string DocsAddress() {
  return Setting("VELTRA_DOCS_URL", "https://docs.veltra-engine.org");
}
std::string SiteAddress() {
  return Setting("VELTRA_SITE_URL", "https://veltra-engine.org");
}
std::string TutorialAddress() {
  return Setting("VELTRA_TUTORIAL_URL", "https://veltra-engine.org/tutorial");
}

void InstallCommands(CoreUI& core) {
  core.plugin_commands.Install(std::make_shared<CommandLayer>());
  // The desktop's pieces: the file dialogs (argument vectors, never a shell), the window's cursor
  // through the host once there is one, and detached children for the web browser.
  auto services = std::make_shared<CommandServices>();
  services->open_file = &FilenameHelper::GetFilename;
  services->open_files = &FilenameHelper::GetFilenames;
  services->save_file = &FilenameHelper::SaveFilename;
  // The core is held by reference and must outlive the installed set. The host is asked for at
  // each call because it may not exist yet at installation.
  services->set_cursor = [&core](int shape) {
    if (Host* host = core.GetHostPtr()) host->setMouseCursor(shape);
  };
  services->spawn = [](const std::vector<std::string>& argv) { SpawnDetached(argv); };
  InstalledCommandServices().Install(std::move(services));
}

}  // namespace vlt::commands
