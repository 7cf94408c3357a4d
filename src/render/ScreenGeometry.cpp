/*
 * Turns framebuffer sizes, fractional panel boxes and cursor points into whole pixels, computing
 * in floating point before narrowing to int. The public functions depend only on their arguments
 * and need no order of calls. Casts truncate toward zero, while view boxes round explicitly first.
 */
#include "render/ScreenGeometry.h"

#include <algorithm>
#include <cmath>

namespace vlt::render {

WindowPlacement PlaceWindow(int framebuffer_width, int framebuffer_height) {
  WindowPlacement placement;
  // The shorter side takes the 85% and the other follows from the aspect: 1920 x 1080 gives height
  // 918, width 1632 and offset (244, 137).
  if (framebuffer_height > framebuffer_width) {
    placement.width = static_cast<int>(framebuffer_width * 0.85);
    placement.height = static_cast<int>(static_cast<float>(placement.width) / kWideAspect);
  } else {
    placement.height = static_cast<int>(framebuffer_height * 0.85);
    placement.width = static_cast<int>(static_cast<float>(placement.height) * kWideAspect);
  }
  placement.x = static_cast<int>(placement.width * 0.15);
  placement.y = static_cast<int>(placement.height * 0.15);
  return placement;
}

glm::ivec2 CapFramebufferSize(int width, int height, bool limitTo1080p, bool limitTo1440p) {
  const double pixels = static_cast<double>(width) * height;
  double cap = 0.0;
  if (limitTo1080p) {
    if (pixels > kPixelCap1080p) cap = kPixelCap1080p;
  } else if (limitTo1440p) {
    if (pixels > kPixelCap1440p) cap = kPixelCap1440p;
  }
  if (cap == 0.0 || height <= 0) return {width, height};
  const double ratio = static_cast<double>(width) / height;
  // Solves height * (height * ratio) = cap. 2560 x 1600 under the 1080p cap has ratio 1.6, so
  // sqrt(1296000) truncates to 1138 and the width to 1820, just below the cap.
  const int capped_height = static_cast<int>(std::sqrt(cap / ratio));
  return {static_cast<int>(capped_height * ratio), capped_height};
}

namespace {

// A pixel count from a panel's fraction: a size or place that is not a
// finite number (a form's NaN, a division by zero) is none, and a huge one
// stops where the GL's own limits would, so no conversion to int overflows.
int Pixels(double pixels) {
  constexpr double kLimit = 1 << 24;
  // Tested before the clamp, since std::clamp passes a NaN through.
  if (!std::isfinite(pixels)) return 0;
  return static_cast<int>(std::clamp(pixels, -kLimit, kLimit));
}

}  // namespace

ViewBox ComputeViewBox(const glm::dvec4& box, int framebuffer_width, int framebuffer_height) {
  ViewBox view;
  // A viewport has no negative extent.
  view.width = std::max(0, Pixels(std::ceil(box.z * framebuffer_width)));
  view.height = std::max(0, Pixels(std::ceil(box.w * framebuffer_height)));
  view.x = Pixels(std::floor(box.x * framebuffer_width));
  view.y = Pixels(std::floor(box.y * framebuffer_height));
  view.aspect = view.width == 0 || view.height == 0
                    ? 1.0f
                    : static_cast<float>(view.width) / static_cast<float>(view.height);
  return view;
}

std::optional<glm::ivec2> AspectCorrection(int width, int height, float ratio, float tolerance,
                                           int work_height) {
  const float current = static_cast<float>(width) / static_cast<float>(height);
  // Negated so that a NaN ratio also yields no correction.
  if (!(std::abs(current - ratio) > std::abs(tolerance))) return std::nullopt;
  // Below the usable height the width is kept, otherwise the height: for ratio 2, 1600 x 1000
  // becomes 1600 x 800 when work_height is 1040, but 2000 x 1000 when it is 1000.
  if (height < work_height) return glm::ivec2(width, static_cast<int>(width / ratio));
  return glm::ivec2(static_cast<int>(height * ratio), height);
}

std::optional<glm::ivec2> PickPixel(double x, double y, double hi_dpi_scale, int fbo_width,
                                    int fbo_height, int window_fb_width, int window_fb_height) {
  if (window_fb_width <= 0 || fbo_width <= 0 || fbo_height <= 0) return std::nullopt;
  const double scaled_x = std::trunc(x * hi_dpi_scale);
  const double scaled_y = std::trunc(y * hi_dpi_scale);
  const double k = static_cast<float>(fbo_width) / static_cast<float>(window_fb_width);
  const double column = std::trunc(scaled_x * k);
  // Flips y to count from the bottom before scaling. With a 1600 x 1200 window framebuffer and k =
  // 0.5, scaled_y = 100 gives 1099 * 0.5, row 549.
  const double row = std::trunc((window_fb_height - 1 - scaled_y) * k);
  // Cursor positions outside the window arrive during drags.
  if (!(column >= 0 && column < fbo_width && row >= 0 && row < fbo_height)) return std::nullopt;
  return glm::ivec2(static_cast<int>(column), static_cast<int>(row));
}

}  // namespace vlt::render
