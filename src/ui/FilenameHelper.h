// The file dialogs of the desktop: open one file, open several, save, pick a
// folder. They run zenity (or the program VELTRA_DIALOG_CMD names) as a child
// process and block the calling thread until the user answers. While a dialog
// is open the UI lock is set, and the window's input callbacks drop events.
#pragma once

#include <string>
#include <vector>

namespace FilenameHelper {

bool UiIsLocked();
void SetUILock(bool locked);

// `filter` is a comma-separated list of extensions without dots ("npz,npy");
// `default_path` the folder the dialog opens in. Each returns the choice, or
// an empty result on cancel ("User pressed cancel." on the standard output)
// or on error ("Error: " and the dialog's message on the error stream).
std::string GetFilename(const std::string& default_path, const char* filter);
std::vector<std::string> GetFilenames(const std::string& default_path, const char* filter);
std::string SaveFilename(const std::string& default_path, const char* filter);
std::string GetFolder(const std::string& default_path);

}  // namespace FilenameHelper
