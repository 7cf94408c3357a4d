// What the program asks of the operating system it runs on: where its
// resources and its user folder are, how the console and the locale are set
// up, and how a stop request from outside reaches the frame loop. One header;
// the implementation for each platform sits in its own folder (linux/).
#pragma once

#include <filesystem>
#include <optional>

namespace vlt::platform {

// The folder that holds the running executable.
std::filesystem::path ExecutableFolder();

// The resource files' folder, the first that is a folder of: the
// VELTRA_RESOURCES variable, "resources" beside the executable, and
// "../share/veltra" beside it; nothing when none is.
std::optional<std::filesystem::path> ResourcesFolder();

// The folder of the libraries the program ships for its Python environment
// ("../lib/veltra" beside the executable); it may not exist.
std::filesystem::path LibrariesFolder();

// The home folder of the process's real user: the user database's entry,
// else the HOME variable; empty when neither names one.
std::filesystem::path HomeFolder();

// The per-user folder of the program (not created here): the VELTRA_USER_DIR
// variable, else "veltra" under XDG_DATA_HOME, else ".local/share/veltra" in
// the home folder. Throws std::runtime_error when no home folder is known.
std::filesystem::path UserFolder();

// Whether the console stays open for diagnostics (VELTRA_CONSOLE=1).
bool ConsoleKept();

// Unless the console is kept: the standard streams fail every write and the
// process's stdout and stderr write to /dev/null.
void SilenceConsole();

// The locale of the run: a UTF-8 English one, else C.UTF-8, with numbers
// always written with a "." decimal point. Never fails.
void SetProcessLocale();

// SIGINT and SIGTERM only raise a flag, which the frame loop turns into the
// window's close flag.
void InstallStopSignals();
bool StopRequested();

}  // namespace vlt::platform
