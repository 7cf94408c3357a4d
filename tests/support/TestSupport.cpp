/*
 * Redirects a standard stream, at the level of its file descriptor, into a temporary file and
 * reads the text back. The constructor saves the descriptor with dup and puts the file in its
 * place; Finish undoes this, and the destructor calls Finish for a scope that is left early.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

#include "form/Form.h"

namespace vlt::test {
namespace {

void FlushEverything() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
}

}  // namespace

std::shared_ptr<Form> MakeRoot(const std::string& type) {
  return Form::MakeRoot(type);
}

CaptureOutput::CaptureOutput(std::ostream& stream)
    : stream_(stream), flags_(stream.flags()), precision_(stream.precision()) {
  if (&stream == &std::cout) {
    fd_ = STDOUT_FILENO;
  } else if (&stream == &std::cerr || &stream == &std::clog) {
    fd_ = STDERR_FILENO;
  } else {
    throw std::invalid_argument("CaptureOutput takes std::cout, std::cerr or std::clog");
  }
  // Finish prints the captured text only for a failure that is new since this point.
  had_failure_ = testing::Test::HasFailure();
  // Text buffered earlier belongs to the old target, so it must leave before the descriptor
  // changes.
  FlushEverything();
  file_ = std::tmpfile();
  saved_fd_ = file_ != nullptr ? dup(fd_) : -1;
  if (saved_fd_ < 0 || dup2(fileno(file_), fd_) < 0) {
    if (saved_fd_ >= 0) close(saved_fd_);
    if (file_ != nullptr) std::fclose(file_);
    throw std::runtime_error("CaptureOutput: the stream cannot be redirected");
  }
}

CaptureOutput::~CaptureOutput() {
  Finish();
}

std::string CaptureOutput::Finish() {
  // A null file_ marks a finished capture, so the destructor restores nothing a second time after
  // an explicit Finish.
  if (file_ == nullptr) return text_;
  // Put the stream back
  FlushEverything();
  dup2(saved_fd_, fd_);
  close(saved_fd_);
  stream_.flags(flags_);
  stream_.precision(precision_);

  // Read what was written
  std::rewind(file_);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
    text_.append(buffer, n);
  std::fclose(file_);
  file_ = nullptr;

  // A failure reported while capturing went to the file: show it and what surrounded it.
  if (testing::Test::HasFailure() && !had_failure_) {
    (fd_ == STDOUT_FILENO ? std::cout : std::cerr) << text_ << std::flush;
  }
  return text_;
}

}  // namespace vlt::test
