// The process environment and child processes. Children are started from an
// argument vector, never through a shell, so no path or word can change what
// runs; their standard input is the null device, their standard error joins
// their standard output, and they inherit no other descriptor of ours.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vlt {

// Sets the variable, replacing any value. A name the system refuses (empty,
// or holding "=") leaves the environment as it was.
void SetEnvVar(std::string name, std::string value);
// The variable's value, or "" when it is not set.
std::string GetEnvVar(const std::string& name);
// The separator of search-path lists (PATH, PYTHONPATH): ":".
std::string GetEnvPathSeparator();
// Whether the process runs as translated x86 code on another processor.
// Linux runs no such translation: always false.
bool IsPlatformRosetta();

// A blank, the text in double quotes, a blank. Inside the quotes a double
// quote, a dollar sign, a backquote and a backslash get a backslash, so the
// text reads back as one literal word.
std::string Quote(const std::string& text);
// The same, for the program word at the start of a command line.
std::string QuoteExe(const std::string& path);
// A command line as a shell would read it, for logs: every word quoted.
std::string CommandLineText(const std::vector<std::string>& argv);

struct ProcessOptions {
  // The child is killed, with every process it started, when this time has
  // passed; zero or less waits without bound.
  std::chrono::milliseconds timeout{0};
  // Variables set (or, with an empty value, cleared) for the child only.
  std::map<std::string, std::string> environment;
  // The child is killed as soon as this flag reads true (checked every 50 ms).
  const std::atomic<bool>* cancel = nullptr;
  // At most this many bytes of output are kept (the rest is read and
  // dropped); zero keeps everything.
  std::size_t output_limit = 0;
};

struct ProcessResult {
  bool started = false;    // false: the program could not be run at all
  int exit_code = -1;      // the exit status, or 128 + the signal that ended it
  bool timed_out = false;  // killed because the time-out passed
  bool cancelled = false;  // killed because the cancel flag was raised
  std::string output;      // standard output and standard error, as written

  bool Succeeded() const { return started && exit_code == 0 && !timed_out && !cancelled; }
};

// Runs argv[0] (a path, or a name looked up on PATH) with the arguments and
// waits for it. Throws std::invalid_argument for an empty vector; a program
// that cannot be started gives started == false and the reason in `output`.
ProcessResult Execute(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Execute, with the command line and then its output written to the error
// stream and logged, each at severity error (they are diagnostics only; the
// program's console normally leads nowhere).
ProcessResult ExecuteAndLog(const std::vector<std::string>& argv,
                            const ProcessOptions& options = {});

}  // namespace vlt
