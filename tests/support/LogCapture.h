// Collects the records that reach the logging library's core while it lives,
// as the per-run log file would receive them (one record's text per record).
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>

namespace vlt::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const;

 private:
  using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
  boost::shared_ptr<std::ostringstream> stream_;
  boost::shared_ptr<Sink> sink_;
};

}  // namespace vlt::test
