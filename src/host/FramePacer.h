// Holds the frame loop to a rate: a frame may start once more than 1000/rate
// milliseconds have passed since the last time a test found the period over.
// The first frame starts at once; the loop re-arms the pacer at the end of
// every frame. Main thread; the rate and the flag are atomics all the same.
#pragma once

#include <atomic>
#include <cfloat>
#include <chrono>
#include <functional>
#include <optional>

#include "host/BlockTimer.h"

namespace vlt {

class FramePacer {
 public:
  // Frames per second; the larger of the rate and FLT_EPSILON (also for NaN),
  // so the period is always finite.
  void SetMaxUpdateRate(float rate);
  float MaxUpdateRate() const { return max_update_rate.load(); }
  // 1000 / rate, in milliseconds.
  std::chrono::duration<double, std::milli> MinFrameTime() const;

  // One pacing test: true when the next frame may start. The test that finds
  // the period over restamps the timer and arms the flag but still answers
  // false; the next test answers true.
  bool IsReadyToUpdate();
  // Tests in steps of 0.5 ms, sleeping between them.
  void SleepUntilReadyToUpdate();
  // Waits for up to the given time, or less when something wakes it.
  using Wait = std::function<void(std::chrono::duration<double, std::milli>)>;
  // Tests as the sleeping wait does, but between two tests waits through `wait` for as long as
  // the period has left (one step at least), so a wait that returns early can do work in the
  // time between frames without delaying the next one.
  void WaitUntilReadyToUpdate(const Wait& wait);
  // Milliseconds left of the period; 0 once a test found it over.
  std::chrono::duration<double, std::milli> TimeUntilReady() const;
  void SpinUntilReadyToUpdate();
  void YieldUntilReadyToUpdate();
  // End of frame: clears the flag and returns its previous value.
  bool Rearm() { return ready.exchange(false); }

 private:
  std::atomic<float> max_update_rate{FLT_MAX};
  std::atomic<bool> ready{true};
  // Started by the first test; its start is the last time the period was found over.
  std::optional<BlockTimer<Milliseconds>> frame_timer;
};

}  // namespace vlt
