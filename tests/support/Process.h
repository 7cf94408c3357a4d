// Child processes for tests: fixture makers and tools, run with an argument
// vector (no shell).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vlt::test {

struct ProcessResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up on PATH) and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv);

// Runs a Python script with Debian's own interpreter (numpy, onnx, PIL are
// installed for it); throws std::runtime_error with its output when it fails.
std::string RunPython(const std::string& script, const std::vector<std::string>& args = {});

// A fresh, empty folder under the system's temporary folder, removed by the
// caller or left for inspection.
std::filesystem::path MakeTempDir(const std::string& prefix);

}  // namespace vlt::test
