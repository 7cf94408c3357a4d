// What the tests of every subsystem share: a root to build trees under, and a guard that
// captures what the code under test prints.
#pragma once

#include <cstdio>
#include <ios>
#include <memory>
#include <string>

class Form;

namespace vlt::test {

// A new tree's root (Form::MakeRoot), of type "root" unless named.
std::shared_ptr<Form> MakeRoot(const std::string& type = "root");

// Captures the standard output (std::cout) or error stream (std::cerr) from its construction
// until Finish or its end: whatever writes to it, C++ streams, C stdio or another thread. The
// stream, with the C++ stream's number format, is restored however the scope is left, and a test
// that fails while capturing gets the captured text printed after all.
class CaptureOutput {
 public:
  explicit CaptureOutput(std::ostream& stream);
  ~CaptureOutput();

  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;

  // Stops capturing and returns what was written; later calls return the same text.
  std::string Finish();

 private:
  std::ostream& stream_;
  std::ios_base::fmtflags flags_;
  std::streamsize precision_;
  int fd_ = -1;
  int saved_fd_ = -1;
  std::FILE* file_ = nullptr;
  bool had_failure_ = false;
  std::string text_;
};

}  // namespace vlt::test
