#include "tensor/LogHelper.h"

#include <array>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/trivial.hpp>
#include <ctime>
#include <iostream>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 6> kLevelWords = {"trace",   "debug", "info",
                                                         "warning", "error", "fatal"};

}  // namespace

// The logging library makes its global logger on first use without a lock
// that thread checkers see; making it here, inside this logger's thread-safe
// construction, orders that first use before every thread's records.
LogHelper::LogHelper() {
  boost::log::trivial::logger::get();
}

LogHelper& LogHelper::Instance() {
  static LogHelper logger;
  return logger;
}

std::string LogHelper::TimeStamp() {
  char stamp[80] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "[%m-%d-%Y_t%I%M%S]", &local);
  return stamp;
}

void LogHelper::Message(std::string level, std::string text) {
  std::string line = std::move(level);
  const bool is_error = line.compare(0, 5, "ERROR") == 0;
  line += text;
  {
    // One write per line: the error stream is unbuffered.
    std::lock_guard lock(console_mutex_);
    line += '\n';
    std::cerr << line;
    line.pop_back();
  }
  const std::string stamp = TimeStamp();
  if (is_error) {
    BOOST_LOG_TRIVIAL(error) << stamp << line << std::endl;
  } else {
    BOOST_LOG_TRIVIAL(warning) << stamp << line << std::endl;
  }
}

void LogHelper::SetLoggingLevel(const std::string& level) {
  for (std::size_t i = 0; i < kLevelWords.size(); ++i) {
    if (level == kLevelWords[i]) level_.store(static_cast<int>(i), std::memory_order_relaxed);
  }
  const auto threshold = static_cast<boost::log::trivial::severity_level>(GetLoggingLevel());
  boost::log::core::get()->set_filter(boost::log::trivial::severity >= threshold);
}
