// The keyboard commands: undo and redo, the keys of a text field being
// edited, Tab jumps and Enter as submit in fill-in forms, copy, paste and
// delete of forms, camera keys and the pointer shape. The rules are tried in
// order; some end the handler, the others fall through.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "api/Master.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "host/Host.h"
#include "host/Req.h"
#include "host/Waits.h"
#include "transform/Timeline.h"
#include "transform/UniverseHistory.h"
#include "ui/CoreUI.h"
#include "ui/Modal.h"
#include "visual/Visual.h"

namespace {

constexpr int kKeyC = GLFW_KEY_C;
constexpr int kKeyV = GLFW_KEY_V;
// Wait in Submit() between starting the worker and posting the button's "hover_exited" sequences.
constexpr int kHoverOutDelayMs = 800;

// True for the first press only; commands that must run once per keystroke use this, while typing,
// erasing and cursor moves use PressedOrRepeated().
bool Pressed(int action) {
  return action == GLFW_PRESS;
}
bool PressedOrRepeated(int action) {
  return action == GLFW_PRESS || action == GLFW_REPEAT;
}

// Looks for an exact match among all the words of the field's "ignore" property; a field without
// that property ignores nothing. The key handler asks for "tab" and "newline" to decide whether
// the key jumps or submits instead of inserting a character.
bool IgnoreHolds(const Form& field, const std::string& word) {
  const Form* ignore = field.GetPropertyPointer("ignore");
  return ignore != nullptr &&
         std::find(ignore->word.begin(), ignore->word.end(), word) != ignore->word.end();
}

}  // namespace

// Climbs from the field to its enclosing "fillable_form", finds the button tagged "submit_button"
// there and queues that button's own mouse sequences, so Enter takes the same path as a click. If
// any of these is missing, nothing happens, which lets callers pass a null field or one outside a
// form.
void Host::Submit(const std::shared_ptr<Form>& field) {
  if (!field) return;
  const std::shared_ptr<Form> fillable = field->GetFirstAncestor("fillable_form");
  if (!fillable) return;
  const std::shared_ptr<Form> button = fillable->GetSharedFormByTag("submit_button");
  if (!button) return;
  const std::shared_ptr<Timeline> timeline = core->timeline;
  for (const std::shared_ptr<Form>& sequence : button->GetAllSharedFormsByType("sequence")) {
    const Form* name = sequence->GetPropertyPointer("name");
    if (name == nullptr) continue;
    const std::string& when = vlt::FirstWord(*name);
    if (when == "mouse" || when == "hover_entered") {
      timeline->Add(sequence);
    } else if (when == "hover_exited") {
      // The pointer "leaves" the button a moment later. The worker holds the
      // Timeline weakly: it posts only while the program still runs.
      timeline->Add([weak = std::weak_ptr<Timeline>(timeline), sequence] {
        // The sleep runs on its own thread so that it does not hold up the Timeline. The sequence
        // is captured as a shared pointer and therefore stays alive through the wait, even if the
        // button is removed meanwhile.
        std::thread([weak, sequence] {
          vlt::SleepFor(std::chrono::milliseconds(kHoverOutDelayMs));
          if (const std::shared_ptr<Timeline> live = weak.lock()) live->Add(sequence);
        }).detach();
      });
    }
  }
}

