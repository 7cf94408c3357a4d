// The file dialogs: open one file, open several, save, pick a folder. Each
// runs the desktop's dialog program (zenity, or the program named by
// VELTRA_DIALOG_CMD) as a child process with an argument vector, never through
// a shell, and waits for it. While a dialog is open the UI lock is set and
// the window's input callbacks drop what the user does in the scene.
#pragma once

#include <string>
#include <vector>

namespace FilenameHelper {

bool UiIsLocked();
void SetUILock(bool locked);

// `filter` lists extensions without dots, separated by commas ("npz,npy");
// `default_path` is the folder the dialog opens in. An empty result (or list)
// means nothing was chosen: "User pressed cancel." on the standard output for
// a cancel, "Error: ..." on the error stream for anything else.
std::string GetFilename(const std::string& default_path, const char* filter);
std::vector<std::string> GetFilenames(const std::string& default_path, const char* filter);
std::string SaveFilename(const std::string& default_path, const char* filter);
std::string GetFolder(const std::string& default_path);

}  // namespace FilenameHelper
