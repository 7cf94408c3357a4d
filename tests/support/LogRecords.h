// Collects the records logged through Boost.Log while the object lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vlt::test {

struct LogRecord {
  std::string severity;  // "info", "warning", "error", ...
  std::string message;
};

class LogRecords {
 public:
  LogRecords();
  ~LogRecords();
  LogRecords(const LogRecords&) = delete;
  LogRecords& operator=(const LogRecords&) = delete;

  std::vector<LogRecord> Records() const;
  // Whether some record's message contains the text.
  bool Contains(const std::string& text) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink;
};

}  // namespace vlt::test
