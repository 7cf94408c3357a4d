// The per-frame walk of the form tree: skip rules, sequences, drawing, panels
// and their viewports, the model-matrix stack and the order of it all.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "host/LayoutManager.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace {

// Markers the walk queues for itself; forms of the tree with these types act
// the same way when the walk meets them.
const Form& PopMarker() {
  static const Form marker("pop");
  return marker;
}
const Form& AxisPopMarker() {
  static const Form marker("popAxis");
  return marker;
}
const Form& PanelDrawMarker() {
  static const Form marker("drawPanel");
  return marker;
}
// Ends the recording of a subtree; its number says which.
const Form& RecordEndMarker() {
  static const Form marker("endRecord");
  return marker;
}

// A "parse" link whose target leads back to itself would walk forever; a
// chain of links is followed this deep at most.
constexpr int kMaxFollowedLinks = 8;
// Targets holding several links to one shared form multiply at every level of
// a chain: the forms a frame reaches through links are bounded in number, and
// links met past the bound are not followed.
constexpr std::size_t kMaxLinkedVisitsPerFrame = std::size_t{1} << 14;
// The longest period of a periodic sequence, in visits.
constexpr double kMaxSequencePeriod = 1 << 20;
// Forms of fewer children are walked every frame: replaying them would save
// less than recording them costs.
constexpr std::size_t kReplayedChildren = 64;
// How often a missing "garbage" form is looked for again.
constexpr auto kGarbageSearchInterval = std::chrono::seconds(1);

// A switch property hides unless its word is "false"; an empty word hides too.
bool Hides(const Form* property) {
  return property != nullptr && vlt::FirstWord(*property) != "false";
}

// The properties the walk reads of every form it visits.
struct Traits {
  const Form* skip_form = nullptr;
  const Form* skip_children = nullptr;
  const Form* renderable = nullptr;
  bool shown_as_text = false;  // "as_text", "as_text_impermanent" or "data_value"
  bool is_fused = false;
  bool panel = false;
};

// The index after the run of children that share the type of child i.
std::size_t EndOfRun(const std::vector<std::shared_ptr<Form>>& children, std::size_t i) {
  const std::string_view type = children[i]->type;
  const std::size_t next = i + 1;
  if (next == children.size() || children[next]->type != type) return next;
  // A long run of one type (a group of quads) is halved rather than stepped.
  const auto end = std::partition_point(children.begin() + static_cast<std::ptrdiff_t>(next),
                                        children.end(), [type](const std::shared_ptr<Form>& child) {
                                          return !(type < std::string_view(child->type));
                                        });
  return static_cast<std::size_t>(end - children.begin());
}

// One pass over the children, which are sorted by type: the names are looked
// for in that same order, and each run of one type is passed at once. A visit
// would otherwise search the children once for every name.
Traits ReadTraits(const Form& form) {
  enum Name {
    kAsText,
    kAsTextImpermanent,
    kDataValue,
    kIsFused,
    kPanel,
    kRenderable,
    kSkipChildren,
    kSkipForm
  };
  static constexpr std::string_view kNames[] = {
      "as_text", "as_text_impermanent", "data_value",    "is_fused",
      "panel",   "renderable",          "skip_children", "skip_form"};
  Traits traits;
  const auto& children = form.subforms.children;
  std::size_t i = 0;
  for (int name = 0; name < static_cast<int>(std::size(kNames)) && i < children.size(); ++name) {
    while (i < children.size() && std::string_view(children[i]->type) < kNames[name]) {
      i = EndOfRun(children, i);
    }
    if (i == children.size() || children[i]->type != kNames[name]) continue;
    const Form* found = children[i].get();
    switch (name) {
      case kAsText:
      case kAsTextImpermanent:
      case kDataValue:
        traits.shown_as_text = true;
        break;
      case kIsFused:
        traits.is_fused = true;
        break;
      case kPanel:
        traits.panel = true;
        break;
      case kRenderable:
        traits.renderable = found;
        break;
      case kSkipChildren:
        traits.skip_children = found;
        break;
      case kSkipForm:
        traits.skip_form = found;
        break;
    }
  }
  return traits;
}

