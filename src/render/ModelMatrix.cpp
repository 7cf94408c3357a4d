/*
 * Turns the placement children of a form into a model matrix in two steps. ReadPlacement gathers
 * position, rotation and scale with defaults for the absent ones, and ComposeAxis applies them to
 * a parent matrix, which the renderer takes from the top of its axis stack.
 */
#include "render/ModelMatrix.h"

#include <cmath>

#include "render/FormRows.h"

namespace vlt::render {
namespace {

// Equals turning about x first, then y, then z. Angles (0, 0, pi) give w = 0 and z = 1, a half
// turn about z.
glm::quat EulerToQuaternion(const glm::vec3& angles) {
  const float sx = std::sin(angles.x / 2), cx = std::cos(angles.x / 2);
  const float sy = std::sin(angles.y / 2), cy = std::cos(angles.y / 2);
  const float sz = std::sin(angles.z / 2), cz = std::cos(angles.z / 2);
  return glm::quat(cx * cy * cz + sx * sy * sz,   // w
                   sx * cy * cz - cx * sy * sz,   // x
                   cx * sy * cz + sx * cy * sz,   // y
                   cx * cy * sz - sx * sy * cz);  // z
}

}  // namespace

std::optional<Placement> ReadPlacement(const Form& form) {
  static constexpr PropertyNames<3> kNames{{"position", "rotation", "scale"}};
  static_assert(kNames.Sorted());
  const Properties<3> found(form, kNames);
  const Form* position = found[kNames("position")];
  const Form* rotation = found[kNames("rotation")];
  const Form* scale = found[kNames("scale")];
  // Lets a caller tell a form without placement from one placed at the identity.
  if (position == nullptr && rotation == nullptr && scale == nullptr) return std::nullopt;

  Placement placement;
  if (position != nullptr) placement.position = Vec3Of(position, glm::vec3(0.0f));
  if (scale != nullptr) placement.scale = Vec3Of(scale, glm::vec3(1.0f));
  if (rotation != nullptr) {
    const glm::vec3 xyz = Vec3Of(rotation, glm::vec3(0.0f));
    if (rotation->HasProperty("w")) {
      const float w = ChildValue(*rotation, "w");
      const bool zero = xyz.x * xyz.x + xyz.y * xyz.y + xyz.z * xyz.z + w * w == 0.0f;
      // The constructor takes w first. Only all four at zero count as the identity; w = 0 with z =
      // 1 remains a half turn.
      placement.rotation =
          zero ? glm::quat(1.0f, 0.0f, 0.0f, 0.0f) : glm::quat(w, xyz.x, xyz.y, xyz.z);
    } else {
      placement.rotation = EulerToQuaternion(xyz);
    }
  }
  return placement;
}

glm::mat4 ComposeAxis(const glm::mat4& parent, const glm::vec3& position, const glm::quat& rotation,
                      const glm::vec3& scale) {
  glm::mat4 axis = parent;
  axis = axis * glm::translate(glm::mat4(1.0f), position);
  axis = axis * glm::mat4_cast(rotation);
  // Scaling the first three columns equals multiplying by a scale matrix on the right; the
  // translation column stays unscaled.
  axis[0] *= scale.x;
  axis[1] *= scale.y;
  axis[2] *= scale.z;
  return axis;
}

}  // namespace vlt::render
