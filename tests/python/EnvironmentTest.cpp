// The environment's package tools, run against a stand-in environment whose
// interpreter is a script: it records its arguments and answers what the test
// chose. The real environment of the run is put back after each test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "python/PythonTestSupport.h"
#include "support/Process.h"

namespace fs = std::filesystem;

namespace {

// SetUp builds the folder, the script and a first answer before it switches PythonEmbed to them. A
// test then chooses an answer, calls a package tool and reads back the arguments of the latest
// run.
class EnvironmentTest : public vlt::test::PythonTest {
 protected:
  void SetUp() override {
    PythonTest::SetUp();
    venv = vlt::test::MakeTempDir("veltra-venv");
    // The version is the running interpreter's own, so the environment counts as matching: a word
    // such as "python3.11" loses its first six letters and becomes "3.11.0".
    vlt::test::WriteFile((venv / "pyvenv.cfg").string(),
                         "home = /usr/bin\ninclude-system-site-packages = true\nversion = " +
                             PythonEmbed::PythonVersionWord().substr(6) + ".0\n");
    const fs::path python_file = venv / "bin" / PythonEmbed::PythonVersionWord();
    // The script finds its folder from its own path, one level above bin. It writes one argument
    // per line and replaces the file on each run, so only the last call can be read back.
    vlt::test::WriteFile(python_file.string(),
                         "#!/bin/sh\n"
                         "here=\"$(dirname \"$0\")/..\"\n"
                         "printf '%s\\n' \"$@\" > \"$here/arguments\"\n"
                         "cat \"$here/answer\"\n"
                         "exit \"$(cat \"$here/status\")\"\n");
    // A newly written file is not executable, and the script has to be started as a program.
    fs::permissions(python_file, fs::perms::owner_all);
    Answer("", 0);
    PythonEmbed::BuildVenv(venv.string());
  }
  void TearDown() override {
    // The switch back comes before the folder is removed, so PythonEmbed does not stay pointed at
    // a deleted environment.
    PythonEmbed::BuildVenv(vlt::test::PlainVenv());
    fs::remove_all(venv);
  }

  // The answer and exit status stay in force for every later run until the next call replaces
  // them.
  void Answer(const std::string& output, int status) {
    vlt::test::WriteFile((venv / "answer").string(), output);
    vlt::test::WriteFile((venv / "status").string(), std::to_string(status));
  }

  std::vector<std::string> Arguments() {
    std::ifstream file(venv / "arguments");
    std::vector<std::string> arguments;
    for (std::string line; std::getline(file, line);) arguments.push_back(line);
    return arguments;
  }

  fs::path venv;
};

TEST_F(EnvironmentTest, APackageIsInstalledWhenALineStartsWithItsExactName) {
  struct Case {
    std::string listing;
    bool installed;
  };
  // The name must begin the line and be followed by the version: "tensorflow-intel" merely shares
  // the beginning, "Tensorflow" differs in case, and an indented line does not start with the
  // name. A last line without a line end still counts.
  const std::vector<Case> cases{
      {"pip==23.0.1\ntensorflow==2.15.1\nwheel==0.38\n", true},
      {"tensorflow==2.15.1", true},
      {"tensorflow-intel==2.15.1\ntensorflow-io==0.3\n", false},
      {"Tensorflow==2.15.1\n", false},
      {"pip==23.0.1\n  tensorflow==2.15.1\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Answer(c.listing, 0);
    EXPECT_EQ(PythonEmbed::IsVenvPackageInstalled("tensorflow"), c.installed) << c.listing;
  }
  // This is the call of the last case. The --local option leaves out packages of the system's
  // Python, which this environment can otherwise see.
  EXPECT_EQ(Arguments(), (std::vector<std::string>{"-Im", "pip", "list", "--local", "--format",
                                                   "freeze", "--disable-pip-version-check"}));
}

TEST_F(EnvironmentTest, AFailedInstallationIsReportedAndMakesNoRetries) {
  Answer("ERROR: Could not find a version that satisfies the requirement\n", 1);
  EXPECT_FALSE(PythonEmbed::PipInstall("tensorflow==2.15.1"));
  // With --no-input pip cannot stop to ask a question, and with no retries and a ten second
  // timeout an unreachable index does not hold the caller for long.
  EXPECT_EQ(Arguments(),
            (std::vector<std::string>{"-Im", "pip", "install", "--upgrade",
                                      "--disable-pip-version-check", "--no-input", "--retries", "0",
                                      "--timeout", "10", "tensorflow==2.15.1"}));
  // The message reaches the status panel through the Timeline, so it can be read only after
  // draining.
  python.Drain();
  EXPECT_EQ(python.StatusText(), "ERROR: Could not install tensorflow==2.15.1 (see the log)");

  Answer("Successfully installed\n", 0);
  EXPECT_TRUE(PythonEmbed::PipInstall("wheel"));
}

TEST_F(EnvironmentTest, AnEnvironmentOfAnotherPythonReleaseOrWithoutInterpreterIsNotInstalled) {
  EXPECT_TRUE(PythonEmbed::IsVenvInstalled());
  // Release 3.1 differs from the one SetUp wrote, which is enough to reject the environment.
  vlt::test::WriteFile((venv / "pyvenv.cfg").string(), "home = /usr/bin\nversion = 3.1.4\n");
  EXPECT_FALSE(PythonEmbed::IsVenvInstalled());
  // The interpreter script is still in place, so the missing configuration file alone decides the
  // result.
  fs::remove(venv / "pyvenv.cfg");
  EXPECT_FALSE(PythonEmbed::IsVenvInstalled());
}

}  // namespace