bool IsDrawable(const Traits& traits) {
  if (traits.shown_as_text) return true;
  const Form* renderable = traits.renderable;
  if (renderable == nullptr || vlt::FirstWord(*renderable) == "false") return false;
  // A "renderable" holding exactly the one value 1.0 is switched off.
  return !(renderable->value.size() == 1 && renderable->value[0] == 1.0f);
}

// A panel's "z-index"; absent, or not a number, it counts as 0.
float ZIndex(const Form& panel) {
  const Form* z = panel.GetPropertyPointer("z-index");
  const float value = z == nullptr ? 0.0f : vlt::FirstValue(*z);
  return std::isnan(value) ? 0.0f : value;
}

// Visits of a periodic sequence between two runs, plus one: int(v + 1). A value
// that gives no whole positive period (between -2 and 0, NaN, infinite) runs
// every visit; a huge one is held to a sane bound.
std::uint64_t SequencePeriod(float value) {
  if (!std::isfinite(value)) return 1;
  const double period = std::trunc(static_cast<double>(value) + 1.0);
  if (period < 1.0) return 1;
  return static_cast<std::uint64_t>(std::min(period, kMaxSequencePeriod));
}

bool IsBelow(const Form& form, const Form& root) {
  for (std::shared_ptr<Form> parent = form.parent.lock(); parent; parent = parent->parent.lock()) {
    if (parent.get() == &root) return true;
  }
  return false;
}

}  // namespace

bool LayoutManager::IsDrawable(const Form& form) {
  return ::IsDrawable(ReadTraits(form));
}

void LayoutManager::draw(Form& root) {
  initializeLayoutDraw();
  panels_.assign(1, {&root, Viewport(0.0, 0.0, 1.0, 1.0)});
  walk_.clear();
  walk_.push_back({&root, 0});
  linked_visits_ = 0;

  // The display switches; a scene without "view_parameters" keeps the
  // renderer's own.
  if (!view_parameters_looked_up_) {
    view_parameters_ = root.GetSharedFormByTypeConst("view_parameters", false);
    view_parameters_looked_up_ = true;
  }
  if (view_parameters_) {
    auto on = [this](std::string_view name) {
      return vlt::FirstWord(view_parameters_->GetPropertyReference(name)) == "true";
    };
    target_->setDisplayFlags({on("show_edges"), on("show_vertices"), on("show_text"),
                              on("show_weights"), on("show_faces"), on("show_floor")});
  }

  recording_ = nullptr;
  while (!walk_.empty()) {
    const Pending next = walk_.back();
    walk_.pop_back();
    if (next.form == &RecordEndMarker()) {
      if (recording_ != nullptr && next.links == recording_number_) {
        target_->endSubtreeRecord();
        recording_ = nullptr;
      }
      continue;
    }
    Read(*next.form, next.links);
  }
  if (recording_ != nullptr) target_->abandonSubtreeRecord();
  recording_ = nullptr;
  finalizeLayoutDraw();
}

