#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "host/FramePacer.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(FramePacer, TheFirstFrameStartsAtOnce) {
  vlt::FramePacer pacer;
  pacer.SetMaxUpdateRate(1.0f);
  EXPECT_TRUE(pacer.IsReadyToUpdate());
  EXPECT_TRUE(pacer.Rearm());
  EXPECT_FALSE(pacer.IsReadyToUpdate());
}

TEST(FramePacer, TheTestThatFindsThePeriodOverArmsTheNextOne) {
  vlt::FramePacer pacer;
  pacer.SetMaxUpdateRate(1000.0f);  // 1 ms
  ASSERT_TRUE(pacer.IsReadyToUpdate());
  pacer.Rearm();
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!pacer.IsReadyToUpdate() && Clock::now() < deadline) {
  }
  // The finding test said false; this one, right after it, says true and
  // keeps saying so until the frame ends.
  EXPECT_TRUE(pacer.IsReadyToUpdate());
  EXPECT_TRUE(pacer.Rearm());
  EXPECT_FALSE(pacer.IsReadyToUpdate());
}

TEST(FramePacer, FramesStartNoFasterThanTheRate) {
  vlt::FramePacer pacer;
  pacer.SetMaxUpdateRate(100.0f);
  pacer.SleepUntilReadyToUpdate();
  pacer.Rearm();
  const auto start = Clock::now();
  constexpr int kFrames = 10;
  for (int frame = 0; frame < kFrames; ++frame) {
    pacer.SleepUntilReadyToUpdate();
    pacer.Rearm();
  }
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(10 * kFrames));
}

// A wait that returns early (it ran a task) is asked again for what is left; frames still
// start no faster than the rate, and the waits ask for the period's rest, not fixed steps.
TEST(FramePacer, AWaitThatReturnsEarlyNeitherHastensNorDelaysTheFrame) {
  vlt::FramePacer pacer;
  pacer.SetMaxUpdateRate(20.0f);  // 50 ms
  pacer.SleepUntilReadyToUpdate();
  pacer.Rearm();
  const auto start = Clock::now();
  std::vector<double> asked;
  pacer.WaitUntilReadyToUpdate([&](std::chrono::duration<double, std::milli> longest) {
    asked.push_back(longest.count());
    // Every other wait is cut short, as by a posted task.
    if (asked.size() % 2 == 0) std::this_thread::sleep_for(longest);
  });
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(5));
  ASSERT_GE(asked.size(), 3u);
  EXPECT_GT(asked[0], 40.0) << "the first wait asks for nearly the whole period";
  EXPECT_LE(asked[0], 50.0);
  EXPECT_LE(asked[1], asked[0]);
  // The test that found the period over is followed by one step.
  EXPECT_DOUBLE_EQ(asked.back(), 0.5);
  EXPECT_TRUE(pacer.Rearm());
}

TEST(FramePacer, ARateThatIsNoRateStillGivesAFinitePeriod) {
  for (const float rate : {0.0f, -60.0f, std::numeric_limits<float>::quiet_NaN()}) {
    vlt::FramePacer pacer;
    pacer.SetMaxUpdateRate(rate);
    EXPECT_EQ(pacer.MaxUpdateRate(), FLT_EPSILON) << rate;
    EXPECT_TRUE(std::isfinite(pacer.MinFrameTime().count())) << rate;
  }
  vlt::FramePacer pacer;
  pacer.SetMaxUpdateRate(50.0f);
  EXPECT_DOUBLE_EQ(pacer.MinFrameTime().count(), 20.0);
}

}  // namespace
