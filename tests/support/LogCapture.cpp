/*
 * Keeps in memory the severity and message of each Boost.Log record that reaches the core between
 * construction and destruction. A synchronous sink hands records to the backend on the logging
 * thread, and the backend appends them under a mutex. Readers take the same mutex, copy the list
 * and search or join the copy.
 */
#include "support/LogCapture.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <mutex>

namespace vlt::test {

namespace {

class Backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
 public:
  // A record without a severity or a message is still stored, with that field left empty.
  void consume(const boost::log::record_view& record) {
    LogRecord entry;
    if (auto level = boost::log::extract<boost::log::trivial::severity_level>("Severity", record)) {
      entry.severity = boost::log::trivial::to_string(*level);
    }
    if (auto message = boost::log::extract<std::string>("Message", record))
      entry.message = *message;
    // The sink frontend serialises consume calls only among themselves; this lock keeps a reader
    // on another thread from copying the vector while it grows.
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back(std::move(entry));
  }

  mutable std::mutex mutex;
  std::vector<LogRecord> records;
};

}  // namespace

struct LogCapture::Sink {
  boost::shared_ptr<Backend> backend = boost::make_shared<Backend>();
  boost::shared_ptr<boost::log::sinks::synchronous_sink<Backend>> frontend =
      boost::make_shared<boost::log::sinks::synchronous_sink<Backend>>(backend);
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  // Every record, whatever threshold earlier code set.
  boost::log::core::get()->reset_filter();
  boost::log::core::get()->add_sink(sink_->frontend);
}

LogCapture::~LogCapture() {
  boost::log::core::get()->remove_sink(sink_->frontend);
  boost::log::core::get()->reset_filter();
}

std::vector<LogRecord> LogCapture::Records() const {
  std::lock_guard<std::mutex> lock(sink_->backend->mutex);
  return sink_->backend->records;
}

std::string LogCapture::Text() const {
  std::string text;
  for (const LogRecord& record : Records()) {
    text += record.message;
    // "a" becomes "a\n", "a\n" stays as it is and an empty message gives a lone "\n"; empty() is
    // tested first because back() on an empty string is undefined.
    if (record.message.empty() || record.message.back() != '\n') text += '\n';
  }
  return text;
}

bool LogCapture::Contains(const std::string& text) const {
  for (const LogRecord& record : Records()) {
    if (record.message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vlt::test
