/*
 * Runs child processes through vlt::Execute and turns a failure to start into an exception. The
 * Python runner builds on this: it writes the script to a fresh folder, runs it, deletes the
 * folder and returns the output.
 */
#include "support/Process.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "host/ProcessHelpers.h"

namespace vlt::test {

ProcessResult RunProcess(const std::vector<std::string>& argv) {
  const vlt::ProcessResult run = vlt::Execute(argv);
  if (!run.started) throw std::runtime_error(run.output);
  return ProcessResult{run.exit_code, run.output};
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
  std::filesystem::path dir = MakeTempDir("veltra-py");
  std::filesystem::path file = dir / "script.py";
  // The temporary stream closes at the end of this statement, so the whole script is on disk
  // before the interpreter opens it.
  std::ofstream(file) << script;
  // Debian's interpreter has the python3-* packages; another python3 may come first on PATH.
  std::vector<std::string> argv{"/usr/bin/python3", file.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = RunProcess(argv);
  // Removed before the exit code is looked at, so a failing script leaves no folder either.
  std::filesystem::remove_all(dir);
  if (result.exit_code != 0)
    throw std::runtime_error("python fixture failed (exit " + std::to_string(result.exit_code) +
                             "):\n" + result.output);
  return result.output;
}

std::filesystem::path MakeTempDir(const std::string& prefix) {
  std::random_device device;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path dir = base / (prefix + "-" + std::to_string(device()));
    // create_directory returns false for a folder that already exists, so a taken name leads to
    // another random number, not to a shared folder.
    if (std::filesystem::create_directory(dir)) return dir;
  }
  throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

}  // namespace vlt::test
