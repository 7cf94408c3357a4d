// The mouse form update of a click, click selection, the text display switch,
// and the dragging and wheel moves of selected forms.
#include <algorithm>
#include <cmath>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "form/Form.h"
#include "form/FormFields.h"
#include "host/Req.h"
#include "interaction/Manipulation.h"
#include "interaction/ManipulationDetail.h"
#include "transform/Timeline.h"
#include "transform/UniverseHistory.h"
#include "ui/CoreUI.h"

using vlt::interaction::Below;
using vlt::interaction::Number;
using vlt::interaction::ParseId;

namespace {

// A form of n rows with fresh ids, every value `fill`.
Form Rows(const std::string& type, int n, float fill) {
  // The second fill leaves each value equal to `fill`, whatever the resize did with them, so
  // callers get a flag row with one value for each of the n elements.
  Form rows(type);
  rows.FusedResize(n, fill, true, false);
  std::fill(rows.value.begin(), rows.value.end(), fill);
  return rows;
}

// Either mark makes a form a panel. Selection and ToggleAsText both ask here, so a change to this
// test alters click selection and the text switch together.
bool IsPanel(const Form& form) {
  return form.type == "panel_single" || form.HasProperty("panel");
}

// The world point under a window point at normalised depth 0.5; nothing when
// the panel has not been drawn yet (no viewport) or its matrices are singular.
std::optional<glm::vec2> Unproject(const PanelView& view, double x, double y) {
  // This also keeps the divisions below from dividing by zero.
  if (view.width <= 0 || view.height <= 0) return std::nullopt;
  const glm::mat4 combined = view.projection * view.view;
  // isnormal turns away zero, subnormal, infinite and NaN determinants, so a nearly flat matrix is
  // refused as well as a singular one.
  if (!std::isnormal(glm::determinant(combined))) return std::nullopt;
  // Window x is mapped to -1..1 across the panel: with view.x 100 and width 800, x = 300 gives 200
  // / 800 * 2 - 1 = -0.5.
  const float ndc_x =
      (static_cast<float>(x) - static_cast<float>(view.x)) / static_cast<float>(view.width) * 2.0f -
      1.0f;
  // The sign is flipped because window y grows downward and normalised y grows upward: with view.y
  // 50 and height 400, y = 150 gives 1 - 0.25 * 2 = 0.5.
  const float ndc_y = 1.0f - (static_cast<float>(y) - static_cast<float>(view.y)) /
                                 static_cast<float>(view.height) * 2.0f;
  const glm::vec4 p = glm::inverse(combined) * glm::vec4(ndc_x, ndc_y, 0.5f, 1.0f);
  // The inverse yields a homogeneous point, so x and y mean nothing until divided by w; a zero or
  // non-finite w has no such quotient.
  if (!std::isfinite(p.w) || p.w == 0.0f) return std::nullopt;
  const glm::vec2 point(p.x / p.w, p.y / p.w);
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
  return point;
}

}  // namespace

