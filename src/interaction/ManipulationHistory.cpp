// The step history (undo and redo), the form clipboard and deletion.
#include <iostream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "host/Req.h"
#include "interaction/Manipulation.h"
#include "interaction/ManipulationDetail.h"
#include "ui/CoreUI.h"

using vlt::interaction::Below;
using vlt::interaction::Number;
using vlt::interaction::ResortParent;

namespace {

// Records changes as numbered snapshots and puts them back. The position counter names the step on
// show: UndoBegin snapshots a form there, UndoEnd raises the counters, cuts the steps ahead and
// snapshots the result, and UndoBeginEnd does both at once with labels for hiding and showing.
// ActualizeStep then applies the snapshots that match the position it is given. Paste and delete
// go through the same history, and a shared `flag` lets a whole group of forms take a single step.
struct Counters {
  std::shared_ptr<Form> position;
  std::shared_ptr<Form> max;
};

// The two step counters; a universe without them records nothing, and says so.
std::optional<Counters> FindCounters(Form& root) {
  Counters counters{Below(root, "undo_position"), Below(root, "undo_max")};
  if (!counters.position || !counters.max) {
    std::cout << "[!] No step counters (undo_position, undo_max): the change is not undoable\n";
    return std::nullopt;
  }
  return counters;
}

std::shared_ptr<Form> UniverseContent(Form& root) {
  return Below(root, "universe_content");
}

// compare clamps to the length of the text, so a text shorter than the head simply does not match.
bool StartsWith(const std::string& text, std::string_view head) {
  return text.compare(0, head.size(), head) == 0;
}

// The forms below the universe content that carry a history, live ones first.
std::vector<std::shared_ptr<Form>> FormsWithHistory(Form& root) {
  const std::shared_ptr<Form> content = UniverseContent(root);
  if (!content) return {};
  // Hiding a form also renames its history to "~history", hence the second search.
  std::vector<std::shared_ptr<Form>> forms = content->GetAllSharedFormsByTag("history");
  for (auto& cached : content->GetAllSharedFormsByTag("~history"))
    forms.push_back(std::move(cached));
  return forms;
}

// The steps of a form: those of its "history", else those of its "~history".
std::vector<std::shared_ptr<Form>> StepsOf(Form& form) {
  // Hiding prefixes the whole subtree, so the names go in pairs: "history" with "step", "~history"
  // with "~step".
  if (const std::shared_ptr<Form> history = form.GetSharedProperty("history")) {
    return history->GetAllSharedProperties("step");
  }
  if (const std::shared_ptr<Form> history = form.GetSharedProperty("~history")) {
    return history->GetAllSharedProperties("~step");
  }
  return {};
}

// Whether a remaining step of a cached form brings it back.
bool CanBeRestored(Form& cached) {
  // DeleteSelection records "undeleted_<type>" before it hides the form, and the hiding turns that
  // label into "~undeleted_<type>", the one looked for here.
  for (const auto& step : StepsOf(cached)) {
    for (const auto& snapshot : step->subforms.children) {
      if (StartsWith(snapshot->type, "~undeleted")) return true;
    }
  }
  return false;
}

}  // namespace

// Stores the form's values, words and type under a step number; children are not stored. A label
// replaces the type and tells ActualizeStep to hide or show the form.
void Manipulation::RecordStep(Form& form, float step, const std::string& label) {
  std::shared_ptr<Form> history = form.GetSharedProperty("history");
  if (!history) {
    Form fresh("history");
    fresh.AddForm(Form("skip_children"));
    history = form.AddForm(std::move(fresh));
  }
  for (const Form* existing : history->GetAllPropertyPtrs("step")) {
    // The first snapshot recorded for a number stays.
    if (vlt::FirstValue(*existing) == step) return;
  }
  Form snapshot(label.empty() ? form.type : label);
  snapshot.value = form.value;
  snapshot.word = form.word;
  Form entry("step", step);
  entry.AddForm(std::move(snapshot));
  history->AddForm(std::move(entry));
}

// The first call of a group raises both counters and sets the flag; later calls with the same flag
// do nothing, so deleting three forms is one undo step. Without counters the flag stays false.
void Manipulation::IncrementStep(const std::shared_ptr<Form>& root, bool& flag) {
  if (flag || !root) return;
  const std::optional<Counters> counters = FindCounters(*root);
  if (!counters) return;
  Number(*counters->position) += 1.0f;
  Number(*counters->max) += 1.0f;
  flag = true;
}

