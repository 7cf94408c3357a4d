// Collects what the code under test writes to a standard stream (std::cout,
// std::cerr) for the life of the object.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace vlt::test {

class CaptureStream {
 public:
  explicit CaptureStream(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf(buffer_.rdbuf())) {}
  ~CaptureStream() { stream_.rdbuf(saved_); }
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  std::string Text() const { return buffer_.str(); }

 private:
  std::ostream& stream_;
  std::ostringstream buffer_;
  std::streambuf* saved_;
};

}  // namespace vlt::test
