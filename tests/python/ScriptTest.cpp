// Running scripts: the API context, variables, script texts from the embedded
// table or the disk, and how the errors scripts raise reach the user.
#include <gtest/gtest.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <mutex>

#include "python/PythonTestSupport.h"
#include "support/LogCapture.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "transform/Timeline.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

using vlt::test::ExecPython;

// Each test gets a fresh folder for its scripts, but the interpreter and its globals are shared,
// so the tests use distinct variable names.
class ScriptTest : public vlt::test::PythonTest {
 protected:
  void SetUp() override {
    PythonTest::SetUp();
    folder = vlt::test::MakeTempDir("veltra-scripts");
  }
  void TearDown() override { fs::remove_all(folder); }

  // Writes the script and runs it in the API context.
  bool RunScript(const std::string& name, const std::string& code, bool echo = false) {
    const std::string path = (folder / name).string();
    vlt::test::WriteFile(path, code);
    // The lock is declared before the context and so is destroyed after it: the dictionary's
    // reference is dropped while the lock is still held.
    PythonEmbed::Lock lock;
    py::dict context = PythonEmbed::BuildVeltraApiContext();
    return PythonEmbed::ExecScript(path, context, echo);
  }

  fs::path folder;
};

TEST_F(ScriptTest, ADiskScriptRunsWithOrWithoutItsLastLineEndAndHidesTheStatus) {
  // A message is posted first, so that the hidden status at the end is the work of the scripts and
  // not just the state Reset left behind.
  python.core.timeline->DisplayMessage("Keras:", "running model...");
  // This text has no line end, the next one has. It also records __file__, which must be the path
  // the script was run by.
  EXPECT_TRUE(RunScript("a.py", "ran_a = __file__"));
  EXPECT_TRUE(RunScript("b.py", "ran_b = 2\n"));
  EXPECT_EQ(vlt::test::PythonGlobal<std::string>("ran_a"), (folder / "a.py").string());
  EXPECT_EQ(vlt::test::PythonGlobal<int>("ran_b"), 2);
  python.Drain();
  EXPECT_FALSE(python.StatusShown());
}

TEST_F(ScriptTest, TheEmbeddedScriptOfAPathRunsRatherThanTheDiskFile) {
  const fs::path previous = fs::current_path();
  // A file with the same relative path is placed in what becomes the working folder, so the disk
  // copy could be found. Its marker variable would show that it had run.
  vlt::test::WriteFile((folder / "scripts/v10/api.py").string(), "disk_api_ran = True\n");
  fs::current_path(folder);
  {
    PythonEmbed::Lock lock;
    py::dict context = PythonEmbed::BuildVeltraApiContext();
    EXPECT_TRUE(PythonEmbed::ExecScript("scripts/v10/api.py", context, false));
    EXPECT_FALSE(context.contains("disk_api_ran"));
    EXPECT_TRUE(context.contains("Context"));
  }
  // The working folder belongs to the whole process, so it is put back for later tests and before
  // TearDown deletes the folder.
  fs::current_path(previous);
}

TEST_F(ScriptTest, AScriptFoundNowhereRunsNothingAndReportsNothing) {
  vlt::test::LogCapture log;
  PythonEmbed::Lock lock;
  py::dict context = PythonEmbed::BuildVeltraApiContext();
  // Counted after the context is built, so records from that step do not matter.
  const std::size_t records = log.Records().size();
  EXPECT_FALSE(PythonEmbed::ExecScript((folder / "missing.py").string(), context, false));
  EXPECT_EQ(log.Records().size(), records);
  python.Drain();
  EXPECT_FALSE(python.StatusShown());
}

TEST_F(ScriptTest, ErrorsShowTheirFirstLineOrAFriendlierText) {
  struct Case {
    std::string code;
    std::string status;
    bool error_event;
  };
  // The first error shows its own first line, line end included, and sends no event. The second is
  // replaced by a friendlier text, and the third gets "ERROR: " in front; both of these send one.
  // In neither of the last two does the status end in a line end.
  const std::vector<Case> cases{
      {"def f():\n    raise ValueError('bad shape')\nf()\n", "ValueError: bad shape\n", false},
      {"raise ValueError('No model found in config file.')\n",
       "ERROR: No model found. This might be a weights-only file.", true},
      {"undefined_name\n", "ERROR: NameError: name 'undefined_name' is not defined", true},
  };
  std::mutex mutex;
  std::vector<std::string> events;
  vlt::test::RecordUsageEvents([&](const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(name);
  });
  for (const Case& c : cases) {
    // Events are cleared for each case, so the comparison below sees only its own and an "Error"
    // sent twice would not match.
    events.clear();
    vlt::test::LogCapture log;
    EXPECT_FALSE(RunScript("error.py", c.code));
    python.Drain();
    EXPECT_TRUE(python.StatusShown());
    EXPECT_EQ(python.StatusText(), c.status);
    EXPECT_EQ(events == std::vector<std::string>{"Error"}, c.error_event) << c.code;
    // Either word marks the part that tells where the error arose, which the status panel leaves
    // out.
    EXPECT_TRUE(log.Contains("Traceback") || log.Contains("At:")) << "the whole error is logged";
  }
  // The recorder refers to local variables of this test, so it has to be removed before they go
  // out of scope.
  vlt::test::RecordUsageEvents(nullptr);
}