// Runs between IncrementStep and RecordStep. After an undo to 3 of 5 the counters become 4 and 6,
// so max > now reveals the stale steps. Without an undo both are equal and nothing is cut.
void Manipulation::ClearFutureSteps(const std::shared_ptr<Form>& root, Form& position, Form& max) {
  const float now = vlt::FirstValue(position);
  if (!(vlt::FirstValue(max) > now)) return;
  for (const char* type : {"step", "~step"}) {
    for (const auto& step : root->GetAllSharedFormsByType(type)) {
      // The step numbered `now` goes too: it belongs to the abandoned future, and RecordStep would
      // otherwise keep it instead of the new snapshot.
      if (vlt::FirstValue(*step) >= now) root->DeleteFormByUuid(vlt::FirstUuid(*step));
    }
  }
  // Makes the next call in the same group return early; otherwise it would delete the steps just
  // recorded for the forms before.
  Number(max) = now;

  for (const auto& form : FormsWithHistory(*root)) {
    if (const std::shared_ptr<Form> history = form->GetSharedProperty("history")) {
      if (!history->HasProperty("step")) form->DeletePropertyByType("history");
    } else if (const std::shared_ptr<Form> cached = form->GetSharedProperty("~history")) {
      if (!cached->HasProperty("~step")) form->DeletePropertyByType("~history");
    }
  }

  // A cached form that no remaining step can show again is gone for good. One
  // whose steps still hold its restoring snapshot (deleted before the step
  // undone to) stays, so undo still reaches it; forms below a cached form
  // share its fate.
  for (const auto& cached : root->GetAllSharedFormsByCache()) {
    const std::shared_ptr<Form> parent = cached->parent.lock();
    if (!parent || (!parent->type.empty() && parent->type.front() == '~')) continue;
    // A form pasted at step 5 and undone to 4 loses its "~undeleted" snapshot when a new change
    // takes step 5, so it is removed. One deleted at step 3 still has that snapshot at step 2 and
    // stays.
    if (!CanBeRestored(*cached)) root->DeleteFormByUuid(vlt::FirstUuid(*cached));
  }
}

void Manipulation::UndoBegin(const std::shared_ptr<Form>& root, const std::shared_ptr<Form>& form) {
  if (!form || !root) return;
  const std::shared_ptr<Form> position = Below(*root, "undo_position");
  if (!position) {
    std::cout << "[!] No step counters (undo_position, undo_max): the change is not undoable\n";
    return;
  }
  // Recorded at the current position without raising it. If the last edit already left a snapshot
  // there, that one stays.
  RecordStep(*form, vlt::FirstValue(*position), "");
  // Marks the edit group as open; UndoEnd ignores forms without this mark.
  if (!form->HasProperty("was_edited")) form->AddForm(Form("was_edited"));
}

void Manipulation::UndoEnd(const std::shared_ptr<Form>& root, const std::shared_ptr<Form>& form,
                           bool& flag) {
  if (!form || !root || !form->HasProperty("was_edited")) return;
  // The order matters: raise, cut, record. From position 4 and max 6 the counters go to 5 and 7,
  // steps from 5 on are deleted, max becomes 5 and the result is stored as step 5.
  IncrementStep(root, flag);
  if (const std::optional<Counters> counters = FindCounters(*root)) {
    ClearFutureSteps(root, *counters->position, *counters->max);
    RecordStep(*form, vlt::FirstValue(*counters->position), "");
  }
  form->DeleteAllFormsByType("was_edited", true);
}

// Both snapshots hold the same values and differ only in the label, which names the state before
// (p - 1) and after (p). Call it while the form is still visible, because the label takes in its
// current type.
void Manipulation::UndoBeginEnd(const std::shared_ptr<Form>& root,
                                const std::shared_ptr<Form>& form, bool& flag,
                                const std::string& before, const std::string& after) {
  if (!form || !root) return;
  IncrementStep(root, flag);
  const std::optional<Counters> counters = FindCounters(*root);
  if (!counters) return;
  ClearFutureSteps(root, *counters->position, *counters->max);
  const float p = vlt::FirstValue(*counters->position);
  RecordStep(*form, p - 1.0f, before + "_" + form->type);
  RecordStep(*form, p, after + "_" + form->type);
}

// Expects the position already moved. A form without a snapshot at exactly that step is left as it
// is.
void Manipulation::ActualizeStep(const std::shared_ptr<Form>& root, Form& position) {
  if (!root) return;
  const float p = vlt::FirstValue(position);
  for (const auto& form : FormsWithHistory(*root)) {
    form->DeleteAllFormsByType("_expand_text", false);
    for (const auto& step : StepsOf(*form)) {
      if (vlt::FirstValue(*step) != p || step->subforms.children.empty()) continue;
      const Form& snapshot = *step->subforms.children.front();
      Number(*form) = vlt::FirstValue(snapshot);
      vlt::SetFirstWord(*form, vlt::FirstWord(snapshot));
      // A copy: restoring the subtree renames the snapshot too.
      const std::string t = snapshot.type;
      if (StartsWith(t, "deleted")) {
        // 8 is the length of "deleted_": "deleted_text" sets the type to "text", and CacheForm
        // then hides it as "~text".
        form->type = t.substr(8);
        form->CacheForm("~", "");
      } else if (StartsWith(t, "~undeleted")) {
        form->UnCacheForm("~", "");
        // 11 is the length of "~undeleted_". The type is set after UnCacheForm, so the plain name
        // is what remains.
        form->type = t.substr(11);
      } else if (StartsWith(t, "~deleted") || StartsWith(t, "undeleted")) {
        // Already in that state.
      } else {
        form->type = t;
      }
      ResortParent(*form);
    }
  }
}

