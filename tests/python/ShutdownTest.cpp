// Shutdown while another thread is inside Python and a Python task is still
// queued on the Timeline, in a process of its own (the probe): it must end
// with status 0, and under the sanitizers without a report.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/ProcessHelpers.h"
#include "python/PythonTestSupport.h"
#include "support/Process.h"

namespace fs = std::filesystem;

namespace {

TEST(PythonShutdown, EndsCleanlyWithAWorkerInsidePythonAndAPythonTaskQueued) {
  const fs::path folder = vlt::test::MakeTempDir("veltra-shutdown");
  const std::string marker = (folder / "inside").string();
  const std::string script = (folder / "busy.py").string();
  vlt::test::WriteFile(script,
                       "import pathlib, time\n"
                       "c_timeline.Add(lambda: c_universe.AddForm(vmodule.Form('late')))\n"
                       "pathlib.Path(R\"" +
                           marker +
                           "\").touch()\n"
                           "while True:\n"
                           "    time.sleep(0.01)\n");
  vlt::ProcessOptions options;
  options.timeout = std::chrono::minutes(2);
  options.environment = {{"VELTRA_USER_DIR", vlt::test::TestUserFolder()}};
  const vlt::ProcessResult result =
      vlt::Execute({vlt::test::ProbeProgram(), "busy-shutdown", script, marker}, options);
  fs::remove_all(folder);

  EXPECT_TRUE(result.Succeeded()) << result.output;
  EXPECT_NE(result.output.find("probe: finalised with a task queued"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("SystemExit"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Sanitizer"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("runtime error:"), std::string::npos) << result.output;
}

}  // namespace
