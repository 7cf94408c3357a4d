// The start-up of the embedded Python as the program runs it, in a process of
// its own (the probe), in a fresh user folder and with every network address
// pointing at a closed port. This test also makes the environment the other
// Python tests use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/ProcessHelpers.h"
#include "python/PythonCore.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// One run of the probe; its log is the part of the log file it added.
struct ProbeRun {
  vlt::ProcessResult result;
  std::string log;
};

ProbeRun RunProbe(const std::string& user) {
  const fs::path log_file = fs::path(user) / "logs" / "probe.log";
  const std::size_t before = fs::exists(log_file) ? ReadFile(log_file).size() : 0;
  vlt::ProcessOptions options;
  options.timeout = std::chrono::minutes(5);
  options.environment = {{"VELTRA_USER_DIR", user}};
  for (const char* name :
       {"PIP_INDEX_URL", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
    options.environment[name] = "http://127.0.0.1:9/";
  }
  ProbeRun run{vlt::Execute({vlt::test::ProbeProgram(), "start"}, options), ""};
  run.log = ReadFile(log_file).substr(before);
  return run;
}

TEST(PythonStartup, MakesTheEnvironmentOnceWithoutTheNetworkAndLogsThePythonVersion) {
  const std::string user = vlt::test::TestUserFolder();
  fs::remove_all(user);

  const ProbeRun first = RunProbe(user);
  ASSERT_TRUE(first.result.Succeeded()) << first.result.output;
  const fs::path marker = fs::path(user) / "python" / "pyvenv.cfg";
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_NE(ReadFile(marker).find("include-system-site-packages = true"), std::string::npos);
  EXPECT_NE(first.log.find("-Im\"  \"venv\""), std::string::npos) << first.log;
  EXPECT_NE(first.log.find("[i] Python 3."), std::string::npos) << first.log;
  EXPECT_EQ(first.log.find("pip\"  \"install"), std::string::npos)
      << "start-up must not install packages";
  const fs::file_time_type made = fs::last_write_time(marker);

  const ProbeRun second = RunProbe(user);
  ASSERT_TRUE(second.result.Succeeded()) << second.result.output;
  EXPECT_EQ(second.log.find("venv\""), std::string::npos) << "the environment was made again:\n"
                                                          << second.log;
  EXPECT_NE(second.log.find("[i] Python 3."), std::string::npos) << second.log;
  EXPECT_EQ(fs::last_write_time(marker), made);
}

}  // namespace
