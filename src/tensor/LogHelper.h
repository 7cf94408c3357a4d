// The process-wide logger of model work, tensor views, commands and the API's
// model inputs. Each message goes to the error stream as a console line and,
// stamped with the local time, to the logging library's core, whose file sink
// the host sets up at start-up.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

class LogHelper {
 public:
  static LogHelper& Instance();

  // Writes `level` + `text` to the error stream and logs it with a time stamp:
  // at error severity when the level word begins with "ERROR", warning otherwise.
  void Message(std::string level, std::string text);
  // "trace" 0 … "fatal" 5; another word keeps the current level. Always installs
  // the core filter for the (possibly unchanged) level, replacing the start-up one.
  void SetLoggingLevel(const std::string& level);
  int GetLoggingLevel() const { return level_.load(std::memory_order_relaxed); }

  // The local time as "[%m-%d-%Y_t%I%M%S]".
  static std::string TimeStamp();

 private:
  LogHelper();

  std::atomic<int> level_{3};
  // Keeps console lines of different threads whole.
  std::mutex console_mutex_;
};
