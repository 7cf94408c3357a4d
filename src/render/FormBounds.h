// Where a form's drawn geometry lies in the world: the box around the
// vertices of its meshes, clouds, quads and points, placed by the same
// position, rotation and scale rule as the layout walk uses.
#pragma once

#include <glm/vec3.hpp>
#include <optional>

class Form;

namespace vlt::render {

struct WorldBox {
  glm::vec3 low{0.0f};
  glm::vec3 high{0.0f};

  glm::vec3 Centre() const { return (low + high) * 0.5f; }
  // Half the box's diagonal: the radius of the sphere around it.
  float Radius() const;
};

// The box around everything the form and its descendants draw, in world
// coordinates (the placements of its ancestors included), or nothing when it
// draws no geometry. Points that are not finite are left out.
std::optional<WorldBox> WorldBounds(const Form& form);

}  // namespace vlt::render