TEST_F(ScriptTest, ReservedNamesAreRefusedAndLeaveTheContextAsItWas) {
  PythonEmbed::Lock lock;
  py::dict context = PythonEmbed::BuildVeltraApiContext();
  // Kept to show below that the refused calls left the very same object under the name, not merely
  // an equal one.
  py::object universe = context["c_universe"];
  for (const char* name : {"c_timeline", "c_universe", "c_kerasmanager"}) {
    vlt::test::CaptureOutput errors(std::cerr);
    std::string refusal;
    try {
      PythonEmbed::AddVar(name, std::string("x"), context);
    } catch (const std::runtime_error& e) {
      refusal = e.what();
    }
    EXPECT_EQ(refusal, "Reserved Variable Names");
    // The assignment is printed even though it is refused, so the output appears before the error
    // is thrown.
    EXPECT_EQ(errors.Finish(), std::string("Python variable: ") + name + " = x\n");
    EXPECT_THROW(PythonEmbed::AddVar(name, std::make_shared<Form>("f"), context),
                 std::runtime_error);
  }
  EXPECT_TRUE(py::object(context["c_universe"]).is(universe));
  // The byte 0xff never occurs in UTF-8, so the text cannot become a Python string. A null form,
  // in contrast, is accepted and becomes None.
  EXPECT_THROW(PythonEmbed::AddVar("bad_text", std::string("\xff"), context), std::runtime_error);
  PythonEmbed::AddVar("no_form", std::shared_ptr<Form>(), context);
  EXPECT_TRUE(context["no_form"].is_none());
}

TEST_F(ScriptTest, EveryContextBuildReturnsTheSameGlobals) {
  PythonEmbed::Lock lock;
  py::dict first = PythonEmbed::BuildVeltraApiContext();
  PythonEmbed::AddVar("kept", std::string("yes"), first);
  py::dict second = PythonEmbed::BuildVeltraApiContext();
  // Both calls return one dictionary, not two equal ones, so a variable added through the first is
  // visible through the second. Variables therefore outlive the test that set them.
  EXPECT_TRUE(first.is(second));
  EXPECT_EQ(second["kept"].cast<std::string>(), "yes");
}

TEST_F(ScriptTest, EchoWritesTheScriptToTheErrorStreamAndTheLog) {
  vlt::test::LogCapture log;
  vlt::test::CaptureOutput errors(std::cerr);
  EXPECT_TRUE(RunScript("echo.py", "echoed = 1\n", true));
  // Finish is called twice and both calls must return the captured text: the script itself and the
  // prefix that introduces it.
  EXPECT_NE(errors.Finish().find("echoed = 1"), std::string::npos);
  EXPECT_NE(errors.Finish().find("%> py::exec( "), std::string::npos);
  bool logged = false;
  for (const vlt::test::LogRecord& record : log.Records()) {
    // One record has to match in both severity and text; an info record and a separate match at
    // another level would not do.
    logged |= record.severity == "info" && record.message.find("echoed = 1") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(ScriptTest, TheContextSearchesTheEnvironmentFirstAndTheStandardLibraryLast) {
  const std::vector<std::string> paths = PythonEmbed::GetDefaultSysPaths();
  // Stops the test before front and back are used on a list that is too short.
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths.front(),
            PythonEmbed::GetPortablePythonDir() + "/lib/" + PythonEmbed::PythonVersionWord());
  // The expected folder is that of the plain environment, so this test belongs in the program that
  // runs on it.
  EXPECT_EQ(paths.back(),
            vlt::test::PlainVenv() + "/lib/" + PythonEmbed::PythonVersionWord() + "/site-packages");
  ExecPython(
      "import sys, numpy\n"
      "search_path = list(sys.path)\n");
  const auto search_path = vlt::test::PythonGlobal<std::vector<std::string>>("search_path");
  // sys.path must be the list read backwards, with nothing added: the last entry, the
  // environment's site-packages, is searched first, and the first entry, the standard library,
  // last.
  EXPECT_EQ(search_path, std::vector<std::string>(paths.rbegin(), paths.rend()));
}

}  // namespace