// The raw click position goes straight into the mouse form, while everything else is collected as
// transforms in one update that reaches the timeline at the end. The clicked form's own behaviour
// or the mouse's pending left_click joins that same update.
void Manipulation::UpdateMouseForm(const std::shared_ptr<Form>& mouse, double x, double y,
                                   const PanelView& view, CoreUI& core, const PickedForm& picked) {
  if (!mouse) return;
  if (const std::shared_ptr<Form> last_x = Below(*mouse, "clicked_last_xpos")) {
    Number(*last_x) = static_cast<float>(x);
  }
  if (const std::shared_ptr<Form> last_y = Below(*mouse, "clicked_last_ypos")) {
    Number(*last_y) = static_cast<float>(y);
  }

  Form update("mouse_update");
  // Each transform made by `write` carries the mouse form's first id as its scope, so the target
  // type names are meant for that form and not for others with the same child types.
  const Form scope("uuid", vlt::FirstUuid(*mouse));
  auto write = [&update, &scope](Form effect, const std::string& target) {
    update.AddTransform(Form("nil"), Form("nil"), std::move(effect), Form("type", target), scope,
                        1.0f, 1.0f);
  };
  // Before the panel's first draw there is no world point to give: the mouse
  // form keeps the last one.
  if (const std::optional<glm::vec2> local = Unproject(view, x, y)) {
    write(Form("local_x", local->x), "local_x");
    write(Form("local_y", local->y), "local_y");
  }
  write(Form("global_x", static_cast<float>(x)), "global_x");
  write(Form("global_y", static_cast<float>(y)), "global_y");
  const std::shared_ptr<Form>& clicked = picked.first;
  // The picked element must have an id of its own: element 3 of a form with three ids records no
  // last_clicked, though the click behaviour below still runs.
  if (clicked && picked.second >= 0 &&
      static_cast<std::size_t>(picked.second) < clicked->uuid.size()) {
    write(Form("last_clicked", static_cast<unsigned long long>(
                                   clicked->uuid[static_cast<std::size_t>(picked.second)])),
          "last_clicked");
  }

  if (clicked) {
    // The clicked form's on_click takes precedence. In that case a pending left_click on the mouse
    // is neither run nor used up, and stays for a later click.
    if (const std::shared_ptr<Form> on_click = clicked->GetSharedProperty("on_click")) {
      for (const char* kind : {"transform", "sequence"}) {
        for (const auto& child : on_click->GetAllSharedProperties(kind)) update.AddForm(child);
      }
      vlt::UniverseHistory::requestSnapshot();
    } else if (const std::shared_ptr<Form> left_click = mouse->GetSharedProperty("left_click");
               left_click && left_click->HasProperty("transform")) {
      bool run = true;
      // On a canvas the behaviour runs only if vpointer links to a form that still exists; that
      // form's id is then added to left_click's scope before its transforms are gathered. Without
      // a canvas no link is needed.
      if (const std::shared_ptr<Form> canvas = clicked->GetSharedProperty("canvas")) {
        const std::shared_ptr<Form> pointer = canvas->GetSharedProperty("vpointer");
        const std::shared_ptr<Form> linked = pointer ? pointer->link.lock() : nullptr;
        run = linked != nullptr;
        if (run) left_click->AddOutsiteScope(Form("uuid", vlt::FirstUuid(*linked)));
      }
      if (run) {
        for (const auto& transform : left_click->GetAllSharedProperties("transform")) {
          update.AddForm(transform);
        }
      }
      // A left-click behaviour runs once.
      mouse->DeletePropertyByType("left_click");
      // The empty form put back has no transform, so it fails the test above and later clicks do
      // nothing until a new behaviour is set. This happens even when the canvas check stopped the
      // run.
      mouse->AddForm(Form("left_click"));
      vlt::UniverseHistory::requestSnapshot();
    }
  }
  core.timeline->Add(update);
}

// Ordinary forms are selected at once and give true. Panels and forms marked unselectable or
// pass-through fall to the lower half, where false comes back either for a pass-through form or
// after the edit groups were closed.
bool Manipulation::Selection(PickedForm& picked, const std::shared_ptr<Form>& root, bool exclusive,
                             bool keep) {
  Req::Async::Draw();
  if (!picked.first) return true;
  std::shared_ptr<Form> form = picked.first;
  const bool panel = IsPanel(*form);
  const bool unselectable = form->HasProperty("unselectable");
  const bool pass = form->HasProperty("selection_pass_through");

  if (!panel && !unselectable && !pass) {
    // A form that stands for another selects that one; a word that names no
    // form selects nothing.
    if (const std::shared_ptr<Form> stand_in = Below(*form, "transform_uuid")) {
      const std::optional<std::uint64_t> id = ParseId(vlt::FirstWord(*stand_in));
      // Only the form is swapped; the element index still comes from the form that was picked.
      form = id ? root->GetSharedFormByUuid(*id) : nullptr;
      if (!form) return true;
    }
    ToggleSelection(form, root, picked.second, exclusive, "is_selected");
    return true;
  }
  if (form->type == "panel_single" && form->HasProperty("button")) return true;
  const bool to_background = form->HasProperty("selection_pass_to_background");
  // A pass-through form without selection_pass_to_background gives false here, while an
  // unselectable form without pass-through gives true. What gets past this line is a selectable
  // panel or a form that hands its click to the background.
  if ((panel && unselectable) || (!panel && (unselectable || !to_background))) return !pass;
  // With `keep` the background click leaves the edit groups open.
  if (keep) return true;
  CloseEditGroups(root);
  return false;
}

