// Placement of forms: the "position", "rotation" and "scale" children read
// into a model matrix composed onto the parents' matrix.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <optional>

class Form;

namespace vlt::render {

struct Placement {
  glm::vec3 position{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // w, x, y, z
  glm::vec3 scale{1.0f};
};

// The form's placement, or nothing when it has none of the three children.
// A "rotation" with "w" is a quaternion (a zero one is the identity), without
// it Euler angles in radians.
std::optional<Placement> ReadPlacement(const Form& form);

// parent x translation x rotation x scale; the quaternion is used as it is,
// not normalised.
glm::mat4 ComposeAxis(const glm::mat4& parent, const glm::vec3& position, const glm::quat& rotation,
                      const glm::vec3& scale);

}  // namespace vlt::render
