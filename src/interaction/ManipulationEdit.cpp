// Edit mode: a click on an editable text starts editing its value, a word or
// its type; a click on a transform or a sequence tags it for its editor, and
// a sequence is laid out on the timeline.
#include <algorithm>
#include <iostream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "host/Req.h"
#include "interaction/Manipulation.h"
#include "interaction/ManipulationDetail.h"
#include "ui/CoreUI.h"

using vlt::interaction::Below;
using vlt::interaction::CodePointCount;
using vlt::interaction::Number;
using vlt::interaction::ParseId;
using vlt::interaction::ResortParent;

namespace {

// Turns a click into an edit. EditionEvent closes the running edit, reads the mode from the low
// bits of the picked id and finds the form; then it either moves an editor tag or fills buffer_,
// cursor_ and edited_index_, opens an undo group and highlights the form. ResetEditing takes the
// highlight and cursor off again and must run before another form takes over that shared state.
// EditSequence rewrites one loaded visual per step and adds a copy of it to the timeline.
constexpr const char* kSequenceVisual = "forms/components/core_ui/transform_in_sequence_visual.vlt";

// These types take the number branch whatever mode the picked bits asked for, even none.
bool AlwaysANumber(const std::string& type) {
  return type == "input" || type == "output" || type == "delta" || type == "weight";
}

// Moves the editor's tag onto `form`: one form below the content carries it.
void MoveTag(Form& content, const std::string& tag, Form* form) {
  // The old tag goes first, so a null form, as NamedBy may return, just clears it.
  content.DeleteAllFormsByType(tag, true);
  if (form != nullptr) form->AddForm(Form(tag));
}

// The form a stand-in's decimal word names; none for a word that names none.
Form* NamedBy(Form& root, const Form& stand_in) {
  // ParseId stops at the first non-digit: "42 b" looks up form 42, a word without leading digits
  // looks up nothing.
  const std::optional<std::uint64_t> id = ParseId(vlt::FirstWord(stand_in));
  return id ? root.GetFormPointerByUuid(*id) : nullptr;
}

}  // namespace

// The bits are tested in order, so number wins over word and word over type: low bits 3 (1 + 2)
// start a number edit, 6 (2 + 4) a word edit. Without a bit the click toggles the text display,
// unless the form or the previous one forces a mode.
void Manipulation::EditionEvent(std::uint64_t& picked_id, CoreUI& core,
                                std::shared_ptr<Form>& edited, bool& number, bool& word,
                                bool& type) {
  if (number || word || type) {
    ResetEditing(edited);
    number = word = type = false;
  }
  // Asks the previously edited form, so it has to be read before `edited` is replaced below.
  const bool jumps = edited && (edited->HasProperty("tab_jump_location_next") ||
                                edited->HasProperty("tab_jump_location_prev"));
  if ((picked_id & 1U) != 0) {
    number = true;
  } else if (jumps || (picked_id & 2U) != 0) {
    word = true;
  } else if ((picked_id & 4U) != 0) {
    type = true;
  }

  const auto [found, element] =
      core.root->GetSharedFusedFormByUUID(Form::GetSanitizedUuid(picked_id));
  if (!found || found->IsNil() || found->HasProperty("skip_edition_event") ||
      found->HasProperty("unselectable")) {
    return;
  }
  Form* content = core.universe_content.get();
  // Clears the three flags because the form goes to another editor and no text edit starts here.
  auto tag_and_stop = [&](const std::string& tag, Form* target) {
    if (content != nullptr) MoveTag(*content, tag, target);
    number = word = type = false;
  };
  if (found->type == "transform") return tag_and_stop("edit_transform", found.get());
  if (found->type == "sequence") {
    tag_and_stop("edit_sequence", found.get());
    EditSequence(core, found.get());
    return;
  }
  // Tested before transform_uuid: the visuals of sequences made by EditSequence keep their
  // transform_uuid form, so the other order could take them for transforms.
  if (const std::shared_ptr<Form> stand_in = Below(*found, "sequence_uuid")) {
    return tag_and_stop("edit_sequence", NamedBy(*core.root, *stand_in));
  }
  if (const std::shared_ptr<Form> stand_in = Below(*found, "transform_uuid")) {
    return tag_and_stop("edit_transform", NamedBy(*core.root, *stand_in));
  }

  // Set before EditedWord runs, which picks the word by this index; a negative element becomes 0.
  edited_index_ = std::max(0, element);
  edited = found;
  if (number || AlwaysANumber(found->type)) {
    number = true;
    // Snapshots the form before its value changes; UndoEnd later records the result as the next
    // step.
    UndoBegin(core.root, edited);
    InsertHighlight(edited, "value");
  } else if (word || type) {
    buffer_ = word ? EditedWord(*edited) : edited->type;
    // The cursor starts behind the last code point: "é" is two bytes in UTF-8 but puts it at 1.
    cursor_ = static_cast<float>(CodePointCount(buffer_));
    RebuildCursorForm(*edited);
    UndoBegin(core.root, edited);
    InsertHighlight(edited, word ? "word" : "type");
  } else {
    ToggleAsText(found.get(), core, element, true);
    found->DeleteAllFormsByType("is_selected", true);
    selection.clear();
  }
}

