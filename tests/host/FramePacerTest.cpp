#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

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