// One flag serves all forms, so every group closed here falls into the same undo step.
void Manipulation::CloseEditGroups(const std::shared_ptr<Form>& root) {
  if (!root) return;
  const std::shared_ptr<Form> content = UniverseContent(*root);
  if (!content) return;
  bool flag = false;
  for (const auto& form : content->GetAllSharedFormsByTag("history")) UndoEnd(root, form, flag);
}

// ---- Clipboard and deletion ----

std::vector<std::shared_ptr<Form>> Manipulation::SelectedForms(
    const std::shared_ptr<Form>& content) {
  if (!content) return {};
  return content->GetAllSharedFormsByTag("is_selected", true, false);
}

void Manipulation::AdvancedCopy(CoreUI& core) {
  Req::Async::Draw();
  const std::shared_ptr<Form> clipboard = Below(*core.root, "copies_content");
  if (!clipboard) {
    std::cout << "[!] No \"copies_content\" form: nothing was copied\n";
    return;
  }
  // Emptied before the selection is looked at, so a copy with nothing selected leaves an empty
  // clipboard.
  clipboard->DeleteChildren();
  const std::vector<std::shared_ptr<Form>> selected = SelectedForms(core.universe_content);
  for (const auto& form : selected) form->RegenVpointed();
  for (const auto& form : selected) {
    const std::shared_ptr<Form> flag = Below(*form, "is_selected");
    if (!flag) continue;
    // A mark with one value copies the form whole; otherwise FusedReduce gets the mark first, to
    // build the form that is copied.
    if (flag->value.size() == 1) {
      clipboard->AddForm(form->DeepCopy());
    } else {
      clipboard->AddForm(form->FusedReduce(*flag).DeepCopy());
    }
  }
  // Marks are removed only now because the loop above reads them. The copies took them along, so
  // the clipboard is cleared of them too.
  for (const auto& form : selected) form->DeleteAllFormsByType("is_selected", true);
  clipboard->DeleteAllFormsByType("is_selected", true);
}

void Manipulation::AdvancedPaste(CoreUI& core) {
  Req::Async::Draw();
  const std::shared_ptr<Form> clipboard = Below(*core.root, "copies_content");
  const std::shared_ptr<Form> content = core.universe_content;
  if (!clipboard || !content) {
    std::cout << "[!] No \"copies_content\" or universe content: nothing was pasted\n";
    return;
  }
  // Collected before the marks are deleted. Each copy goes into each target, so two copies and
  // three targets give six forms; with no target selected they go into the content itself.
  std::vector<std::shared_ptr<Form>> targets = SelectedForms(content);
  if (targets.empty()) targets.push_back(content);
  content->DeleteFormByType("is_selected");

  const auto scratch = std::make_shared<Form>("temp");
  for (const auto& copy : clipboard->GetAllPropertiesNotConst()) {
    for (const auto& target : targets) {
      const std::shared_ptr<Form> pasted = copy->DeepCopy();
      scratch->subforms.AddForm(pasted);
      target->AddForm(pasted);
      // Marks each element of the pasted form, which is how the loop below finds it through
      // SelectedForms.
      for (std::size_t k = 0; k < pasted->value.size(); ++k) {
        PickedForm picked{pasted, static_cast<int>(k)};
        Selection(picked, core.root, false, false);
      }
    }
  }
  bool flag = false;
  for (const auto& form : SelectedForms(content)) {
    // The copy brought the original's steps along; kept, they would let undo put the original's
    // old states on the pasted form.
    form->DeleteAllFormsByType("history", true);
    // The labels are the reverse of a deletion: the step before shows the form as deleted, so undo
    // hides it.
    UndoBeginEnd(core.root, form, flag, "deleted", "undeleted");
  }
  scratch->InitializeVpointers(false);
}

void Manipulation::DeleteSelection(const std::shared_ptr<Form>& root) {
  Req::Async::Draw();
  if (!root) return;
  bool flag = false;
  for (const auto& form : SelectedForms(Below(*root, "universe_content"))) {
    // A form listed twice (two flags) is hidden once.
    if (!form->type.empty() && form->type.front() == '~') continue;
    // Recorded before the form is hidden, so that the label holds the plain type and gets its "~"
    // together with the rest of the subtree.
    UndoBeginEnd(root, form, flag, "undeleted", "deleted");
    // Has to come before CacheForm, which would rename the marks to "~is_selected" and put them
    // out of reach of this search.
    form->DeleteAllFormsByType("is_selected", true);
    form->CacheForm("~", "");
    ResortParent(*form);
  }
  selection.clear();
}