// Sets the flag of one element to 1; a repeated call leaves it at 1. A form enters `selection`
// only when its flag row is first created, so the row's presence stands for membership in the
// list.
void Manipulation::ToggleSelection(const std::shared_ptr<Form>& form,
                                   const std::shared_ptr<Form>& root, int element, bool exclusive,
                                   const std::string& flag_type) {
  Req::Async::Draw();
  if (!form) return;
  // Flags and list must be cleared together. If only the flags went, the next click would list the
  // same form twice and MouseMove would shift it twice per drag.
  if (exclusive && root) {
    for (const char* type : {flag_type.c_str(), "a_range", "f_index"}) {
      root->DeleteAllFormsByType(type, true);
    }
    selection.clear();
  }
  const int n = static_cast<int>(form->uuid.size());
  const auto index = static_cast<std::size_t>(element);
  if (const std::shared_ptr<Form> flag = form->GetSharedProperty(flag_type)) {
    // The form may have gained or lost elements since it was flagged, so the row is brought back
    // to one flag per id before it is indexed.
    if (static_cast<int>(flag->uuid.size()) != n) flag->FusedResize(n, 0.0f, true, false);
    if (element >= 0 && index < flag->value.size() && flag->value[index] == 0.0f) {
      flag->value[index] = 1.0f;
    }
    return;
  }
  Form flag = Rows(flag_type, n, 0.0f);
  if (element >= 0 && index < flag.value.size()) flag.value[index] = 1.0f;
  form->AddForm(std::move(flag));
  // Forms with several elements also get the scroll state that MouseScroll uses: f_index starts at
  // 0 and a_range is the window length, 4 for 4 elements but 10 for 250.
  if (n >= 2) {
    form->AddForm(Rows("f_index", n, 0.0f));
    form->AddForm(Rows("a_range", n, static_cast<float>(std::min(n, 10))));
  }
  selection.push_back(form);
}

// Flips the text flag of one element. Clicking a panel or a background form instead removes the
// flags from the whole universe content.
void Manipulation::ToggleAsText(Form* form, CoreUI& core, int element, bool) {
  Req::Async::Draw();
  if (form == nullptr) return;
  if (IsPanel(*form) || form->HasProperty("selection_pass_to_background")) {
    if (core.universe_content)
      core.universe_content->DeleteAllFormsByType("as_text_impermanent", true);
    return;
  }
  const int n = static_cast<int>(form->uuid.size());
  const auto index = static_cast<std::size_t>(element);
  if (const std::shared_ptr<Form> shown = form->GetSharedProperty("as_text_impermanent")) {
    if (static_cast<int>(shown->uuid.size()) != n) shown->FusedResize(n, 0.0f, true, false);
    if (element >= 0 && index < shown->value.size()) {
      float& value = shown->value[index];
      // Just 0 and 1 are swapped; a flag holding another value is left as it is.
      if (value == 0.0f) {
        value = 1.0f;
      } else if (value == 1.0f) {
        value = 0.0f;
      }
    }
    return;
  }
  Form shown = Rows("as_text_impermanent", n, 0.0f);
  if (element >= 0 && index < shown.value.size()) shown.value[index] = 1.0f;
  form->AddForm(std::move(shown));
}

