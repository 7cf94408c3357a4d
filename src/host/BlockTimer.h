// Named scope timers: a stamped start and an optional console report when
// the timer ends. Most timers of the program are silent and only keep a
// stamped interval that their owner restamps.
#pragma once

#include <chrono>
#include <exception>
#include <iostream>
#include <mutex>
#include <ratio>
#include <string>
#include <string_view>

namespace vlt {

namespace detail {

template <typename Unit>
constexpr std::string_view UnitWord() {
  if constexpr (std::is_same_v<typename Unit::period, std::ratio<1, 1>>) {
    return "s";
  } else if constexpr (std::is_same_v<typename Unit::period, std::milli>) {
    return "ms";
  } else if constexpr (std::is_same_v<typename Unit::period, std::nano>) {
    return "ns";
  } else {
    static_assert(sizeof(Unit) == 0, "BlockTimer reports in s, ms or ns only");
  }
}

// Timers end on several threads (model loads run on workers) and each report
// changes the console's float format: one report at a time.
inline std::mutex& ReportMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace detail

using Seconds = std::chrono::duration<double, std::ratio<1, 1>>;
using Milliseconds = std::chrono::duration<double, std::milli>;
using Nanoseconds = std::chrono::duration<double, std::nano>;

template <typename Unit = Milliseconds>
class BlockTimer {
 public:
  using Clock = std::chrono::steady_clock;

  std::string name;
  Clock::time_point start;
  bool announce = false;
  bool report = true;

  explicit BlockTimer(std::string timer_name, bool announce_start = false, bool report_end = true)
      : name(std::move(timer_name)), announce(announce_start), report(report_end) {
    if (announce) std::cout << "[TIMER] " << name << " started ...";
    start = Clock::now();
  }

  BlockTimer(const BlockTimer&) = default;
  BlockTimer& operator=(const BlockTimer&) = default;

  // A failure while writing the report cannot be recovered from inside a
  // destructor: it ends the process rather than leaving a half-written line.
  ~BlockTimer() noexcept {
    try {
      const double elapsed = Elapsed();
      std::lock_guard lock(detail::ReportMutex());
      std::cout.unsetf(std::ios_base::floatfield);
      if (announce && report) {
        std::cout << " done in: " << elapsed << " " << detail::UnitWord<Unit>() << "\n";
      } else if (report) {
        std::cout << "[TIMER] " << name << " finished in: " << elapsed << " "
                  << detail::UnitWord<Unit>() << "\n";
      }
      std::cout.setf(std::ios_base::fixed, std::ios_base::floatfield);
    } catch (...) {
      std::terminate();
    }
  }

  // The time since the start, in this timer's unit.
  double Elapsed() const { return std::chrono::duration_cast<Unit>(Clock::now() - start).count(); }

  // Writes the elapsed time whatever the flags; the start stays as it is.
  void print_elapsed() const {
    const double elapsed = Elapsed();
    std::lock_guard lock(detail::ReportMutex());
    std::cout.unsetf(std::ios_base::floatfield);
    std::cout << "[TIMER] " << name << " finished in: " << elapsed << " "
              << detail::UnitWord<Unit>() << "\n";
    std::cout.setf(std::ios_base::fixed, std::ios_base::floatfield);
  }

  // Measures what a timer costs on this machine (multi-line text).
  static std::string TimerSpecs();

  // The steady clock's tick period as "numerator/denominator".
  static std::string TimerResolutionRatioString();
};

extern template class BlockTimer<Seconds>;
extern template class BlockTimer<Milliseconds>;
extern template class BlockTimer<Nanoseconds>;

}  // namespace vlt
