#include "host/Waits.h"

#include <sched.h>

#include <cmath>
#include <limits>
#include <thread>

namespace vlt {

namespace {

// Whole nanoseconds, rounded up so a tiny positive wait still sleeps; a wait
// too long to count in nanoseconds sleeps the longest count there is.
std::chrono::nanoseconds ToSleepNanoseconds(std::chrono::duration<double, std::milli> time) {
  const double ns = std::ceil(time.count() * 1e6);
  constexpr auto kMax = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  if (!(ns < static_cast<double>(kMax))) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(ns));
}

}  // namespace

void SpinUntil(const std::function<bool()>& predicate) {
  while (!predicate()) {
  }
}

void YieldUntil(const std::function<bool()>& predicate) {
  while (!predicate()) sched_yield();
}

void SleepUntil(const std::function<bool()>& predicate,
                std::chrono::duration<double, std::milli> step) {
  while (!predicate()) SleepFor(step);
}

void SleepFor(std::chrono::duration<double, std::milli> time) {
  if (!(time.count() > 0.0)) return;
  std::this_thread::sleep_for(ToSleepNanoseconds(time));
}

void SleepFor(double milliseconds) {
  SleepFor(std::chrono::duration<double, std::milli>(milliseconds));
}

}  // namespace vlt
