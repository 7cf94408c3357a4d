#include "host/Req.h"

namespace Req {

namespace detail {
std::atomic<int> redraw_credits{0};
std::atomic<bool> draw_on_demand{false};
std::atomic<bool> redraw_cancelled{false};
}  // namespace detail

namespace Dev {
std::atomic<bool> force_draw_every_frame{false};
std::atomic<bool> force_draw_never{false};
}  // namespace Dev

namespace Async {

void Draw() {
  detail::redraw_credits.store(kRedrawCredits);
}

void SuppressAllDrawRequestsForThisFrame() {
  detail::redraw_cancelled.store(true);
}

}  // namespace Async

namespace Sync {

void EnableDrawOnDemand() {
  detail::draw_on_demand.store(true);
}

void DisableDrawOnDemand() {
  detail::draw_on_demand.store(false);
}

bool IsDrawOnDemand() {
  return detail::draw_on_demand.load();
}

bool IsDrawRequested() {
  return detail::redraw_credits.load() > 0;
}

void AwaitAllAsyncRequests() {
  if (detail::redraw_cancelled.load()) detail::redraw_credits.store(0);
}

void ClearExistingDrawRequests() {
  // A compare-exchange, so a request stored between our read and our write
  // is not overwritten by the lowered old count: the exchange fails and the
  // fresh full count survives for the next frame.
  int credits = detail::redraw_credits.load();
  while (credits > 0 && !detail::redraw_credits.compare_exchange_weak(credits, credits - 1)) {
  }
}

void ClearDrawSuppression() {
  detail::redraw_cancelled.store(false);
}

bool SettleFrame(bool window_iconified) {
  if (!IsDrawOnDemand()) Async::Draw();
  if (window_iconified) Async::SuppressAllDrawRequestsForThisFrame();
  if (Dev::force_draw_every_frame.load()) {
    ClearDrawSuppression();
    Async::Draw();
  }
  if (Dev::force_draw_never.load()) Async::SuppressAllDrawRequestsForThisFrame();
  AwaitAllAsyncRequests();
  const bool draws = IsDrawRequested();
  ClearExistingDrawRequests();
  ClearDrawSuppression();
  return draws;
}

}  // namespace Sync

}  // namespace Req
