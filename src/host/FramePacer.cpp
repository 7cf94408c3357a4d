/*
 * Paces frames with a timer and a flag: IsReadyToUpdate alone restamps the timer and arms the
 * flag, and the waiting methods repeat it until it answers true. The flag then stays set until
 * Rearm, so without that call the next test passes at once.
 */
#include "host/FramePacer.h"

#include <algorithm>
#include <cmath>

#include "host/Waits.h"

namespace vlt {

namespace {
constexpr std::chrono::duration<double, std::milli> kSleepStep(0.5);
}  // namespace

void FramePacer::SetMaxUpdateRate(float rate) {
  // NaN needs its own test, since std::max(rate, FLT_EPSILON) returns its first argument when the
  // comparison is false.
  max_update_rate.exchange(std::isnan(rate) ? FLT_EPSILON : std::max(rate, FLT_EPSILON));
}

std::chrono::duration<double, std::milli> FramePacer::MinFrameTime() const {
  return std::chrono::duration<double, std::milli>(1000.0 / MaxUpdateRate());
}

bool FramePacer::IsReadyToUpdate() {
  if (!frame_timer) frame_timer.emplace("Mainloop frametimer", false, false);
  const double elapsed = frame_timer->Elapsed();
  const bool candidate = elapsed > 1000.0 / static_cast<double>(MaxUpdateRate());
  // Lateness is not made up: at rate 60, a period found over at 18 ms starts the next one there,
  // not at 16.67 ms.
  if (candidate) frame_timer->start = BlockTimer<Milliseconds>::Clock::now();
  bool expected = false;
  // A cleared flag takes the candidate; a set one stays set. Either way the
  // answer is the flag as it was.
  if (ready.compare_exchange_strong(expected, candidate)) return false;
  return expected;
}

void FramePacer::SleepUntilReadyToUpdate() {
  SleepUntil([this] { return IsReadyToUpdate(); }, kSleepStep);
}

void FramePacer::WaitUntilReadyToUpdate(const Wait& wait) {
  while (!IsReadyToUpdate()) wait(std::max(TimeUntilReady(), kSleepStep));
}

std::chrono::duration<double, std::milli> FramePacer::TimeUntilReady() const {
  // An armed flag gives 0 although the timer was just restamped, so WaitUntilReadyToUpdate waits a
  // single step before the test that answers true.
  if (ready.load() || !frame_timer) return std::chrono::duration<double, std::milli>(0.0);
  const double left = 1000.0 / static_cast<double>(MaxUpdateRate()) - frame_timer->Elapsed();
  return std::chrono::duration<double, std::milli>(std::max(left, 0.0));
}

void FramePacer::SpinUntilReadyToUpdate() {
  SpinUntil([this] { return IsReadyToUpdate(); });
}

void FramePacer::YieldUntilReadyToUpdate() {
  YieldUntil([this] { return IsReadyToUpdate(); });
}

}  // namespace vlt
