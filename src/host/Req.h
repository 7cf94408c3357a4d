// Draw requests: the renderer draws only while a request is pending, and one
// request keeps it drawing for the frames that follow.
//
// A request is a single atomic credit counter rather than a flag plus a
// counter: with two separate atomics a request posted from another thread
// while the main thread settles could be cleared together with the old one.
#pragma once

#include <atomic>

namespace Req {

namespace detail {
// Frames of drawing left; a request sets the full count. "A draw is
// requested" means credits > 0.
extern std::atomic<int> redraw_credits;
// True: draw only on request; false: every frame requests a draw.
extern std::atomic<bool> draw_on_demand;
// All draw requests of this frame are suppressed.
extern std::atomic<bool> redraw_cancelled;
}  // namespace detail

namespace Dev {
// Development switches that no operation sets.
extern std::atomic<bool> force_draw_every_frame;
extern std::atomic<bool> force_draw_never;
}  // namespace Dev

// Frames one request keeps the renderer drawing.
inline constexpr int kRedrawCredits = 10;

namespace Async {
// Any thread: asks for the picture to be redrawn.
void Draw();
// Any thread: drops every draw request of this frame.
void SuppressAllDrawRequestsForThisFrame();
}  // namespace Async

// The settling steps run on the main thread only.
namespace Sync {
void EnableDrawOnDemand();
void DisableDrawOnDemand();
bool IsDrawOnDemand();
bool IsDrawRequested();
// Drops the pending requests when this frame was suppressed.
void AwaitAllAsyncRequests();
// Takes one credit for the frame about to be drawn, never below 0.
void ClearExistingDrawRequests();
void ClearDrawSuppression();
// The settling of one frame, at its end: requests implied by the frame's state
// (drawing every frame, an iconified window that draws nothing, the
// development switches) are posted, then the pending requests are settled.
// Returns whether the next frame draws.
bool SettleFrame(bool window_iconified);
}  // namespace Sync

}  // namespace Req
