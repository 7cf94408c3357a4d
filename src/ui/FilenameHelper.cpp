/*
 * Turns a request for a path into a command line, runs the dialog program with it and reads the
 * answer from the program's standard output through a pipe. The public functions differ only in
 * the options they add; all go through Chosen, which holds the UI lock, blocks the calling thread
 * until the dialog ends and splits the output into paths. Cancel and failure both come back as an
 * empty result, told apart only by the printed message.
 */
#include "ui/FilenameHelper.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

extern char** environ;

namespace FilenameHelper {
namespace {

// Guards in_use for the moment of a read or write, not for the life of a dialog, so another thread
// can ask for the state while one is open.
std::mutex lock_access;
bool in_use = false;

// The lock is set for exactly as long as a dialog runs, also when it fails.
struct DialogLock {
  DialogLock() { SetUILock(true); }
  ~DialogLock() { SetUILock(false); }
  DialogLock(const DialogLock&) = delete;
  DialogLock& operator=(const DialogLock&) = delete;
};

struct DialogResult {
  int status = -1;  // the exit status; -1 when the program could not run
  std::string output;
  std::string error;
};

// Runs the dialog program with `arguments` and collects what it prints.
DialogResult RunDialog(std::vector<std::string> arguments) {
  const char* program = std::getenv("VELTRA_DIALOG_CMD");
  arguments.insert(arguments.begin(), program != nullptr && *program != '\0' ? program : "zenity");
  // These pointers refer into the strings of arguments, so that vector must not change from here
  // until the spawn. The closing null pointer is how the child finds the end of the list.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  DialogResult result;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order: the write end must become standard output before
  // both original descriptors are closed. The error stream is not redirected.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the read loop below would never see the end of the
  // output.
  close(pipe_ends[1]);
  // posix_spawnp returns the error number itself, so errno is not consulted. No child exists here,
  // hence no wait.
  if (spawned != 0) {
    close(pipe_ends[0]);
    result.error = std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  char buffer[4096];
  // Reading to the end comes before waiting: a child with more output than the pipe holds would
  // block on writing while the parent waited for its exit.
  for (;;) {
    const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
    if (got > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code, so status stays -1 and Chosen reports the error
  // text.
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else {
    result.error = std::string(argv[0]) + " ended without an exit status";
  }
  return result;
}

// "png,jpg" → "--file-filter=*.png *.jpg".
std::vector<std::string> Arguments(const std::string& default_path, const char* filter) {
  // This option must stay first, since the callers insert their own options right after it.
  std::vector<std::string> arguments{"--file-selection"};
  if (!default_path.empty()) {
    std::string folder = default_path;
    // The trailing slash makes the dialog open inside the folder instead of preselecting an entry
    // of that name.
    if (folder.back() != '/') folder += '/';
    arguments.push_back("--filename=" + folder);
  }
  if (filter != nullptr && *filter != '\0') {
    std::string patterns;
    std::stringstream list(filter);
    for (std::string extension; std::getline(list, extension, ',');) {
      // Empty entries are skipped, so "npz,,npy" gives "*.npz *.npy" and not a bare "*." pattern.
      if (extension.empty()) continue;
      if (!patterns.empty()) patterns += ' ';
      patterns += "*." + extension;
    }
    arguments.push_back("--file-filter=" + patterns);
  }
  return arguments;
}

// The chosen paths: one a line, the last line feed dropped.
std::vector<std::string> Chosen(std::vector<std::string> arguments) {
  const DialogLock lock;
  const DialogResult result = RunDialog(std::move(arguments));
  if (result.status == 1) {
    std::cout << "User pressed cancel.\n";
    return {};
  }
  if (result.status != 0) {
    std::cerr << "Error: "
              << (result.error.empty() ? "the dialog ended with status " + std::to_string(result.status)
                                       : result.error)
              << "\n";
    return {};
  }
  std::vector<std::string> paths;
  std::stringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) paths.push_back(line);
  }
  return paths;
}

std::string First(std::vector<std::string> paths) { return paths.empty() ? std::string() : paths.front(); }

}  // namespace

bool UiIsLocked() {
  const std::lock_guard guard(lock_access);
  return in_use;
}

void SetUILock(bool locked) {
  const std::lock_guard guard(lock_access);
  in_use = locked;
}

std::string GetFilename(const std::string& default_path, const char* filter) {
  return First(Chosen(Arguments(default_path, filter)));
}

std::vector<std::string> GetFilenames(const std::string& default_path, const char* filter) {
  std::vector<std::string> arguments = Arguments(default_path, filter);
  // Chosen splits the output at line feeds, so the dialog has to separate several paths the same
  // way.
  arguments.insert(arguments.begin() + 1, {"--multiple", "--separator=\n"});
  return Chosen(std::move(arguments));
}

std::string SaveFilename(const std::string& default_path, const char* filter) {
  std::vector<std::string> arguments = Arguments(default_path, filter);
  arguments.insert(arguments.begin() + 1, {"--save", "--confirm-overwrite"});
  return First(Chosen(std::move(arguments)));
}

std::string GetFolder(const std::string& default_path) {
  std::vector<std::string> arguments = Arguments(default_path, nullptr);
  arguments.insert(arguments.begin() + 1, "--directory");
  return First(Chosen(std::move(arguments)));
}

}  // namespace FilenameHelper
