#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/Req.h"

namespace {

// One frame's settling with the window shown; returns whether the next frame
// draws.
bool SettleFrame() {
  return Req::Sync::SettleFrame(false);
}

class ReqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Req::detail::redraw_credits = 0;
    Req::detail::redraw_cancelled = false;
    Req::Sync::EnableDrawOnDemand();
  }
};

TEST_F(ReqTest, OneRequestDrawsExactlyTenFrames) {
  EXPECT_FALSE(Req::Sync::IsDrawRequested());
  std::thread([] { Req::Async::Draw(); }).join();
  int drawn = 0;
  for (int frame = 0; frame < 30; ++frame) drawn += SettleFrame() ? 1 : 0;
  EXPECT_EQ(drawn, 10);
  EXPECT_FALSE(Req::Sync::IsDrawRequested());
}

TEST_F(ReqTest, ARequestEveryFrameKeepsDrawing) {
  for (int frame = 0; frame < 50; ++frame) {
    Req::Async::Draw();
    EXPECT_TRUE(SettleFrame()) << frame;
  }
}

TEST_F(ReqTest, ARepeatedRequestStartsANewCount) {
  Req::Async::Draw();
  for (int frame = 0; frame < 5; ++frame) SettleFrame();
  Req::Async::Draw();
  int drawn = 0;
  for (int frame = 0; frame < 30; ++frame) drawn += SettleFrame() ? 1 : 0;
  EXPECT_EQ(drawn, 10);
}

TEST_F(ReqTest, ASuppressionDropsThisFramesRequestsButNotLaterOnes) {
  Req::Async::Draw();
  Req::Async::SuppressAllDrawRequestsForThisFrame();
  EXPECT_FALSE(SettleFrame());
  EXPECT_FALSE(SettleFrame());
  Req::Async::Draw();
  EXPECT_TRUE(SettleFrame());
}

TEST_F(ReqTest, AnIconifiedWindowDrawsNothingUntilRestored) {
  for (int frame = 0; frame < 20; ++frame) {
    Req::Async::Draw();
    EXPECT_FALSE(Req::Sync::SettleFrame(true)) << frame;
  }
  EXPECT_FALSE(SettleFrame());
  Req::Async::Draw();
  EXPECT_TRUE(SettleFrame());
}

TEST_F(ReqTest, WithoutDrawOnDemandEveryFrameDraws) {
  Req::Sync::DisableDrawOnDemand();
  for (int frame = 0; frame < 30; ++frame) EXPECT_TRUE(SettleFrame()) << frame;
}

TEST_F(ReqTest, CreditsNeverGoBelowZero) {
  for (int frame = 0; frame < 3; ++frame) Req::Sync::ClearExistingDrawRequests();
  EXPECT_EQ(Req::detail::redraw_credits.load(), 0);
}

// A request posted while the main thread settles is never lost: whatever the
// interleaving, it draws its frames (one may be missed when the post lands
// between the readiness read and the credit step of one settlement).
TEST_F(ReqTest, RequestsPostedWhileSettlingAreNotLost) {
  for (int round = 0; round < 200; ++round) {
    Req::detail::redraw_credits = 0;
    std::atomic<bool> posted{false};
    int drawn = 0;
    std::thread poster([&] {
      Req::Async::Draw();
      posted = true;
    });
    while (!posted) drawn += SettleFrame() ? 1 : 0;
    poster.join();
    for (int frame = 0; frame < 20; ++frame) drawn += SettleFrame() ? 1 : 0;
    EXPECT_GE(drawn, 9) << round;
    EXPECT_LE(drawn, 10) << round;
  }
}

}  // namespace
