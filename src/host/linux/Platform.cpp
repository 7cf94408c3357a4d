// The Linux side of the platform layer.
#include "host/Platform.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vlt::platform {
namespace {

namespace fs = std::filesystem;

// Raised by the signal handler and read through StopRequested. Nothing lowers it, so a stop
// request stays in force for the rest of the run.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnStopSignal(int) {
  stop_requested.store(true);
}

// An environment variable's value, or nothing when it is unset or empty.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool IsFolder(const fs::path& path) {
  // The overload with an error code gives false for a missing or unreachable path instead of
  // throwing, so the search can move on to the next candidate.
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

std::filesystem::path ExecutableFolder() {
  std::error_code error;
  // The link names the running binary whatever the current folder or argv[0] is. If it cannot be
  // read, the current folder stands in, and an empty path if that fails too.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path(error) : executable.parent_path();
}

std::optional<std::filesystem::path> ResourcesFolder() {
  std::vector<fs::path> candidates;
  if (std::optional<std::string> chosen = Variable("VELTRA_RESOURCES")) {
    candidates.emplace_back(*chosen);
  }
  const fs::path folder = ExecutableFolder();
  candidates.push_back(folder / "resources");
  candidates.push_back(folder / ".." / "share" / "veltra");
  for (const fs::path& candidate : candidates) {
    // A VELTRA_RESOURCES value that is not a folder is passed over, not treated as an error. The
    // result has its ".." and links resolved: from /opt/app/bin, the last candidate becomes
    // /opt/app/share/veltra.
    if (IsFolder(candidate)) return fs::weakly_canonical(candidate);
  }
  return std::nullopt;
}

std::filesystem::path LibrariesFolder() {
  // This works on the text of the path alone, so the folder need not exist.
  return (ExecutableFolder() / ".." / "lib" / "veltra").lexically_normal();
}

std::filesystem::path HomeFolder() {
  // The user database first: HOME may be unset or point elsewhere in a
  // service's environment.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives a return of 0 with `found` null, so both are tested. The entry's
  // strings lie in `buffer`; returning a path copies the text before the buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  if (std::optional<std::string> home = Variable("HOME")) return *home;
  return {};
}

std::filesystem::path UserFolder() {
  // This value is used as it stands, while XDG_DATA_HOME gets "veltra" appended. The home folder
  // is looked up only when neither is set.
  if (std::optional<std::string> chosen = Variable("VELTRA_USER_DIR")) return *chosen;
  if (std::optional<std::string> data = Variable("XDG_DATA_HOME")) {
    return fs::path(*data) / "veltra";
  }
  const fs::path home = HomeFolder();
  if (home.empty()) {
    throw std::runtime_error(
        "[!] No home folder is known for this user: set VELTRA_USER_DIR to a folder the "
        "program may write to");
  }
  return home / ".local" / "share" / "veltra";
}

bool ConsoleKept() {
  const std::optional<std::string> console = Variable("VELTRA_CONSOLE");
  // Any other value, such as "true", leaves the console silenced.
  return console && *console == "1";
}

void SilenceConsole() {
  if (ConsoleKept()) return;
  // The fail bit stops output through the C++ streams; reopening stdout and stderr below covers
  // what is written through the C library.
  std::cout.setstate(std::ios_base::failbit);
  std::cerr.setstate(std::ios_base::failbit);
  std::clog.setstate(std::ios_base::failbit);
  // The results are ignored: a stream that cannot be reopened stays as it was.
  (void)std::freopen("/dev/null", "w", stdout);
  (void)std::freopen("/dev/null", "w", stderr);
}

void SetProcessLocale() {
  // A null result means the locale is not installed and nothing was changed. LC_ALL also covers
  // numbers, so the LC_NUMERIC call has to come after it.
  if (std::setlocale(LC_ALL, "en_US.UTF-8") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");
  // Numbers read and written by the C library keep the "." decimal point
  // whatever locale was found.
  std::setlocale(LC_NUMERIC, "C");
}

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // System calls that can be resumed after the handler go on instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() {
  return stop_requested.load();
}

}  // namespace vlt::platform
