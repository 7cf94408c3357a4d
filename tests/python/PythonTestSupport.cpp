/*
 * Runs one embedded interpreter for a whole test program and turns Python errors into test
 * failures. main registers an environment that loads the embedded files and then starts Python on
 * the shared core; after the last test it finalises it. Before each test the fixture checks that
 * Python is running, builds the API context the first time, and resets the core. Test code then
 * runs in the globals of "__main__", which are not cleared between tests, so names persist.
 */
#include "python/PythonTestSupport.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "form/FormFields.h"
#include "form/Global.h"
#include "formfile/CoreFiles.h"
#include "net/AnalyticsProvider.h"
#include "python/PythonEmbed.h"
#include "transform/Timeline.h"

namespace py = pybind11;

namespace vlt::test {

PythonCore& Python() {
  // Made once and never destroyed: PythonEmbed keeps a pointer to its CoreUI.
  static PythonCore* python_core = new PythonCore();
  return *python_core;
}

void PythonTest::SetUp() {
  // A failed assertion leaves SetUp here, before anything below enters Python.
  ASSERT_TRUE(PythonEmbed::IsInitialized()) << "the interpreter did not start; the tests' Python "
                                               "environments are made by CTest";
  // The static initialiser runs once per program, so later tests reuse the context.
  static const bool context_built = [] {
    PythonEmbed::Lock lock;
    PythonEmbed::BuildVeltraApiContext();
    return true;
  }();
  (void)context_built;
  // Reset drains the Timeline before it clears, so tasks queued by the previous test cannot add to
  // this test's universe.
  python.Reset();
}

py::dict ApiContext() {
  // This lock ends on return, so a caller that uses the dictionary needs a lock of its own.
  PythonEmbed::Lock lock;
  return py::reinterpret_borrow<py::dict>(py::module_::import("__main__").attr("__dict__"));
}

std::string ExecPythonError(const std::string& code) {
  PythonEmbed::Lock lock;
  if (!lock) return "Python is not running";
  try {
    py::dict globals = ApiContext();
    // One dictionary serves as globals and locals, so functions defined by the code can see its
    // other top-level names.
    py::exec(code, globals, globals);
    return "";
  } catch (const std::exception& e) {
    // The lock outlives the try block, so the Python error is read and released while it is held.
    return e.what();
  }
}

void ExecPython(const std::string& code) {
  const std::string error = ExecPythonError(code);
  // The failure is not fatal: the test continues after it.
  if (!error.empty()) ADD_FAILURE() << error << "\nin:\n" << code;
}

void RecordUsageEvents(std::function<void(const std::string&)> record) {
  Analytics::Settings settings;
  if (record) {
    // Reporting needs a service and a token; the hook below stands in for the
    // sender, so nothing is ever sent there.
    settings.report_usage = true;
    settings.service_host = "127.0.0.1:1";
    settings.project_token = "test";
  }
  // Default settings apply while the hook is exchanged, and the new ones follow last, when the
  // hook is already in place.
  Global::Analytics.Configure(Analytics::Settings());
  Global::Analytics.track_hook = [record = std::move(record)](std::string event, nlohmann::json,
                                                              bool) {
    if (record) record(event);
  };
  Global::Analytics.Configure(std::move(settings));
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Binary mode keeps line ends exactly as given, and an existing file is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vlt::test

namespace {

class PythonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    CoreFiles::Embedded = CoreFiles::Embed();
    const std::string venv = std::string(VELTRA_TEST_PYTHON_ENV) == "tensorflow"
                                 ? vlt::test::TensorFlowVenv()
                                 : vlt::test::PlainVenv();
    // If the environment was not made, Python is not started and each PythonTest fails with the
    // message in its SetUp.
    if (std::filesystem::exists(venv + "/pyvenv.cfg"))
      PythonEmbed::Initialize(&vlt::test::Python().core, venv);
  }
  void TearDown() override { PythonEmbed::Finalize(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new PythonEnvironment);
  return RUN_ALL_TESTS();
}
