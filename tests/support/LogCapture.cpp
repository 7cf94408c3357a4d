#include "support/LogCapture.h"

#include <boost/core/null_deleter.hpp>
#include <boost/log/core.hpp>
#include <boost/make_shared.hpp>

namespace vlt::test {

LogCapture::LogCapture()
    : stream_(boost::make_shared<std::ostringstream>()), sink_(boost::make_shared<Sink>()) {
  sink_->locked_backend()->add_stream(stream_);
  sink_->locked_backend()->auto_flush(true);
  boost::log::core::get()->add_sink(sink_);
}

LogCapture::~LogCapture() {
  boost::log::core::get()->remove_sink(sink_);
  boost::log::core::get()->reset_filter();
}

std::string LogCapture::Text() const {
  sink_->flush();
  return stream_->str();
}

}  // namespace vlt::test