void LayoutManager::Read(const Form& form, int links) {
  // Skip rules.
  if (!form.type.empty() && form.type.front() == '~') return;
  if (links > 0) ++linked_visits_;
  const Traits traits = ReadTraits(form);
  if (Hides(traits.skip_form)) return;
  if (recording_ != nullptr) {
    StopRecordingAt(form, traits.panel);
  } else if (links == 0 && form.subforms.children.size() >= kReplayedChildren &&
             (drawing_ ? ReplayOrRecord(form, traits.panel) : target_->unchangedSubtree(form))) {
    return;
  }
  const bool drawable = ::IsDrawable(traits);
  const bool hold_children = Hides(traits.skip_children);

  if (form.type == "sequence") FireSequence(form);

  // Draw, open a panel, close one, or flush one.
  const std::optional<glm::mat4> axis = target_->parseAxis(form);
  bool walk_children = true;
  bool open_panel = false;
  if (drawable || traits.is_fused) {
    if (drawing_) target_->draw(form, axis);
  } else if (traits.panel) {
    pushPanel(form);
    walk_.push_back({&PopMarker(), links});
    open_panel = true;
  } else if (form.type == "pop") {
    // The root's own entry always stays: a stray "pop" cannot empty the stack.
    if (panels_.size() > 1) panels_.pop_back();
    target_->setCurrentPanel(panels_.back().form);
    walk_children = false;
  } else if (form.type == "drawPanel") {
    if (drawing_) target_->panelOverlay();
    walk_children = false;
  }

  // A "parse" link is walked in place of the form it points at.
  if (form.type == "vpointer" && form.HasProperty("parse") && !form.HasProperty("as_text") &&
      links < kMaxFollowedLinks) {
    if (linked_visits_ >= kMaxLinkedVisitsPerFrame) {
      if (!warned_link_bound_) {
        std::cerr << "[!] Warning: a frame reached more than " << kMaxLinkedVisitsPerFrame
                  << " forms through links; further links are not followed" << std::endl;
        warned_link_bound_ = true;
      }
    } else if (std::shared_ptr<Form> target = form.link.lock()) {
      Read(*target, links + 1);
    }
  }

  if (form.type == "popAxis") {
    target_->popAxis();
    walk_children = false;
  }
  if (axis) target_->pushAxis(*axis);

  graph_sequences_.clear();
  if (form.type == "graph") CollectGraphSequences(form);
  children_.clear();
  nested_panels_.clear();
  if (walk_children && !hold_children) CollectChildren(form);

  // What is pushed last is visited first: the children in child order, the
  // graph's run-once sequences, the panel's overlay, the nested panels by
  // rising "z-index", then the pop of this form's model matrix.
  if (axis) walk_.push_back({&AxisPopMarker(), links});
  for (auto panel = nested_panels_.rbegin(); panel != nested_panels_.rend(); ++panel) {
    walk_.push_back({panel->second, links});
  }
  if (open_panel) walk_.push_back({&PanelDrawMarker(), links});
  for (const Form* sequence : graph_sequences_) walk_.push_back({sequence, links});
  for (const Form* child : children_) walk_.push_back({child, links});
}

bool LayoutManager::ReplayOrRecord(const Form& form, bool panel) {
  // What the walk does beside drawing (panels, sequences, links, a graph's
  // own walk) is done every frame.
  if (panel || form.type == "sequence" || form.type == "vpointer" || form.type == "graph" ||
      form.type == "pop" || form.type == "drawPanel" || form.type == "popAxis") {
    return false;
  }
  if (target_->replaySubtree(form)) return true;
  if (!target_->beginSubtreeRecord(form)) return false;
  recording_ = &form;
  // Visited after everything the visit queues below it: the whole subtree.
  walk_.push_back({&RecordEndMarker(), ++recording_number_});
  return false;
}

void LayoutManager::StopRecordingAt(const Form& form, bool panel) {
  // The walk's own markers are part of any subtree; forms of the tree that
  // act as markers are not replayed. A recording the drawing cannot keep
  // ends at once, so that a subtree further in may record itself.
  const bool walk_work =
      &form != &AxisPopMarker() &&
      (panel || form.type == "sequence" || form.type == "vpointer" || form.type == "graph" ||
       form.type == "pop" || form.type == "drawPanel" || form.type == "popAxis");
  if (!walk_work && target_->recordingSubtree()) return;
  target_->abandonSubtreeRecord();
  recording_ = nullptr;
}

