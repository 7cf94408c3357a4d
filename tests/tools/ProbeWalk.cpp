/*
 * Walks a form tree depth first and turns it into renderer calls. Walk begins the frame, takes the
 * view flags from the scene and seeds the panel stack with the root at full size; Visit then
 * recurses. At each depth CollectChildren refills two lists, ordinary children and panels, and
 * Visit goes through them in that order. The panel stack is shared by all of it: PushPanel fits a
 * new panel into the box on top, and Visit pops it once the subtree is done, so Walk has to seed
 * the stack before the first Visit.
 */
#include "ProbeWalk.h"

#include <algorithm>
#include <iostream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "host/LayoutManager.h"
#include "render/FormRows.h"

namespace vlt::probe {
namespace {

float PanelValue(const Form& panel, std::string_view type, float fallback) {
  return render::ChildValue(panel, type, fallback);
}

void AddChildren(const Form& form, const Form* skipped, std::vector<const Form*>& out,
                 std::vector<const Form*>& panels) {
  for (const auto& child : form.subforms.children) {
    if (!child || child.get() == skipped || child->type == "transform") continue;
    // A form without children is dropped before it is visited; a "vpointer" passes even when
    // empty.
    if (child->subforms.children.empty() && child->type != "vpointer") continue;
    (child->HasProperty("panel") ? panels : out).push_back(child.get());
  }
}

}  // namespace

void ProbeWalker::DrawFrame(const Form& root) {
  Walk(root);
  renderer_.finalizeFrameDraw();
}

void ProbeWalker::Walk(const Form& root) {
  renderer_.initializeFrameDraw();
  if (scene_ != &root) {
    scene_ = &root;
    view_parameters_ = const_cast<Form&>(root).GetSharedFormByType("view_parameters", false);
  }
  // Without such a form the renderer keeps the flags it already has.
  if (const std::shared_ptr<Form>& view = view_parameters_) {
    auto flag = [&view](const char* name) {
      return FirstWord(view->GetPropertyReference(name)) == "true";
    };
    renderer_.show_edges = flag("show_edges");
    renderer_.show_vertices = flag("show_vertices");
    renderer_.show_text = flag("show_text");
    renderer_.show_weights = flag("show_weights");
    renderer_.show_faces = flag("show_faces");
    renderer_.show_floor = flag("show_floor");
  }
  // This bottom entry stays for the whole walk, so there is still a form to name as currentPanel
  // after the outermost panel is popped.
  panels_.assign(1, {&root, glm::dvec4(0.0, 0.0, 1.0, 1.0)});
  renderer_.clearAxes();
  Visit(root, 0);
}

void ProbeWalker::CollectChildren(const Form& form, std::size_t depth) {
  if (children_.size() <= depth) {
    children_.resize(depth + 1);
    nested_panels_.resize(depth + 1);
  }
  std::vector<const Form*>& out = children_[depth];
  std::vector<const Form*>& panels = nested_panels_[depth];
  out.clear();
  panels.clear();
  // Both lists are cleared before this return; otherwise the form would walk the children its
  // previous sibling left at this depth.
  if (render::IsSwitchedOn(form, "skip_children")) return;
  // The universe's content takes the place of its "universe_content" form.
  const Form* content =
      form.HasProperty("universe") ? form.GetPropertyPointer("universe_content") : nullptr;
  if (content != nullptr) AddChildren(*content, nullptr, out, panels);
  AddChildren(form, content, out, panels);
  // Rising "z-index", equal ones in child order; an insertion sort, since
  // std::stable_sort would allocate on every frame.
  for (std::size_t i = 1; i < panels.size(); ++i) {
    const Form* panel = panels[i];
    const float z = PanelValue(*panel, "z-index", 0.0f);
    std::size_t j = i;
    // The strict comparison stops at an equal "z-index": 1, 0, 1 becomes 0, 1, 1 with the earlier
    // 1 still first.
    for (; j > 0 && z < PanelValue(*panels[j - 1], "z-index", 0.0f); --j) panels[j] = panels[j - 1];
    panels[j] = panel;
  }
}

void ProbeWalker::PushPanel(const Form& panel) {
  const glm::dvec4 box = LayoutManager::PanelViewport(panel, panels_.back().viewport,
                                                      renderer_.width, renderer_.height);
  renderer_.clearAxes();
  renderer_.setCamera(panel, box);
  panels_.push_back({&panel, box});
}

void ProbeWalker::Visit(const Form& form, std::size_t depth) {
  if (!form.type.empty() && form.type.front() == '~') return;
  if (render::IsSwitchedOn(form, "skip_form")) return;

  const std::optional<glm::mat4> axis = renderer_.parseAxis(form);
  bool opened = false;
  if (LayoutManager::IsDrawable(form) || form.HasProperty("is_fused")) {
    renderer_.draw(form, axis);
  } else if (form.HasProperty("panel")) {
    PushPanel(form);
    opened = true;
  }
  // Pushed only now, because PushPanel clears the axes and would drop this one before the children
  // are drawn.
  if (axis) renderer_.pushAxis(*axis);

  CollectChildren(form, depth);
  // Indexed afresh each time: deeper visits may grow the outer lists.
  for (std::size_t i = 0; i < children_[depth].size(); ++i) Visit(*children_[depth][i], depth + 1);
  if (opened) renderer_.panelOverlay();
  for (std::size_t i = 0; i < nested_panels_[depth].size(); ++i) {
    Visit(*nested_panels_[depth][i], depth + 1);
  }

  if (axis) renderer_.popAxis();
  if (opened) {
    panels_.pop_back();
    renderer_.currentPanel = panels_.back().form;
  }
}

}  // namespace vlt::probe
