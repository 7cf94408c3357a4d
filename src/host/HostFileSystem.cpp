#include "host/HostFileSystem.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "host/ProcessHelpers.h"

namespace HostFileSystem {

namespace {

std::string HomeFolder() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  return vlt::GetEnvVar("HOME");
}

}  // namespace

std::string GetUserVeltraDir() {
  std::filesystem::path folder;
  if (const std::string chosen = vlt::GetEnvVar("VELTRA_USER_DIR"); !chosen.empty()) {
    folder = chosen;
  } else if (const std::string data = vlt::GetEnvVar("XDG_DATA_HOME"); !data.empty()) {
    folder = std::filesystem::path(data) / "veltra";
  } else {
    folder = std::filesystem::path(HomeFolder()) / ".local" / "share" / "veltra";
  }
  std::filesystem::create_directories(folder);
  return folder.string();
}

std::string GetLibsDir() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (executable.parent_path().parent_path() / "lib" / "veltra").string();
}

}  // namespace HostFileSystem