void LayoutManager::CollectChildren(const Form& form) {
  // Last child first, so that the first is visited first; panels apart.
  auto collect = [this](const Form& holder, bool skip_content) {
    const auto& children = holder.subforms.children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      const Form* child = it->get();
      if (child == nullptr || child->type == "transform") continue;
      if (skip_content && child->type == "universe_content") continue;
      if (child->subforms.children.empty() && child->type != "vpointer") continue;
      if (child->HasProperty("panel")) {
        nested_panels_.emplace_back(ZIndex(*child), child);
      } else {
        children_.push_back(child);
      }
    }
  };
  // The universe's content takes the place of its "universe_content" form,
  // after the universe's own children.
  const Form* content =
      form.HasProperty("universe") ? form.GetPropertyPointer("universe_content") : nullptr;
  if (content != nullptr && !content->IsNil()) {
    collect(*content, false);
    collect(form, true);
  } else {
    collect(form, false);
  }

  // Nested panels by rising "z-index", equal ones in child order.
  std::reverse(nested_panels_.begin(), nested_panels_.end());
  if (nested_panels_.size() > 1) {
    std::stable_sort(nested_panels_.begin(), nested_panels_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
}

void LayoutManager::FireSequence(const Form& sequence) {
  const Form& active = sequence.GetPropertyReference("active");
  std::uint64_t period = 1;
  if (const float v = vlt::FirstValue(active); v != 0.0f) {
    ++sequenceCounter;
    period = SequencePeriod(v);
  }
  if (active.IsNil()) return;
  const std::string& word = vlt::FirstWord(active);
  const bool run_once = word == "once";
  if (!(word == "true" && sequenceCounter % period == 0) && !run_once) return;
  if (core != nullptr && core->timeline) core->timeline->Add(sequence);
  // The walk writes the live tree here and nowhere else but the garbage: a
  // run-once sequence is switched off in the frame that queues it.
  if (run_once) vlt::SetFirstWord(const_cast<Form&>(active), "false");
}

void LayoutManager::CollectGraphSequences(const Form& graph) {
  const Form& nodes = graph.GetPropertyReference("nodes");
  auto [cached, inserted] = graphSequenceCache.try_emplace(vlt::FirstUuid(graph));
  if (inserted) {
    std::vector<std::shared_ptr<const Form>>& actives = cached->second;
    for (const auto& node : nodes.subforms.children) {
      if (!node || node->type != "node") continue;
      const Form& buttons = node->GetPropertyReference("buttons");
      if (buttons.IsNil()) continue;
      for (const Form& sequence : buttons.GetAllFormRefsByType("sequence")) {
        if (auto active = sequence.GetSharedFormByTypeConst("active", false)) {
          actives.push_back(std::move(active));
        }
      }
    }
    const Form& execute =
        graph.GetPropertyReference("execute_graph_button").GetPropertyReference("sequence");
    actives.push_back(execute.IsNil() ? nullptr
                                      : execute.GetSharedFormByTypeConst("active", false));
  }
  for (const std::shared_ptr<const Form>& active : cached->second) {
    if (!active || vlt::FirstWord(*active) != "once") continue;
    if (std::shared_ptr<Form> sequence = active->parent.lock()) {
      graph_sequences_.push_back(sequence.get());
    }
  }

  // The layer generators of the nodes' tensor views.
  for (const auto& node : nodes.subforms.children) {
    if (!node || node->type != "node") continue;
    const Form& layer_data =
        node->GetPropertyReference("visualization").GetPropertyReference("layer_data");
    if (layer_data.IsNil()) continue;
    const Form& sequence = layer_data.GetPropertyReference("zzzzzzzzzzzzzzzzzz")
                               .GetPropertyReference("layer_generator")
                               .GetPropertyReference("sequence");
    if (sequence.IsNil()) continue;
    const Form* active = const_cast<Form&>(sequence).GetFormPointerByType("active");
    if (active != nullptr && active != &sequence && vlt::FirstWord(*active) == "once") {
      graph_sequences_.push_back(&sequence);
    }
  }
}

LayoutManager::Viewport LayoutManager::PanelViewport(const Form& panel, const Viewport& parent,
                                                     int framebuffer_width,
                                                     int framebuffer_height) {
  auto value = [](const Form& holder, std::string_view type, double fallback) {
    const Form* property = holder.GetPropertyPointer(type);
    return property == nullptr ? fallback : static_cast<double>(vlt::FirstValue(*property));
  };
  // Placement, or the "maximize" form's when it is switched on.
  const Form* placement = &panel;
  const Form* maximize = panel.GetPropertyPointer("maximize");
  const bool maximized = maximize != nullptr && vlt::FirstWord(*maximize) == "true";
  if (maximized) placement = maximize;
  const double bx = value(*placement, "botLeftX", 0.0);
  const double by = value(*placement, "botLeftY", maximized ? 0.0425f : 0.0);
  const double w0 = value(*placement, "width", 1.0);
  const double h0 = value(*placement, "height", maximized ? 0.8675f : 1.0);

  const double px = parent.x;
  const double py = parent.y;
  const double pw = parent.z;
  const double ph = parent.w;
  Viewport box;
  if (panel.HasProperty("absolute")) {
    box = {bx + px - 1 + pw, by + py - 1 + ph, w0, h0};
  } else if (panel.HasProperty("absolute_y")) {
    box = {px + bx * pw, by + py - 1 + ph, w0, h0};
  } else {
    box = {px + bx * pw, py + by * ph, w0 * pw, h0 * ph};
  }

  // A fixed aspect keeps the height (or the width) and adapts the other.
  const Form* aspect = panel.GetPropertyPointer("aspect_ratio");
  if (aspect != nullptr && !aspect->IsNil()) {
    const double a = vlt::FirstValue(*aspect);
    const double ratio = static_cast<double>(framebuffer_width) /
                         std::max(static_cast<double>(framebuffer_height), 0.00001);
    const Form* fixed_height = aspect->GetPropertyPointer("fixed_height");
    if (fixed_height != nullptr && !fixed_height->IsNil()) {
      box.z = a * box.w / ratio;
      const Form* recenter = aspect->GetPropertyPointer("recenter");
      if (recenter != nullptr && !recenter->IsNil()) box.x = (1.0 - box.z) * 0.5;
    } else {
      box.w = ratio * (box.z / a);
    }
  }
  return box;
}

void LayoutManager::pushPanel(const Form& panel) {
  const Viewport box = PanelViewport(panel, panels_.back().viewport, width, height);
  if (box.z <= 0.0 || box.w <= 0.0) {
    std::cerr << "[!] Error: can't render " << panel.PrintFused(0) << " " << panel.type
              << " panel with non-positive dimensions!" << std::endl;
  }
  target_->clearAxes();
  if (drawing_) target_->setCamera(panel, box);
  panels_.push_back({&panel, box});
}

void LayoutManager::finalizeLayoutDraw() {
  if (drawing_) target_->finalizeFrameDraw();
  if (core == nullptr || !core->root) return;

  // Point clouds that other code marked as garbage: their GPU copies go, and
  // so do the marks. The "garbage" form is kept once found, and looked for
  // again at most once a second while there is none.
  Form& root = *core->root;
  std::shared_ptr<Form> garbage = garbage_.lock();
  if (!garbage || !IsBelow(*garbage, root)) {
    garbage.reset();
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_garbage_search_) {
      next_garbage_search_ = now + kGarbageSearchInterval;
      garbage = root.GetSharedFormByType("garbage", false);
      garbage_ = garbage;
    }
  }
  if (!garbage || garbage->subforms.children.empty()) return;
  // Ids first: a mark deleted with its subtree may hold another.
  std::vector<std::uint64_t> ids;
  for (const Form* cloud : garbage->GetAllFormPtrsByType("garbage_pointcloud")) {
    ids.push_back(vlt::FirstUuid(*cloud));
  }
  for (const std::uint64_t id : ids) {
    target_->forgetPointCloud(id);
    garbage->DeleteFormByUuid(id);
  }
}
