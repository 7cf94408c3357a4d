// Blocking waits: until a predicate holds, or for a time.
#pragma once

#include <chrono>
#include <functional>

namespace vlt {

// Calls the predicate until it returns true, without pausing.
void SpinUntil(const std::function<bool()>& predicate);

// Calls the predicate until it returns true, yielding the processor after
// each false.
void YieldUntil(const std::function<bool()>& predicate);

// Calls the predicate until it returns true, sleeping `step` after each false.
// A step of 0 or less tests without pausing.
void SleepUntil(const std::function<bool()>& predicate,
                std::chrono::duration<double, std::milli> step);

// Sleeps the calling thread; 0 or a negative time returns at once.
void SleepFor(std::chrono::duration<double, std::milli> time);
// The same for a plain count of milliseconds. It takes a double, so a
// fraction such as 0.5 ms is not cut to 0 on its way in.
void SleepFor(double milliseconds);

}  // namespace vlt
