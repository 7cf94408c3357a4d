// Sizes and positions on the screen: the window's first placement, the pixel
// cap of the screen framebuffer, panel view boxes, aspect corrections and the
// framebuffer pixel under a cursor. Pure arithmetic, shared by the renderer
// and its tests.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <optional>

namespace vlt::render {

inline constexpr int kPixelCap1080p = 2073600;
inline constexpr int kPixelCap1440p = 3686400;
inline constexpr float kWideAspect = 1.7777778f;  // 16:9

struct WindowPlacement {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
};

// A 16:9 window at 85% of the maximised framebuffer, offset by 15% of its size.
WindowPlacement PlaceWindow(int framebuffer_width, int framebuffer_height);

// The screen framebuffer size for a window framebuffer, after the pixel cap.
glm::ivec2 CapFramebufferSize(int width, int height, bool limitTo1080p, bool limitTo1440p);

// A panel rectangle in framebuffer pixels: corners rounded down, sizes up.
struct ViewBox {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  float aspect = 1.0f;
};

// `box` is (x, y, width, height) as fractions of a W x H framebuffer, origin at
// the bottom left.
ViewBox ComputeViewBox(const glm::dvec4& box, int framebuffer_width, int framebuffer_height);

// The window size that brings width / height within `tolerance` of `ratio`,
// or nothing when it already is. `work_height` is the monitor's usable height.
std::optional<glm::ivec2> AspectCorrection(int width, int height, float ratio, float tolerance,
                                           int work_height);

// The screen-framebuffer pixel (column, row from the bottom) under a cursor
// at window point (x, y), origin top left; nothing when it lies outside the
// framebuffer.
std::optional<glm::ivec2> PickPixel(double x, double y, double hi_dpi_scale, int fbo_width,
                                    int fbo_height, int window_fb_width, int window_fb_height);

}  // namespace vlt::render
