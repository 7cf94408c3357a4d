/*
 * Computes panel-camera matrices and advances a perspective camera by one frame, without GL calls
 * or stored state. The caller hands FollowPerspectiveCamera the previous eye, aim and zoom with a
 * factor such as the one SmoothingFactor picks, and passes the returned values back on the next
 * frame. The resulting eye and aim suit LookAt, whose view matrix pairs with either projection.
 * Degenerate input is replaced by fallbacks before it can spread NaN.
 */
#include "render/CameraMath.h"

#include <cmath>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace vlt::render {
namespace {

constexpr float kMinEyeHeight = 0.1f;
// Serves both as the gap at which zoom snaps to its target and as the least change per step that
// counts as motion.
constexpr float kMotionEpsilon = 0.001f;

bool Finite(const glm::vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// `k` is the share of the old value that survives: from 0 towards 10 with k = 0.65, one step gives
// 3.5.
glm::vec3 Smooth(const glm::vec3& previous, const glm::vec3& target, float k) {
  return previous * k + target * (1.0f - k);
}

}  // namespace

glm::mat4 LookAt(const glm::vec3& eye, const glm::vec3& target) {
  glm::vec3 forward = target - eye;
  // Normalizing a zero-length vector would divide by zero, so an eye on its target looks down -z
  // instead.
  if (glm::length(forward) < 1e-12f || !Finite(forward)) forward = glm::vec3(0.0f, 0.0f, -1.0f);
  forward = glm::normalize(forward);
  glm::vec3 up(0.0f, 1.0f, 0.0f);
  // Looking straight up or down: any up across the view will do.
  if (glm::length(glm::cross(forward, up)) < 1e-6f)
    up = glm::vec3(0.0f, 0.0f, forward.y > 0 ? 1 : -1);
  // The target is rebuilt from the eye because `forward` may be the fallback rather than the
  // direction to the caller's target.
  return glm::lookAt(eye, eye + forward, up);
}

glm::mat4 OrthoProjection(float eye_z, std::string_view align, std::string_view valign) {
  // `h` is half the height of the visible square: an eye at 5 gives 0.25, so centred panels span
  // -0.25 to 0.25. "left" spans 0 to 0.5, which puts the origin on the left edge, and "top" spans
  // -0.5 to 0, which puts it on the top edge. Other words leave that axis centred.
  const float h = 0.05f * (eye_z > kMinEyeHeight ? eye_z : kMinEyeHeight);
  glm::vec2 horizontal(-1.0f, 1.0f);
  if (align == "left") horizontal = {0.0f, 2.0f};
  if (align == "right") horizontal = {-2.0f, 0.0f};
  glm::vec2 vertical(-1.0f, 1.0f);
  if (valign == "bottom") vertical = {0.0f, 2.0f};
  if (valign == "top") vertical = {-2.0f, 0.0f};
  return glm::ortho(horizontal.x * h, horizontal.y * h, vertical.x * h, vertical.y * h, 0.0f,
                    2048.0f);
}

glm::mat4 PerspectiveProjection(float aspect) {
  glm::mat4 projection(0.0f);
  // The first index is the column. The vertical scale is the reciprocal of 0.41421357, the tangent
  // of half the 45 degree field of view; only the horizontal one is divided by the aspect, so a
  // wider panel shows more at the sides.
  projection[0][0] = 1.0f / (aspect * 0.41421357f);
  projection[1][1] = 2.4142137f;
  projection[2][2] = -1.0000001192092896f;
  // Copies -z into w, so the perspective divide shrinks things with distance.
  projection[2][3] = -1.0f;
  projection[3][2] = -0.020000001415610313f;
  return projection;
}

glm::vec3 ScreenPanX(float azimuth) {
  return {std::sin(azimuth), 0.0f, -std::cos(azimuth)};
}

glm::vec3 ScreenPanY(float azimuth, float altitude) {
  return {-std::cos(altitude) * std::cos(azimuth), std::sin(altitude),
          -std::cos(altitude) * std::sin(azimuth)};
}

float SmoothingFactor(double mean_frame_seconds) {
  // Slow frames keep only 6.5% of the old value instead of 65%, so the camera arrives in few steps
  // when there are few frames to spread them over.
  return mean_frame_seconds > 0.3 ? 0.065f : 0.65f;
}

CameraMotion FollowPerspectiveCamera(const CameraTarget& target, const glm::vec3& previous_eye,
                                     const glm::vec3& previous_aim, float previous_zoom, float k) {
  CameraMotion motion;
  bool zoom_moving = false;

  // Zoom.
  if (!target.zoom) {
    motion.zoom = 5.0f;
  } else if (std::abs(previous_zoom - *target.zoom) > kMotionEpsilon) {
    // From 5 towards 10 with k = 0.65 this gives 6.75.
    motion.zoom = previous_zoom * k + *target.zoom * (1.0f - k);
    // Recorded separately because a small gap can give a step below the epsilon: 5 towards 5.002
    // moves only 0.0007, yet the target is not reached.
    zoom_moving = true;
  } else {
    motion.zoom = *target.zoom;
  }
  if (!std::isfinite(motion.zoom)) motion.zoom = previous_zoom;

  // Eye and aim.
  if (target.direction) {
    // A direction takes precedence over an aim, and eye and aim then jump to their new places
    // without smoothing. Only this branch applies the offset.
    if (target.eye) {
      motion.eye = *target.eye + target.offset.value_or(glm::vec3(0.0f));
      motion.aim = motion.eye + *target.direction;
    } else {
      motion.eye = glm::vec3(0.0f, 0.0f, 5.0f);
      motion.aim = *target.direction;
    }
  } else if (target.aim) {
    motion.aim = Smooth(previous_aim, *target.aim, k);
    if (target.eye) {
      // Blends the eye's offset from the new aim rather than its position. Normalizing and scaling
      // by the zoom then keeps the eye at zoom distance while it swings around; if the blend
      // cancels to zero, the NaN is caught below.
      const glm::vec3 towards =
          k * (previous_eye - motion.aim) + (1.0f - k) * (*target.eye - motion.aim);
      motion.eye = motion.aim + motion.zoom * glm::normalize(towards);
    } else {
      motion.eye = glm::vec3(0.0f, 0.0f, 5.0f);
    }
  } else {
    motion.aim = glm::vec3(0.0f);
    motion.eye = glm::vec3(0.0f, 0.0f, 5.0f);
  }

  // Never store what cannot be drawn: non-finite values keep the previous
  // ones, and an eye on the aim keeps the previous eye (or backs off along z).
  if (!Finite(motion.aim)) motion.aim = Finite(previous_aim) ? previous_aim : glm::vec3(0.0f);
  if (!Finite(motion.eye)) motion.eye = previous_eye;
  if (!Finite(motion.eye) || glm::length(motion.eye - motion.aim) < 1e-6f) {
    const bool previous_usable =
        Finite(previous_eye) && glm::length(previous_eye - motion.aim) >= 1e-6f;
    motion.eye = previous_usable ? previous_eye : motion.aim + glm::vec3(0.0f, 0.0f, 5.0f);
  }

  // Compared after the fallbacks, so an eye or aim that was put back to its previous value does
  // not count as moving.
  motion.moving = zoom_moving || std::abs(previous_zoom - motion.zoom) > kMotionEpsilon ||
                  glm::length(previous_eye - motion.eye) > kMotionEpsilon ||
                  glm::length(previous_aim - motion.aim) > kMotionEpsilon;
  return motion;
}

}  // namespace vlt::render
