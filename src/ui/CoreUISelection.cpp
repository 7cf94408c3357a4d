// The node selection box: a square outline beside a clicked model node.
#include <glm/vec3.hpp>
#include <optional>
#include <stdexcept>

#include "form/Form.h"
#include "form/FormFields.h"
#include "transform/Timeline.h"
#include "ui/CoreForms.h"
#include "ui/CoreUI.h"

namespace {

// The x, y and z of a position form; nothing when one of them is missing.
std::optional<glm::vec3> ReadPosition(const Form& position) {
  const Form* x = position.GetPropertyPointer("x");
  const Form* y = position.GetPropertyPointer("y");
  const Form* z = position.GetPropertyPointer("z");
  if (!x || !y || !z) return std::nullopt;
  return glm::vec3(vlt::FirstValue(*x), vlt::FirstValue(*y), vlt::FirstValue(*z));
}

}  // namespace

void CoreUI::BuildNodeSelectionBox(std::shared_ptr<Form> node) {
  if (!timeline) throw std::logic_error("BuildNodeSelectionBox needs a CoreUI with a Timeline");
  timeline->Add([universe = universe_content, node = std::move(node)] {
    if (!universe || !node) return;
    // Beside the node: to its right, or to its left for the model's input.
    const double side = vlt::FirstWord(*node) == "UserInput" ? -0.5 : 0.5;
    glm::vec3 centre;
    if (const Form* world = node->GetPropertyPointer("world_position")) {
      std::optional<glm::vec3> at = ReadPosition(*world);
      if (!at) return;
      centre = glm::vec3(static_cast<float>(at->x + side), at->y, at->z);
    } else if (const Form* position = node->GetPropertyPointer("position")) {
      // A node's own position is the corner of its 0.5 quad.
      std::optional<glm::vec3> at = ReadPosition(*position);
      if (!at) return;
      centre = glm::vec3(static_cast<float>(at->x + 0.75 + side), static_cast<float>(at->y + 0.25),
                         at->z);
    } else {
      return;
    }
    const float z = static_cast<float>(centre.z + 0.02);
    const float h = 0.25f;
    Form box = CoreForms::BuildSelectionBox(
        {centre.x - h, centre.y + h, z}, {centre.x + h, centre.y + h, z},
        {centre.x + h, centre.y - h, z}, {centre.x - h, centre.y - h, z}, {0.5f, 0.5f, 0.0f}, true);
    for (const std::shared_ptr<Form>& edge : box.GetAllSharedFormsByType("edge", false)) {
      edge->AddFormMove(Form("node_selection"));
    }
    box.type = "node_selection_box";
    universe->AddForm(box);
  });
}
