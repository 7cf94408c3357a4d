// Transform execution: the members of Form that order, schedule and run the
// transforms and sequences a form holds, and build transforms in code.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "form/Form.h"
#include "form/FormFields.h"
#include "host/BlockTimer.h"
#include "transform/LinkResolution.h"
#include "transform/Timeline.h"
#include "transform/TransformWrapper.h"
#include "ui/CorePanels.h"
#include "ui/CoreUI.h"

namespace {

// The sort key of a transform or sequence; a missing "order" runs first.
float OrderKey(const Form& entry) {
  const Form* order = entry.GetPropertyPointer("order");
  // An "order" form that holds no value sorts like a missing one.
  if (order == nullptr || order->value.empty()) return std::numeric_limits<float>::lowest();
  return order->value[0];
}

// Label for error messages: the quoted name, else the first uuid number, else a fixed text, so a
// form with neither can still be reported.
std::string TransformName(const Form& transform) {
  const Form* name = transform.GetPropertyPointer("name");
  if (name != nullptr && !name->word.empty() && !name->word[0].empty())
    return "'" + name->word[0] + "'";
  return transform.uuid.empty() ? std::string("(unnamed)") : std::to_string(transform.uuid[0]);
}

void ReportFailure(const char* what, const Form& form, const std::exception& e) {
  std::cerr << "[!] " << what << " " << TransformName(form) << " stopped: " << e.what() << "\n";
}

// Generated copies of a form with an injector; a broken injector yields none.
std::vector<std::shared_ptr<Form>> Expand(Form& form) {
  try {
    return form.BuildTransformsFromInjector();
  } catch (const std::exception& e) {
    ReportFailure("injector of", form, e);
    return {};
  }
}

// A "transform" form holding each part under its own holder type, then "times" and "order".
Form BuildTransform(std::span<const std::pair<const char*, Form*>> parts, float times,
                    float order) {
  // The parts are only borrowed through the pointers in the span, so the pointed-to forms must
  // outlive this call. The finished transform is returned by value and keeps no reference to the
  // span.
  Form transform("transform");
  for (const auto& [type_name, content] : parts) {
    Form holder(type_name);
    holder.AddForm(*content);
    transform.SetForm(std::move(holder));
  }
  transform.SetForm(Form("times", times));
  transform.SetForm(Form("order", order));
  return transform;
}

}  // namespace

// Runs the entries of this form in ascending order, descending into sequences. The fallback to the
// core's root serves only the speed report; the target is handed on as it came, possibly null.
void Form::ExecuteTransforms(CoreUI& core, std::shared_ptr<Form> target) {
  const std::shared_ptr<Form> effective = target ? target : core.root;
  std::optional<vlt::BlockTimer<vlt::Milliseconds>> timer;
  if (effective && effective->HasProperty("report_speed")) timer.emplace("sequence");

  // A form with an injector runs only through its copies, never directly. The copies come without
  // the injector, which is what ends this recursion.
  if (HasProperty("injector")) {
    // The copies' additions resolve links incrementally: a later copy sees the
    // links of what an earlier copy added, without a walk of the scope each time.
    vlt::LinkResolution::Batch batch;
    for (const auto& copy : Expand(*this)) copy->ExecuteTransforms(core, target);
    return;
  }

  // The list holds shared pointers, so entries stay alive even if a running transform removes them
  // from this form. Transforms are collected before sequences and the sort is stable, so at equal
  // order a transform runs before a sequence.
  std::vector<std::shared_ptr<Form>> entries = GetAllSharedProperties("transform");
  for (auto& sequence : GetAllSharedProperties("sequence")) entries.push_back(std::move(sequence));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return vlt::KeyLess(OrderKey(*a), OrderKey(*b));
  });

  for (const auto& entry : entries) {
    if (entry->type == "sequence") {
      // A break inside a nested sequence ends only that sequence, because nothing is returned to
      // this loop.
      entry->ExecuteTransforms(core, target);
    } else if (entry->HasProperty("injector")) {
      vlt::LinkResolution::Batch batch;
      for (const auto& copy : Expand(*entry)) {
        // A break here skips the remaining copies of this entry, and the loop over the entries
        // goes on; in the branch below, a break ends the whole list.
        if (Scheduler(copy, core, target)) break;
      }
    } else if (Scheduler(entry, core, target)) {
      break;
    }
  }
}

