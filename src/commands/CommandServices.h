// What the commands need from the desktop: the file dialogs, the window's
// cursor, and a child process for the web browser. The program installs the
// real ones at start-up (InstallCommands); tests install recording ones.
// Where none is installed a command reports that the piece is missing
// through Timeline::Error and changes nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "form/ServiceSlot.h"

class CoreUI;

namespace vlt::commands {

struct CommandServices {
  // `folder` is the default folder; `filter` the accepted extensions without
  // dots, comma-separated ("npz,npy"). Empty on cancel.
  std::function<std::string(const std::string& folder, const char* filter)> open_file;
  std::function<std::vector<std::string>(const std::string& folder, const char* filter)> open_files;
  std::function<std::string(const std::string& folder, const char* filter)> save_file;
  // A standard cursor shape (0x36001 arrow ... 0x36006 vertical resize).
  std::function<void(int shape)> set_cursor;
  // Starts a program with an argument vector (no shell) and does not wait.
  std::function<void(const std::vector<std::string>& argv)> spawn;
};

ServiceSlot<CommandServices>& InstalledCommandServices();

// The installed dialogs, or an error through the core's Timeline when this
// build has none (the answer then reads as a cancel).
std::string OpenFile(CoreUI& core, const std::string& folder, const char* filter);
std::vector<std::string> OpenFiles(CoreUI& core, const std::string& folder, const char* filter);
std::string SaveFile(CoreUI& core, const std::string& folder, const char* filter);

// Starts `argv[0]` (looked up on PATH) with the arguments, no shell, not
// waited for; the child is reaped by a detached thread. False when it could
// not be started.
bool SpawnDetached(const std::vector<std::string>& argv);

// The web addresses the interface opens. Settings of the program: the
// environment variables VELTRA_DOCS_URL, VELTRA_SITE_URL and
// VELTRA_TUTORIAL_URL override them.
std::string DocsAddress();
std::string SiteAddress();
std::string TutorialAddress();

// Installs the command layer on the core: its "plugin_call" forms reach a
// PluginManager from now on.
void InstallCommands(CoreUI& core);

}  // namespace vlt::commands
