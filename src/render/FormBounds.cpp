/*
 * Computes the world-space box around a form's geometry. WorldBounds first composes the placements
 * of the ancestors into one frame, then a BoxBuilder descends from the form with that frame,
 * adding each form's own placement on the way down. The points it finds are transformed and merged
 * into one optional box, which stays empty when no finite point turns up.
 */
#include "render/FormBounds.h"

#include <cmath>
#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <memory>
#include <vector>

#include "form/Form.h"
#include "render/FormRows.h"
#include "render/ModelMatrix.h"

namespace vlt::render {
namespace {

// Deeper trees than this are not what the layout walk draws either.
constexpr int kMaxDepth = 512;

class BoxBuilder {
 public:
  void Add(const glm::mat4& axis, const glm::vec3& point) {
    const glm::vec3 world = glm::vec3(axis * glm::vec4(point, 1.0f));
    if (!std::isfinite(world.x) || !std::isfinite(world.y) || !std::isfinite(world.z)) return;
    // The first finite point becomes both corners, so the box never takes in an origin where no
    // point lies.
    if (!box_) {
      box_ = WorldBox{world, world};
      return;
    }
    box_->low = glm::min(box_->low, world);
    box_->high = glm::max(box_->high, world);
  }

  // Every row of a "position" child's x, y and z.
  void AddRows(const glm::mat4& axis, const Form& holder) {
    const Form* position = holder.GetPropertyPointer("position");
    if (position == nullptr) return;
    const Form* x = position->GetPropertyPointer("x");
    const Form* y = position->GetPropertyPointer("y");
    const Form* z = position->GetPropertyPointer("z");
    // The x child sets the row count: with 3 rows of x and 1 of y, the later two points get y = 0,
    // and without x nothing is added.
    const std::size_t rows = x == nullptr ? 0 : x->value.size();
    for (std::size_t r = 0; r < rows; ++r) {
      Add(axis, {x->value.Row(r), y == nullptr ? 0.0f : RowValue(*y, r),
                 z == nullptr ? 0.0f : RowValue(*z, r)});
    }
  }

  void Walk(const Form& form, const glm::mat4& parent, int depth) {
    if (depth > kMaxDepth || (!form.type.empty() && form.type.front() == '~')) return;
    const std::optional<Placement> placement = ReadPlacement(form);
    const glm::mat4 own =
        placement ? ComposeAxis(parent, placement->position, placement->rotation, placement->scale)
                  : parent;
    if (form.type == "mesh") {
      // A mesh's vertices live in its own frame.
      if (const Form* faces = form.GetPropertyPointer("faces")) {
        ForEachChildOfType(*faces, "triangle", [&](const Form& triangle) {
          ForEachChildOfType(triangle, "vertex", [&](const Form& v) { AddRows(own, v); });
        });
      }
      return;
    }
    if (form.type == "pointcloud") {
      ForEachChildOfType(form, "vertex", [&](const Form& v) { AddRows(own, v); });
      return;
    }
    if (form.type == "vertex") {
      // The position rows are the point itself, so they are placed by the parent's frame and not
      // by `own`, which includes the form's own placement.
      AddRows(parent, form);
      return;
    }
    // Unlike the cases above, this one does not return, so the quad's children are walked too.
    if (form.type == "quad_compact") {
      // The corner and the extents in the parent's frame.
      const glm::vec3 corner = ChildXYZ(form, "position", glm::vec3(0.0f));
      const float width = ChildValue(form, "width");
      const float height = ChildValue(form, "height");
      const glm::vec3 across =
          form.HasProperty("orient_z") ? glm::vec3(0, 0, width) : glm::vec3(width, 0, 0);
      // All four corners are added because a rotated frame can make any of them an extreme.
      for (const glm::vec3& p : {corner, corner + across, corner + across + glm::vec3(0, height, 0),
                                 corner + glm::vec3(0, height, 0)}) {
        Add(parent, p);
      }
    }
    for (const std::shared_ptr<Form>& child : form.subforms.children) {
      if (child) Walk(*child, own, depth + 1);
    }
  }

  std::optional<WorldBox> box_;
};

}  // namespace

float WorldBox::Radius() const {
  return 0.5f * glm::length(high - low);
}

std::optional<WorldBox> WorldBounds(const Form& form) {
  // The frame the walk would give the form: its ancestors' placements, the
  // outermost first.
  std::vector<std::shared_ptr<const Form>> ancestors;
  // The shared pointers keep the ancestors alive until their placements are read; the size limit
  // also ends the climb if parent links form a loop.
  for (std::shared_ptr<const Form> up = form.parent.lock(); up && ancestors.size() < kMaxDepth;
       up = up->parent.lock()) {
    ancestors.push_back(up);
  }
  glm::mat4 axis(1.0f);
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    if (const std::optional<Placement> placement = ReadPlacement(**it)) {
      axis = ComposeAxis(axis, placement->position, placement->rotation, placement->scale);
    }
  }
  BoxBuilder builder;
  builder.Walk(form, axis, 0);
  return builder.box_;
}

}  // namespace vlt::render