void Manipulation::ResetEditing(const std::shared_ptr<Form>& form) {
  decimal_point_ = negative_ = false;
  buffer_.clear();
  cursor_ = 0.0f;
  if (!form) return;
  form->DeletePropertyByType("text_selection");
  // The edit's own highlight goes before the parked one gets its name back; the other way round
  // both would match "highlight".
  form->DeletePropertyByType("highlight");
  if (const std::shared_ptr<Form> earlier = form->GetSharedProperty("highlight_bg")) {
    earlier->type = "highlight";
    form->Sort();
  }
  form->DeletePropertyByType("cursor_position");
}

void Manipulation::InsertHighlight(const std::shared_ptr<Form>& form, const std::string& target) {
  Req::Async::Draw();
  if (!form) return;
  // An existing highlight is parked under another type until ResetEditing restores it; the renamed
  // child needs a new sort.
  if (const std::shared_ptr<Form> earlier = form->GetSharedProperty("highlight")) {
    earlier->type = "highlight_bg";
    form->Sort();
  }
  Form highlight("highlight");
  const Form* editable = form->GetPropertyPointer("is_editable");
  const Form* colour = editable != nullptr ? editable->GetPropertyPointer("highlight") : nullptr;
  const std::pair<const char*, float> defaults[] = {
      {"r", 0.0f}, {"g", 1.0f}, {"b", 0.0f}, {"a", 1.0f}};
  // Each channel falls back on its own: if only r = 1 is given, the colour is (1, 1, 0, 1).
  for (const auto& [channel, fallback] : defaults) {
    const Form* given = colour != nullptr ? colour->GetPropertyPointer(channel) : nullptr;
    highlight.AddForm(Form(channel, given != nullptr ? vlt::FirstValue(*given) : fallback));
  }
  highlight.AddForm(Form("target", target));
  form->AddForm(std::move(highlight));
}

void Manipulation::EditSequence(CoreUI& core, Form* sequence) {
  if (sequence == nullptr) return;
  Req::Async::Draw();
  const std::shared_ptr<Form> timeline = core.root->GetSharedFormByTag("ui_timeline");
  if (!timeline) {
    std::cout << "[!] No form tagged \"ui_timeline\": the sequence is not laid out\n";
    return;
  }
  std::shared_ptr<Form> visual;
  try {
    visual = converter_.LoadAndInit(kSequenceVisual, "", &core);
  } catch (const std::exception& error) {
    std::cout << "[!] Could not load " << kSequenceVisual << ": " << error.what() << "\n";
    return;
  }

  std::vector<std::shared_ptr<Form>> steps = sequence->GetAllSharedProperties("transform");
  for (auto& child : sequence->GetAllSharedProperties("sequence"))
    steps.push_back(std::move(child));
  // A child without an order sorts as 0 and gets one.
  for (const auto& step : steps) {
    if (!step->HasProperty("order")) step->AddForm(Form("order", 0.0f));
  }
  // Stable, so steps of equal order keep transforms ahead of sequences, as they were collected.
  std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) {
    return vlt::KeyLess(vlt::FirstValue(a->GetPropertyReference("order")),
                        vlt::FirstValue(b->GetPropertyReference("order")));
  });
  timeline->DeleteAllFormsByType("quad_compact", true);

  const std::shared_ptr<Form> text = Below(*visual, "text");
  // Below never returns its holder, so a visual that is itself the quad is checked separately.
  const std::shared_ptr<Form> quad =
      visual->type == "quad_compact" ? visual : Below(*visual, "quad_compact");
  const std::shared_ptr<Form> position = quad ? quad->GetSharedProperty("position") : nullptr;
  const std::shared_ptr<Form> x = position ? position->GetOrAddProperty("x") : nullptr;
  const std::shared_ptr<Form> y = position ? position->GetOrAddProperty("y") : nullptr;
  if (!text || !x || !y) {
    std::cout << "[!] " << kSequenceVisual << " lacks its text or its position\n";
    return;
  }
  int column = 1;
  int row = 0;
  for (const auto& step : steps) {
    const float order = vlt::FirstValue(step->GetPropertyReference("order"));
    const Form* name = step->GetFormPointerByType("name");
    vlt::SetFirstWord(*text, name != nullptr && name != step.get() ? vlt::FirstWord(*name)
                                                                   : std::string("transform"));
    // The text is reused from the previous step; a leftover id would make a transform open as a
    // sequence when clicked.
    text->DeleteAllPropertiesByType("sequence_uuid");
    if (step->type == "transform") {
      if (const std::shared_ptr<Form> id = Below(*visual, "transform_uuid")) {
        vlt::SetFirstWord(*id, std::to_string(vlt::FirstUuid(*step)));
      }
    } else {
      // A visual carries the id of its own child only.
      if (const std::shared_ptr<Form> id = Below(*visual, "transform_uuid"))
        vlt::SetFirstWord(*id, "");
      text->AddForm(Form("sequence_uuid", std::to_string(vlt::FirstUuid(*step))));
    }
    // Steps whose order equals the column stack upwards, another order opens the next column.
    // Orders 1, 1, 2 land at (-0.9, -0.9), (-0.9, -0.75) and (-0.3, -0.9).
    if (order != static_cast<float>(column)) {
      ++column;
      Number(*x) = column * 0.6f - 1.5f;
      Number(*y) = -0.9f;
      row = 1;
    } else {
      Number(*x) = column * 0.6f - 1.5f;
      Number(*y) = row * 0.15f - 0.9f;
      ++row;
    }
    // A copy, since the next pass rewrites the visual in place.
    timeline->AddForm(visual->DeepCopy());
  }
}