// Applies a transform now or puts it off. True means that the transform asked the calling list to
// stop; a null, postponed, skipped or failed transform returns false, so the list continues.
bool Form::Scheduler(std::shared_ptr<Form> transform, CoreUI& core, std::shared_ptr<Form> target) {
  if (!transform) return false;
  if (const std::shared_ptr<Form> span = transform->GetSharedProperty("span")) {
    // A span without a "begin" counts nothing down: the transform applies.
    if (const std::shared_ptr<Form> begin = span->GetSharedFormByType("begin", false)) {
      const float b =
          begin->value.empty() ? std::numeric_limits<float>::quiet_NaN() : begin->value[0];
      // A "begin" with no value, or with NaN, means the transform is neither applied nor queued.
      if (std::isnan(b)) return false;
      if (b > 0.0f) {
        // The countdown is kept in the transform itself. With a "begin" of 2, the first call
        // stores 1, the second stores 0, and the third applies the transform. Without a timeline
        // the count still drops, but nothing is queued.
        begin->value[0] = b - 1.0f;
        if (core.timeline) core.timeline->AddToNext(transform);
        // The link index does not follow what happened to the transform here, so the open scopes
        // are marked stale and their next addition is resolved by a whole walk.
        vlt::LinkResolution::TreeChanged();
        return false;
      }
    }
  }
  // An exception ends this transform with a message; the list goes on.
  try {
    // The wrapper is constructed inside the try block so that an exception from its constructor is
    // reported the same way as one from applying it.
    TransformWrapper wrapper(core, transform, target);
    wrapper.ApplyTransform(false);
    return wrapper.break_flag;
  } catch (const std::exception& e) {
    ReportFailure("transform", *transform, e);
    return false;
  }
}

Form& Form::AddTransform(Form insite, Form insite_scope, Form effect, Form outsite,
                         Form outsite_scope, float times, float order) {
  // The array points at the by-value parameters, which live until this method returns, and
  // BuildTransform has finished with them by then.
  const std::pair<const char*, Form*> parts[] = {{"insite", &insite},
                                                 {"insite_scope", &insite_scope},
                                                 {"effect", &effect},
                                                 {"outsite", &outsite},
                                                 {"outsite_scope", &outsite_scope}};
  AddFormMove(BuildTransform(parts, times, order));
  return *this;
}

Form& Form::AddTransform(Form insite, Form effect, Form outsite, float times, float order) {
  const std::pair<const char*, Form*> parts[] = {
      {"insite", &insite}, {"effect", &effect}, {"outsite", &outsite}};
  AddFormMove(BuildTransform(parts, times, order));
  return *this;
}

Form& Form::AddTransform(Form effect, Form outsite, float times, float order) {
  const std::pair<const char*, Form*> parts[] = {{"effect", &effect}, {"outsite", &outsite}};
  AddFormMove(BuildTransform(parts, times, order));
  return *this;
}

void Form::AddInsite(Form form) {
  Form holder("insite");
  holder.AddForm(std::move(form));
  SetForm(std::move(holder));
}

void Form::AddOutsite(Form form) {
  Form holder("outsite");
  holder.AddForm(std::move(form));
  SetForm(std::move(holder));
}

Form& Form::AddOutsiteScope(Form form) {
  for (const auto& transform : GetAllSharedFormsByType("transform", true, false)) {
    Form holder("outsite_scope");
    // The form is passed without a move because each transform found needs it again.
    holder.AddForm(form);
    transform->SetForm(std::move(holder));
  }
  return *this;
}

// Overwrites the x, y and z values of a "vertex" destination; a null destination or another type
// is ignored. Only the value lists are assigned, not words or subforms, and the source is read
// without being moved from, despite its rvalue reference.
void Form::ReplaceValues(Form&& source, Form* destination) {
  if (destination == nullptr || destination->type != "vertex") return;
  for (const char* axis : {"x", "y", "z"}) {
    // An axis missing on either side is left as it is.
    Form* to = destination->GetFormPointerByType(axis);
    const Form* from = source.GetFormPointerByType(axis);
    if (to != nullptr && from != nullptr && to != destination) to->value = from->value;
  }
}

// Rewrites the form in place: its children end up inside a "timeline" form within a new panel, and
// that panel becomes the form's content.
void Form::CreateTimelineEffect(Form& form, Form* second) {
  // The panels already in the second form decide the slot: with two present, the offset is
  // computed for 3, and without a second form for 1.
  const auto panels = second != nullptr ? second->GetAllPropertyPtrs("panel_single").size() : 0;
  Form panel = CorePanels::BuildPanel(
      CorePanels::CalculateXOffset(0.2f, static_cast<float>(panels + 1)), 0.0f, 0.2f, 0.15f, false);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  panel.AddForm(Form("timestamp", static_cast<float>(now.count())));
  Form timeline("timeline");
  // The timeline must take the children before DeleteChildren empties the form.
  for (const auto& child : form.subforms.children) timeline.AddForm(child);
  panel.AddForm(timeline);
  form.DeleteChildren();
  form.AddForm(panel);
}