void Manipulation::MouseMove(const std::shared_ptr<Form>& root, const std::string&, float& dx,
                             float& dy) {
  // Only a 3D panel drags; elsewhere the groups still open.
  const bool drags = Has3DCamera();
  // Zero deltas let the loop below run unchanged in other panels, so undo groups open without
  // anything moving.
  const float move_x = drags ? dx : 0.0f;
  const float move_y = drags ? dy : 0.0f;
  for (const std::weak_ptr<Form>& entry : selection) {
    const std::shared_ptr<Form> form = entry.lock();
    if (!form) continue;
    const std::shared_ptr<Form> position = form->GetSharedProperty("position");
    const std::shared_ptr<Form> x = position ? position->GetSharedProperty("x") : nullptr;
    const std::shared_ptr<Form> y = position ? position->GetSharedProperty("y") : nullptr;
    if (position) {
      // The groups are opened before the coordinates change, and before the unmovable check, so
      // unmovable forms open them too.
      UndoBegin(root, x);
      UndoBegin(root, y);
    }
    if (form->HasProperty("unmovable")) continue;
    Req::Async::Draw();
    const Form* flag = form->GetPropertyPointer("is_selected");
    if (flag == nullptr || !x) continue;
    for (std::size_t i = 0; i < x->value.size(); ++i) {
      // Only elements flagged exactly 1 move, and coordinates beyond the end of the flag row stay
      // put.
      if (i >= flag->value.size() || flag->value[i] != 1.0f) continue;
      x->value[i] += move_x;
      // A drag of dx 3 and dy 2 takes an element from (10, 5) to (13, 3), since y is subtracted.
      if (y && i < y->value.size()) y->value[i] -= move_y;
    }
  }
}

// Each selected form takes one of three paths: a panel changes size, a single pushable form moves
// in depth, and a form with f_index scrolls its rows.
void Manipulation::MouseScroll(const std::shared_ptr<Form>& root, float& w) {
  for (const std::weak_ptr<Form>& entry : selection) {
    const std::shared_ptr<Form> form = entry.lock();
    if (!form) continue;
    Req::Async::Draw();
    if (form->HasProperty("panel")) {
      for (const char* side : {"width", "height"}) {
        if (const std::shared_ptr<Form> length = form->GetSharedProperty(side)) {
          UndoBegin(root, length);
          // Both sides change by the same amount, not in proportion: w = 5 takes 0.05 off each.
          Number(*length) = static_cast<float>(Number(*length) + w * -0.01);
        }
      }
      continue;
    }
    const bool pushable = form->type == "vertex" || form->type == "quad_compact" ||
                          form->type == "text" || form->type == "mesh" || form->HasProperty("mesh");
    // The f_index test sends multi-element forms to scrolling, because ToggleSelection gives
    // f_index to forms with two or more elements.
    if (!form->HasProperty("f_index") && !form->HasProperty("unmovable") &&
        !form->HasProperty("as_text") && pushable) {
      const Form* flag = form->GetPropertyPointer("is_selected");
      if (flag == nullptr) continue;
      if (const std::shared_ptr<Form> position = form->GetSharedProperty("position")) {
        if (const std::shared_ptr<Form> z = position->GetSharedProperty("z")) UndoBegin(root, z);
      }
      const std::shared_ptr<Form> z = Below(*form, "z");
      if (!z) continue;
      for (std::size_t i = 0; i < flag->value.size() && i < z->value.size(); ++i) {
        if (flag->value[i] == 1.0f) z->value[i] = static_cast<float>(z->value[i] + w * -0.1);
      }
      continue;
    }
    if (const std::shared_ptr<Form> start = form->GetSharedProperty("f_index")) {
      const auto n = static_cast<long long>(form->value.size());
      long long range = 10;
      if (const Form* length = form->GetPropertyPointer("a_range")) {
        const float first = vlt::FirstValue(*length);
        // Converting a non-finite float to an integer is undefined, so such a range falls back to
        // 10.
        range = std::isfinite(first) ? static_cast<long long>(first) : 10;
      }
      const long long m = std::min(n, range);
      // The last start row that still fills the window. With 25 rows and a range of 10 it is 15,
      // so start 12 with w = -5 stops at 15 and start 3 with w = 5 stops at 0.
      const float top = static_cast<float>(std::max(0LL, n - m));
      Number(*start) = std::clamp(Number(*start) - w, 0.0f, top);
    }
  }
}
