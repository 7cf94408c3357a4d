#include "ui/FilenameHelper.h"

#include <iostream>
#include <mutex>
#include <sstream>

#include "host/ProcessHelpers.h"

namespace FilenameHelper {

namespace {

std::mutex lock_access;
bool in_use = false;

// Sets the UI lock for the life of one dialog.
class DialogLock {
 public:
  DialogLock() { SetUILock(true); }
  ~DialogLock() { SetUILock(false); }
  DialogLock(const DialogLock&) = delete;
  DialogLock& operator=(const DialogLock&) = delete;
};

// "npz,npy" becomes "npz npy | *.npz *.npy".
std::string FileFilter(const char* filter) {
  std::stringstream list(filter != nullptr ? filter : "");
  std::string extension, names, patterns;
  while (std::getline(list, extension, ',')) {
    if (extension.empty()) continue;
    names += (names.empty() ? "" : " ") + extension;
    patterns += (patterns.empty() ? "*." : " *.") + extension;
  }
  return names.empty() ? std::string() : names + " | " + patterns;
}

// Runs the dialog with the extra options; the chosen text without its last
// line end, or nothing on cancel or error.
std::string RunDialog(std::vector<std::string> options, const std::string& default_path,
                      const char* filter) {
  std::string program = vlt::GetEnvVar("VELTRA_DIALOG_CMD");
  if (program.empty()) program = "zenity";
  std::vector<std::string> argv{program, "--file-selection"};
  argv.insert(argv.end(), options.begin(), options.end());
  // A trailing slash opens the dialog inside the folder.
  if (!default_path.empty()) argv.push_back("--filename=" + default_path + "/");
  if (const std::string file_filter = FileFilter(filter); !file_filter.empty()) {
    argv.push_back("--file-filter=" + file_filter);
  }

  DialogLock lock;
  const vlt::ProcessResult result = vlt::Execute(argv);
  if (result.started && result.exit_code == 0) {
    std::string chosen = result.output;
    if (!chosen.empty() && chosen.back() == '\n') chosen.pop_back();
    return chosen;
  }
  if (result.started && result.exit_code == 1) {
    std::cout << "User pressed cancel." << std::endl;
  } else {
    std::cerr << "Error: " << result.output << std::endl;
  }
  return {};
}

}  // namespace

bool UiIsLocked() {
  std::lock_guard<std::mutex> guard(lock_access);
  return in_use;
}

void SetUILock(bool locked) {
  std::lock_guard<std::mutex> guard(lock_access);
  in_use = locked;
}

std::string GetFilename(const std::string& default_path, const char* filter) {
  return RunDialog({}, default_path, filter);
}

std::vector<std::string> GetFilenames(const std::string& default_path, const char* filter) {
  const std::string chosen = RunDialog({"--multiple", "--separator=\n"}, default_path, filter);
  std::vector<std::string> paths;
  std::stringstream lines(chosen);
  for (std::string path; std::getline(lines, path);) {
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

std::string SaveFilename(const std::string& default_path, const char* filter) {
  return RunDialog({"--save", "--confirm-overwrite"}, default_path, filter);
}

std::string GetFolder(const std::string& default_path) {
  return RunDialog({"--directory"}, default_path, nullptr);
}

}  // namespace FilenameHelper
