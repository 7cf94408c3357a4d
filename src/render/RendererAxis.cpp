// The model-matrix stack of the layout walk, and the world positions written
// back into the forms that were drawn.
#include <bit>
#include <cstdint>
#include <utility>

#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"

std::optional<glm::mat4> RendererOpenGL3::parseAxis(const Form& form) {
  const std::optional<vlt::render::Placement> placement = vlt::render::ReadPlacement(form);
  if (!placement) return std::nullopt;
  return makeAxis(placement->position, placement->rotation, placement->scale);
}

glm::mat4 RendererOpenGL3::makeAxis(glm::vec3 position, glm::quat rotation, glm::vec3 scale) {
  const std::deque<glm::mat4>& stack = AxisStack();
  const glm::mat4 top = stack.empty() ? glm::mat4(1.0f) : stack.back();
  return vlt::render::ComposeAxis(top, position, rotation, scale);
}

void RendererOpenGL3::pushAxis(glm::mat4 axis) {
  AxisStack().push_back(axis);
  Bin::current_axis = axis;
}

void RendererOpenGL3::popAxis() {
  std::deque<glm::mat4>& stack = AxisStack();
  if (!stack.empty()) stack.pop_back();
  Bin::current_axis = stack.empty() ? glm::mat4(1.0f) : stack.back();
}

void RendererOpenGL3::clearAxes() {
  AxisStack().clear();
  Bin::current_axis = glm::mat4(1.0f);
}

namespace {

// The form's own "world_position" with its "x", "y", "z", made when missing.
// A new one is put together apart and joins the tree at once: the first frame
// of a chart of many series makes one for each.
std::shared_ptr<Form> OwnWorldPosition(Form& form) {
  if (std::shared_ptr<Form> world = form.GetSharedProperty("world_position")) {
    for (const char* axis : {"x", "y", "z"}) world->GetOrAddProperty(axis);
    return world;
  }
  Form world("world_position");
  for (const char* axis : {"x", "y", "z"}) world.AddFormMove(Form(axis));
  return form.AddFormMove(std::move(world));
}

void ResizeRows(Form& world, std::size_t rows) {
  if (world.value.size() != rows)
    world.FusedResize(static_cast<int>(rows), true, false, true, false);
}

}  // namespace

Form RendererOpenGL3::NewWorldPosition(std::size_t rows) {
  Form world("world_position");
  for (const char* axis : {"x", "y", "z"}) world.AddFormMove(Form(axis));
  ResizeRows(world, rows);
  return world;
}

void RendererOpenGL3::SetupWorldPositionForm(Form* form, std::size_t rows) const {
  if (form == nullptr) return;
  // Only the form's own record: a descendant's belongs to that descendant.
  if (!form->HasProperty("world_position")) {
    form->AddFormMove(NewWorldPosition(rows));
    return;
  }
  ResizeRows(*OwnWorldPosition(*form), rows);
}

void RendererOpenGL3::SetWorldPosition(Form* form, const Bin* bin, std::size_t vertex,
                                       int row) const {
  if (form == nullptr || bin == nullptr || vertex >= bin->vertices.size() || row < 0) return;
  Form* world = form->GetPropertyPointerMUTABLE("world_position");
  if (world == nullptr) return;
  Form* axes[3] = {world->GetPropertyPointerMUTABLE("x"), world->GetPropertyPointerMUTABLE("y"),
                   world->GetPropertyPointerMUTABLE("z")};
  const auto index = static_cast<std::size_t>(row);
  if (axes[0] == nullptr || index >= axes[0]->value.size()) return;
  const glm::vec3& position = bin->vertices[vertex].position;
  for (int i = 0; i < 3; ++i) {
    // A row that holds its place already is left alone: an unchanged chart
    // writes nothing, and the next frame may draw it as it was.
    if (axes[i] == nullptr || index >= axes[i]->value.size()) continue;
    if (std::bit_cast<std::uint32_t>(std::as_const(axes[i]->value)[index]) !=
        std::bit_cast<std::uint32_t>(position[i])) {
      axes[i]->value[index] = position[i];
    }
  }
}

void RendererOpenGL3::SetupWorldPositionFormNotConst(Form* form, std::size_t rows) {
  if (form == nullptr || (form->type != "node" && form->type != "onnx_output")) return;

  // The anchor quad: the input anchor moved 0.25 left, else the output anchor
  // moved 0.25 right. Without one the node's focus is its own origin.
  glm::vec3 anchor(0.0f);
  float offset = 0.0f;
  if (Form* quad = form->GetPropertyPointerMUTABLE("quad_compact")) {
    Form* input = quad->GetPropertyPointerMUTABLE("quad_anchor_input");
    Form* output = quad->GetPropertyPointerMUTABLE("quad_anchor_output");
    Form* chosen = input != nullptr ? input : output;
    offset = input != nullptr ? -0.25f : (output != nullptr ? 0.25f : 0.0f);
    if (chosen != nullptr) {
      if (Form* vertex = chosen->GetPropertyPointerMUTABLE("vertex")) {
        OwnWorldPosition(*vertex);
        anchor = vlt::render::ChildXYZ(*vertex, "world_position", glm::vec3(0.0f));
      }
    }
  }

  std::shared_ptr<Form> world = form->GetOrAddProperty("world_position");
  const float seeds[3] = {anchor.x + offset, anchor.y, anchor.z};
  const char* names[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (!world->HasProperty(names[i])) world->AddForm(Form(names[i], seeds[i]));
  }
  ResizeRows(*world, rows);
}
