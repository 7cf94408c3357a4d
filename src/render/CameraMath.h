// The matrices and motion of panel cameras: look-at views, the orthographic
// and perspective projections, the screen-pan directions and the smoothing
// that lets a perspective camera follow its form.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <optional>
#include <string_view>

namespace vlt::render {

// Right-handed look-at with up (0, 1, 0). A direction parallel to up, or an
// eye on the target, gets a fallback axis instead of a NaN matrix.
glm::mat4 LookAt(const glm::vec3& eye, const glm::vec3& target);

// The orthographic projection of a panel whose eye sits at height `eye_z`
// (floored at 0.1), aligned by the panel's "align" and "valign" words.
glm::mat4 OrthoProjection(float eye_z, std::string_view align, std::string_view valign);

// Vertical field of view 45 degrees, near 0.01, far 100000.
glm::mat4 PerspectiveProjection(float aspect);

// The world directions of the screen's right and up edges for the camera
// angles (radians).
glm::vec3 ScreenPanX(float azimuth);
glm::vec3 ScreenPanY(float azimuth, float altitude);

// The smoothing factor for the measured mean frame duration (seconds).
float SmoothingFactor(double mean_frame_seconds);

// What a panel's "camera" form asks of a perspective camera this frame.
struct CameraTarget {
  std::optional<glm::vec3> eye;        // "cam_eye" -> "position"
  std::optional<glm::vec3> offset;     // "cam_eye" -> "cam_offset" -> "position"
  std::optional<glm::vec3> aim;        // "cam_aim" -> "position"
  std::optional<glm::vec3> direction;  // "cam_direction" -> "position"
  std::optional<float> zoom;           // "cam_celestial" -> "zoom"
};

struct CameraMotion {
  glm::vec3 eye{0.0f, 0.0f, 5.0f};
  glm::vec3 aim{0.0f};
  float zoom = 5.0f;
  // Still moving towards the target: another frame must be drawn.
  bool moving = false;
};

// One step of a perspective camera from its previous eye, aim and zoom
// towards the target, smoothed by `k`. Non-finite results keep the previous
// values, and an eye that lands on the aim keeps its previous distance, so
// the camera never stores NaN.
CameraMotion FollowPerspectiveCamera(const CameraTarget& target, const glm::vec3& previous_eye,
                                     const glm::vec3& previous_aim, float previous_zoom, float k);

}  // namespace vlt::render