// Moves the selection and the text editing from the first selected form to the one its tab jump
// property points at; left Shift picks the previous location instead of the next. Every early
// return comes before the first toggle, so a jump without a target leaves the selection as it was.
void Host::TabJump() {
  if (manipulation.selection.empty()) return;
  const std::shared_ptr<Form> selected = manipulation.selection.front().lock();
  if (!selected) return;
  const bool back = getKeyState(GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS;
  const std::shared_ptr<Form> jump =
      selected->GetSharedProperty(back ? "tab_jump_location_prev" : "tab_jump_location_next");
  if (!jump) return;
  if (const std::shared_ptr<Form> fillable = selected->GetFirstAncestor("fillable_form")) {
    // Has to come before the link is read below.
    fillable->InitializeVpointers(false);
  }
  const Form* pointer = jump->GetPropertyPointer("vpointer");
  const std::shared_ptr<Form> target = pointer != nullptr ? pointer->link.lock() : nullptr;
  if (!target) return;
  // The first call takes the mark off the old field and the second puts it on the target.
  manipulation.ToggleSelection(selected, core->root, 0, true, "is_selected");
  manipulation.ToggleSelection(target, core->root, 0, true, "is_selected");
  editing_word = true;
  std::uint64_t id = vlt::FirstUuid(*target);
  manipulation.EditionEvent(id, *core, edited_form, editing_value, editing_word, editing_type);
}

void Host::CodeKeyEvents(int key, int, int action, int) {
  Req::Async::Draw();
  const std::shared_ptr<Form>& root = core->root;
  // Modifiers come from the state of the left-hand keys, not from the callback's unnamed last
  // argument, so right Shift, Ctrl and Alt do not count here.
  const bool shift = getKeyState(GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS;
  const bool control = getKeyState(GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS;
  const bool alt = getKeyState(GLFW_KEY_LEFT_ALT) == GLFW_PRESS;
  auto held = [this](int letter) { return getKeyState(letter) == GLFW_PRESS; };
  // A snapshot taken before any rule runs. Enter clears the three members further down, yet this
  // stays true, so the same event still stops before the camera keys.
  const bool editing = editing_value || editing_word || editing_type;
  // Falls back to "type" when nothing is edited, so use it only where editing is true.
  const char* part = editing_value ? "value" : editing_word ? "word" : "type";

  // Escape closes what is open on top: a menu first, else the dialog.
  if (key == GLFW_KEY_ESCAPE && Pressed(action) && !editing) {
    // CloseMenus() returns true only if it hid a panel, so one press closes the menu and the next
    // one the dialog.
    if (!CloseMenus()) Modal::CloseModalPanel(core);
    return;
  }

  // Undo and redo, also while a text is edited.
  if ((key == GLFW_KEY_Z || key == GLFW_KEY_Y) && Pressed(action) && control) {
    const std::shared_ptr<Form> panel = root->GetSharedProperty("panel_single");
    const std::shared_ptr<Form> position =
        panel ? panel->GetSharedProperty("undo_position") : nullptr;
    const Form* top = panel ? panel->GetPropertyPointer("undo_max") : nullptr;
    // Undo needs only the position; redo also needs the upper limit.
    if (!position || (key == GLFW_KEY_Y && top == nullptr)) {
      std::cout << "[!] No step counters (undo_position, undo_max) below the top panel\n";
    } else {
      const float now = vlt::FirstValue(*position);
      // Keeps the step between 0 and undo_max. With undo_max 5, redo at 5 gives min(5, 6) = 5, and
      // undo at 0 gives max(0, -1) = 0.
      vlt::SetFirstValue(*position, key == GLFW_KEY_Z
                                        ? std::max(0.0f, now - 1.0f)
                                        : std::min(vlt::FirstValue(*top), now + 1.0f));
      Manipulation::ActualizeStep(root, *position);
    }
  }
  // Shift is exempt so that Shift with an arrow can extend the selection, and Ctrl so that copy
  // and paste still find it.
  if (Pressed(action) && !shift && !control && edited_form) {
    edited_form->DeleteAllFormsByType("text_selection", false);
  }
  if (key == GLFW_KEY_TAB && PressedOrRepeated(action) && editing_word) {
    if (edited_form && IgnoreHolds(*edited_form, "tab")) {
      TabJump();
    } else {
      manipulation.StringEditing('\t', edited_form, "word");
    }
  }
  const bool enter = key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER;
  // Shift+Enter counts as a line break only while a word is edited; for a value or a type it takes
  // the branch below and finishes the edit.
  const bool line_break = enter && PressedOrRepeated(action) && editing_word && shift;
  if (line_break) {
    if (edited_form && IgnoreHolds(*edited_form, "newline")) {
      Submit(edited_form);
    } else {
      manipulation.StringEditing('\n', edited_form, "word");
    }
  } else if (enter && Pressed(action) && editing) {
    if (edited_form && edited_form->parent.lock()) {
      edited_form->parent.lock()->Sort();
      manipulation.ResetEditing(edited_form);
      editing_value = editing_word = editing_type = false;
    }
    // Outside a fill-in form this does nothing, so Enter there just ends the edit.
    Submit(edited_form);
  }
  if ((key == GLFW_KEY_BACKSPACE || key == GLFW_KEY_DELETE) && PressedOrRepeated(action)) {
    if (editing) {
      manipulation.TextEraseCharacter(edited_form, part, key);
    } else {
      manipulation.DeleteSelection(root);
      network->dispatcher.ForgetDeletedObjects();
    }
    return;
  }
  if ((key == GLFW_KEY_LEFT || key == GLFW_KEY_RIGHT) && PressedOrRepeated(action)) {
    manipulation.MoveCursor(edited_form, key, editing_value, editing_word, editing_type);
    // The cursor has already moved when the selection is updated. Without Shift the event goes on
    // to the later rules.
    if (shift) {
      if (editing) manipulation.TextSelect(edited_form, key);
      return;
    }
  }
  if (key == kKeyV && Pressed(action) && control) {
    if (editing) {
      manipulation.TextPaste(edited_form);
    } else {
      manipulation.AdvancedPaste(*core);
    }
    return;
  }
  if (key == kKeyC && Pressed(action) && control) {
    if (editing) {
      manipulation.TextCopy(edited_form);
      if (editing_word && edited_form) edited_form->DeleteAllFormsByType("text_selection", false);
    } else {
      manipulation.AdvancedCopy(*core);
      vlt::UniverseHistory::requestSnapshot();
    }
    return;
  }
  // Placed before the editing check, so it also works while a text is edited.
  if (key == GLFW_KEY_I && Pressed(action) && control) {
    root->InitializeVpointers(false);
    std::cout << "vpointers initialized" << std::endl;
  }
  if (editing) return;

  // Camera keys act while they are held, on every event that gets here.
  const std::pair<int, std::pair<float, float>> pans[] = {{GLFW_KEY_W, {0.0f, 20.0f}},
                                                          {GLFW_KEY_A, {20.0f, 0.0f}},
                                                          {GLFW_KEY_S, {0.0f, -20.0f}},
                                                          {GLFW_KEY_D, {-20.0f, 0.0f}}};
  for (const auto& [letter, step] : pans) {
    // Steps add up: with W and A held, one event pans by (0, 20) and then by (20, 0), while W and
    // S cancel out.
    if (held(letter)) manipulation.CameraPan(step.first, step.second);
  }
  if (control && held(GLFW_KEY_R)) ResetUniverseCamera();
  if (key == GLFW_KEY_Z && Pressed(action) && control) vlt::UniverseHistory::requestUndo();
  // Alt+C shows the first graph's layers as neurons, Alt+B copies the latest
  // outputs onto every node's neurons; once per press, not on key repeats.
  if (alt && Pressed(action) && held(GLFW_KEY_C)) {
    Visual::VisualizeGraph(root->GetSharedFormByType("graph"));
  }
  if (alt && Pressed(action) && held(GLFW_KEY_B)) {
    for (const std::shared_ptr<Form>& node : root->GetAllSharedFormsByType("node"))
      Visual::UpdateNeuronOutputs(node);
  }
  if (alt && held(GLFW_KEY_I) && core->universe_content) {
    for (const std::shared_ptr<Form>& flag :
         core->universe_content->GetAllSharedFormsByType("is_selected")) {
      const std::shared_ptr<Form> form = flag->parent.lock();
      // Forms with fewer than two values are skipped.
      if (!form || form->value.size() < 2) continue;
      // Deleting before adding keeps a single f_index and a_range per form, however often key
      // repeats run this.
      form->DeleteAllChildsByType("f_index", false);
      form->AddForm(Form("f_index", 0.0f));
      form->DeleteAllChildsByType("a_range", false);
      form->AddForm(Form("a_range", 10.0f));
    }
  }
  // Runs on each event that gets this far, so the one for releasing Alt brings the arrow back.
  setMouseCursor(alt ? GLFW_HAND_CURSOR : GLFW_ARROW_CURSOR);
}
