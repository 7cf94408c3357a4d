// Collects the records that reach the logging library's core while it lives,
// as the per-run log file would receive them (one record's text per record).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vlt::test {

struct LogRecord {
  std::string severity;  // "info", "warning", "error", ...
  std::string message;
};

class LogCapture {
 public:
  // Lifts any filter of the core, so that every record is collected.
  LogCapture();
  // Removes the capture and the core's filter.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record's text, each ending in a line feed.
  std::string Text() const;
  std::vector<LogRecord> Records() const;
  // Whether some record's text contains the text.
  bool Contains(const std::string& text) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace vlt::test
