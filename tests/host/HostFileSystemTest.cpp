// The program's places on disk: the resources folder, the user folder with its
// logs and certificates, and the log file's name and writing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/log/core.hpp>
#include <boost/log/trivial.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "host/HostFileSystem.h"
#include "host/Platform.h"
#include "support/Process.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Sets (or unsets) an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class HostFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = vlt::test::MakeTempDir("host-fs");
    saved_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    fs::remove_all(folder_);
  }
  fs::path folder_;
  fs::path saved_cwd_;
};

TEST_F(HostFileSystemTest, TheUserFolderIsChosenByTheEnvironmentAndMadeWithItsParents) {
  const fs::path home = folder_ / "home";
  fs::create_directories(home);
  struct Case {
    std::optional<std::string> user_dir;
    std::optional<std::string> data_home;
    fs::path expected;
  } cases[] = {
      {(folder_ / "chosen" / "deep").string(), (folder_ / "xdg").string(),
       folder_ / "chosen" / "deep"},
      {std::nullopt, (folder_ / "xdg").string(), folder_ / "xdg" / "veltra"},
      {std::nullopt, std::nullopt, home / ".local" / "share" / "veltra"},
  };
  for (const Case& c : cases) {
    ScopedVariable user(("VELTRA_USER_DIR"), c.user_dir);
    ScopedVariable data(("XDG_DATA_HOME"), c.data_home);
    ScopedVariable home_variable("HOME", home.string());
    const fs::path made = HostFileSystem::GetUserVeltraDir();
    // The user database knows this user's home; HOME only stands in without it.
    if (!c.user_dir && !c.data_home) {
      EXPECT_EQ(made.filename(), "veltra");
      continue;
    }
    EXPECT_EQ(made, c.expected);
    EXPECT_TRUE(fs::is_directory(made));
  }
}

TEST_F(HostFileSystemTest, TheResourcesFolderBecomesTheWorkingDirectory) {
  fs::create_directories(folder_ / "resources");
  {
    ScopedVariable resources("VELTRA_RESOURCES", (folder_ / "resources").string());
    HostFileSystem::ChangeRoot();
    EXPECT_EQ(fs::current_path(), fs::canonical(folder_ / "resources"));
  }
  // A named folder that is not there is passed over, never fatal.
  fs::current_path(folder_);
  ScopedVariable missing("VELTRA_RESOURCES", (folder_ / "missing").string());
  EXPECT_NE(vlt::platform::ResourcesFolder(), std::optional<fs::path>(folder_ / "missing"));
}

TEST_F(HostFileSystemTest, TheLogStampUsesTheTwelveHourClock) {
  ScopedVariable zone("TZ", "UTC");
  tzset();
  // 14:05:09 on 7 March 2021.
  EXPECT_EQ(HostFileSystem::LogTimeStamp(1615125909), "03-07-2021_t020509");
  // Twelve hours earlier gives the same stamp.
  EXPECT_EQ(HostFileSystem::LogTimeStamp(1615125909 - 12 * 3600), "03-07-2021_t020509");
}

TEST_F(HostFileSystemTest, ARunAppendsToALogOfTheSameNameAndKeepsInfoAndAbove) {
  ScopedVariable user("VELTRA_USER_DIR", (folder_ / "user").string());
  // What a run of the same second (or twelve hours earlier) left. The stamp is
  // taken on both sides of the set-up, in case a second boundary falls between.
  std::string stamp;
  do {
    stamp = HostFileSystem::LogTimeStamp(std::time(nullptr));
    fs::create_directories(folder_ / "user" / "logs");
    std::ofstream(folder_ / "user" / "logs" / ("veltra_error_log_" + stamp + ".log"))
        << "earlier run\n";
    HostFileSystem::SetupLogs();
  } while (HostFileSystem::logFile.find(stamp) == std::string::npos);

  BOOST_LOG_TRIVIAL(error) << "[!] an error record";
  BOOST_LOG_TRIVIAL(info) << "an info record ending in a line feed\n";
  BOOST_LOG_TRIVIAL(debug) << "a debug record";
  HostFileSystem::FlushLogs();

  EXPECT_EQ(HostFileSystem::analyticsFile, (folder_ / "user" / "logs" / "data.log").string());
  EXPECT_EQ(ReadFile(HostFileSystem::logFile),
            "earlier run\n[!] an error record\nan info record ending in a line feed\n");
  boost::log::core::get()->remove_all_sinks();
}

TEST_F(HostFileSystemTest, CertificatesAreCopiedWithoutReplacingTheUsers) {
  ScopedVariable user("VELTRA_USER_DIR", (folder_ / "user").string());
  fs::create_directories(folder_ / "bundle" / "certificate");
  std::ofstream(folder_ / "bundle" / "certificate" / "root.pem") << "bundle root";
  std::ofstream(folder_ / "bundle" / "certificate" / "new.pem") << "bundle new";
  fs::create_directories(folder_ / "user" / "certificate");
  std::ofstream(folder_ / "user" / "certificate" / "root.pem") << "user's own";

  fs::current_path(folder_ / "bundle");
  HostFileSystem::SetupCertificate();
  EXPECT_EQ(HostFileSystem::certificatePath, (folder_ / "user" / "certificate" / "").string());
  EXPECT_EQ(ReadFile(folder_ / "user" / "certificate" / "root.pem"), "user's own");
  EXPECT_EQ(ReadFile(folder_ / "user" / "certificate" / "new.pem"), "bundle new");

  // A bundle without certificates still gives the user a folder.
  fs::remove_all(folder_ / "user");
  fs::current_path(folder_);
  HostFileSystem::SetupCertificate();
  EXPECT_TRUE(fs::is_directory(folder_ / "user" / "certificate"));
}

}  // namespace
