#include "host/HostFileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/ProcessHelpers.h"
#include "support/Process.h"

namespace fs = std::filesystem;

namespace {

TEST(HostFileSystem, TheUserFolderFollowsTheVariablesAndIsMadeWithItsParents) {
  const fs::path base = vlt::test::MakeTempDir("veltra-user");
  const std::string saved_user = vlt::GetEnvVar("VELTRA_USER_DIR");
  const std::string saved_data = vlt::GetEnvVar("XDG_DATA_HOME");

  vlt::SetEnvVar("VELTRA_USER_DIR", (base / "chosen/deep").string());
  EXPECT_EQ(HostFileSystem::GetUserVeltraDir(), (base / "chosen/deep").string());
  EXPECT_TRUE(fs::is_directory(base / "chosen/deep"));

  unsetenv("VELTRA_USER_DIR");
  vlt::SetEnvVar("XDG_DATA_HOME", (base / "data").string());
  EXPECT_EQ(HostFileSystem::GetUserVeltraDir(), (base / "data/veltra").string());
  EXPECT_TRUE(fs::is_directory(base / "data/veltra"));

  vlt::SetEnvVar("VELTRA_USER_DIR", saved_user);
  vlt::SetEnvVar("XDG_DATA_HOME", saved_data);
  if (saved_user.empty()) unsetenv("VELTRA_USER_DIR");
  if (saved_data.empty()) unsetenv("XDG_DATA_HOME");
  fs::remove_all(base);
}

}  // namespace
