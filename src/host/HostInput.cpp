// The window's input: the callback trampolines, the mouse and keyboard state
// forms, panel focus, the mouse and wheel handlers, the scroll bar and the
// cursors. Everything runs on the main thread, inside the frame's event poll.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "host/Host.h"
#include "host/Req.h"
#include "interaction/ManipulationDetail.h"
#include "render/RendererOpenGL3.h"
#include "transform/UniverseHistory.h"
#include "ui/CoreUI.h"
#include "ui/FilenameHelper.h"

namespace {

// Turns window events into state and actions in two stages. A callback first records the event in
// child forms of the mouse form or in the keyboard state, where listeners can watch it, and then
// calls a Code...Events method that reads this state and moves the camera, the selection or the
// text being edited. Picks read from the renderer tell which form and panel lie under the pointer,
// and GetFocusedPanel binds the camera and its limits to that panel before an action uses them.
// BindInputCallbacks must run before events can arrive here.
constexpr int kLeftShift = GLFW_KEY_LEFT_SHIFT;
constexpr int kLeftControl = GLFW_KEY_LEFT_CONTROL;
constexpr int kLeftAlt = GLFW_KEY_LEFT_ALT;
// GLFW's own actions are 0, 1 and 2, so 4 cannot be mistaken for one of them.
constexpr int kDoubleClick = 4;
// About 8.3 ms, the shortest time between two accepted pointer moves.
constexpr double kMinMoveGapMs = 1000.0 / 120.0;

// The one Host the trampolines forward to.
Host* g_host = nullptr;

void PrintGlfwError(int code, const char* description) {
  std::cerr << std::string(45, '_') << "\n[!] GLFW Error (0x" << std::hex << code << std::dec
            << "): " << (description != nullptr ? description : "") << "\n";
}

// An exception must never unwind into the window system's C code: each
// callback ends here, with a message.
template <typename Call>
void Guarded(const char* callback, Call&& call) {
  // Before binding and after unbinding there is no Host, and the event is dropped.
  if (g_host == nullptr) return;
  try {
    call(*g_host);
  } catch (const std::exception& error) {
    std::cerr << "[!] The " << callback << " callback failed: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "[!] The " << callback << " callback failed\n";
  }
}

void OnMouseMove(GLFWwindow* w, double x, double y) {
  Guarded("pointer", [&](Host& host) { host.MouseMovedCallback(w, x, y); });
}
void OnScroll(GLFWwindow* w, double x, double y) {
  Guarded("wheel", [&](Host& host) { host.ScrollCallback(w, x, y); });
}
void OnKey(GLFWwindow* w, int key, int scancode, int action, int mods) {
  Guarded("key", [&](Host& host) { host.KeyCallback(w, key, scancode, action, mods); });
}
void OnCharacter(GLFWwindow* w, unsigned int code_point) {
  Guarded("character", [&](Host& host) { host.CharCallback(w, code_point); });
}
void OnMouseButton(GLFWwindow* w, int button, int action, int mods) {
  Guarded("mouse button", [&](Host& host) { host.MouseButtonCallback(w, button, action, mods); });
}
void OnRefresh(GLFWwindow* w) {
  Guarded("refresh", [&](Host&) { LayoutManager::callback_glfw_window_resize(w, 0, 0); });
}
void OnResize(GLFWwindow* w, int width, int height) {
  Guarded("resize", [&](Host&) { LayoutManager::callback_glfw_window_resize(w, width, height); });
}
void OnWindowClose(GLFWwindow* window) {
  // This raises the close flag and leaves the window itself in place.
  glfwSetWindowShouldClose(window, GLFW_TRUE);
  // The window system's complaints while it shuts down are no news.
  glfwSetErrorCallback([](int, const char*) {});
}

std::string Decimal(std::uint64_t id) {
  return std::to_string(id);
}

// A button form holds its last action: 1 pressed, 0 released, 4 released as
// the end of a double click. Only a press holds it.
bool IsHeld(float button) {
  return button == 1.0f;
}

}  // namespace

void Host::BindInputCallbacks() {
  // The universe panel's camera is the one bound at start.
  if (std::shared_ptr<Form> universe = core->root->GetSharedFormByTag("universe")) {
    manipulation.CameraInitialization(universe, NavigationLimits{});
    manipulation.CameraZoom(0.0f, 0.0f);
  }
  // ProcessListeners walks this list in each pass of the frame loop, so the tree is not searched
  // for listeners there.
  listeners = core->root->GetAllSharedFormsByType("listener");
  FindMenus();
  key_t_form = core->root->GetFormPointerByType("VLT_KEY_T");
  // GLFW numbers these shapes consecutively, from the arrow to the vertical resize cursor, which
  // lets a plain loop create them. setMouseCursor looks them up by the same constants.
  for (int shape = GLFW_ARROW_CURSOR; shape <= GLFW_VRESIZE_CURSOR; ++shape) {
    standard_cursors[shape] = glfwCreateStandardCursor(shape);
  }
  // The hook captures this Host and looks at the renderer when called, so it must not be called
  // after the Host is gone.
  manipulation.rebuild_world_position = [this](Form& form, std::size_t rows) {
    if (layout.renderer) layout.renderer->SetupWorldPositionFormNotConst(&form, rows);
  };
  // Set before the callbacks are registered, because Guarded discards events while it is null.
  g_host = this;

  GLFWwindow* window = getWindow();
  glfwSetCursorPosCallback(window, OnMouseMove);
  glfwSetScrollCallback(window, OnScroll);
  glfwSetErrorCallback(PrintGlfwError);
  glfwSetKeyCallback(window, OnKey);
  glfwSetCharCallback(window, OnCharacter);
  glfwSetMouseButtonCallback(window, OnMouseButton);
  glfwSetWindowRefreshCallback(window, OnRefresh);
  glfwSetWindowSizeCallback(window, OnResize);
  glfwSetWindowCloseCallback(window, OnWindowClose);
}

void Host::UnbindInputCallbacks() {
  // The test keeps a Host that is going away from unbinding another one that was bound after it.
  if (g_host == this) g_host = nullptr;
}

// ---- Picks and the mouse form ----

namespace {

// A pick read back from the renderer; a failing read is no pick.
template <typename Read>
std::uint64_t Pick(RendererOpenGL3* renderer, double x, double y, Read read) {
  // 0 stands for no pick throughout: without a renderer, and after a read that threw.
  if (renderer == nullptr) return 0;
  try {
    return read(*renderer, static_cast<int>(x), static_cast<int>(y));
  } catch (const std::exception& error) {
    std::cerr << "[!] Pick failed: " << error.what() << "\n";
    return 0;
  }
}

}  // namespace

// The id comes back raw, with marker bits still in it. Callers test the bit 8 on this raw value
// and pass it through GetSanitizedUuid before they look up a form.
std::uint64_t Host::PickForm(double x, double y) {
  return Pick(layout.renderer.get(), x, y,
              [](RendererOpenGL3& r, int px, int py) { return r.getUUID(px, py); });
}

std::uint64_t Host::PickPanel(double x, double y) {
  return Pick(layout.renderer.get(), x, y,
              [](RendererOpenGL3& r, int px, int py) { return r.getPanelUUID(px, py); });
}

Form* Host::MouseChild(const char* type) {
  // Creates the child when it is missing, so the result is null only without a mouse form.
  // SetValue and SetWord accept that null, which is why the callbacks write without checking.
  return mouse_form ? mouse_form->GetOrAddProperty(type).get() : nullptr;
}

float Host::MouseValue(const char* type) const {
  // Reading creates nothing: a child that does not exist yet counts as 0, the same as a released
  // button.
  const Form* child = mouse_form ? mouse_form->GetPropertyPointer(type) : nullptr;
  return child != nullptr ? vlt::FirstValue(*child) : 0.0f;
}

namespace {

void SetValue(Form* form, float value) {
  if (form != nullptr) vlt::SetFirstValue(*form, value);
}
void SetWord(Form* form, std::string word) {
  if (form != nullptr) vlt::SetFirstWord(*form, std::move(word));
}

}  // namespace

// ---- Callbacks ----

void Host::CharCallback(GLFWwindow*, unsigned int code_point) {
  if (FilenameHelper::UiIsLocked()) return;
  manipulation.ReceiveCharacter(code_point, edited_form, editing_value, editing_word, editing_type);
}

void Host::KeyCallback(GLFWwindow*, int key, int scancode, int action, int mods) {
  if (FilenameHelper::UiIsLocked()) return;
  if (std::shared_ptr<Form> state = core->root->GetSharedFormByType("keyboard_state")) {
    // Two slots hold the pressed keys. Pressing A (65) fills "key", and pressing B (66) while A is
    // down fills "last_key". Releasing A empties "key" alone, and the next press, C (67), takes
    // that free slot while B stays in the other.
    Form& held = *state->GetOrAddProperty("key");
    Form& second = *state->GetOrAddProperty("last_key");
    const auto code = static_cast<float>(key);
    // A repeat matches neither branch: the slots keep their values, and the event still reaches
    // CodeKeyEvents below.
    if (action == GLFW_RELEASE) {
      if (vlt::FirstValue(held) == code) vlt::SetFirstValue(held, 0.0f);
      if (vlt::FirstValue(second) == code) vlt::SetFirstValue(second, 0.0f);
      for (const char* type : {"scan", "action", "mods"}) {
        vlt::SetFirstValue(*state->GetOrAddProperty(type), 0.0f);
      }
    } else if (action == GLFW_PRESS) {
      if (vlt::FirstValue(held) == 0.0f) vlt::SetFirstValue(held, code);
      if (vlt::FirstValue(held) != code) vlt::SetFirstValue(second, code);
      vlt::SetFirstValue(*state->GetOrAddProperty("scan"), static_cast<float>(scancode));
      vlt::SetFirstValue(*state->GetOrAddProperty("action"), 1.0f);
      vlt::SetFirstValue(*state->GetOrAddProperty("mods"), static_cast<float>(mods));
    }
    // The count is 2 when both slots are filled and 1 otherwise, also with both empty.
    const bool two = vlt::FirstValue(held) != 0.0f && vlt::FirstValue(second) != 0.0f;
    vlt::SetFirstValue(*state->GetOrAddProperty("number_of_keys"), two ? 2.0f : 1.0f);
  }
  CodeKeyEvents(key, scancode, action, mods);
}

void Host::ScrollCallback(GLFWwindow*, double x_offset, double y_offset) {
  if (FilenameHelper::UiIsLocked()) return;
  // 1 is the value ProcessListeners looks for; a listener watching this form sets it back to 0
  // once it has fired.
  SetValue(MouseChild("scrolling"), 1.0f);
  SetValue(MouseChild("scroll_x"), static_cast<float>(x_offset));
  SetValue(MouseChild("scroll_y"), static_cast<float>(y_offset));
  CodeScrollEvents(static_cast<float>(x_offset), static_cast<float>(y_offset));
}

void Host::MouseMovedCallback(GLFWwindow*, double x, double y) {
  if (FilenameHelper::UiIsLocked()) return;
  // The gate: picks read the graphics card back, so moves are thinned out;
  // the movement of a dropped event arrives with the next accepted one.
  const auto now = std::chrono::steady_clock::now();
  // The gap grows with the cost of a pick: at 10 ms per pick, moves closer together than 20 ms are
  // dropped, so picking cannot fill the whole frame. The very first move only starts the clock.
  const double gap = std::max(kMinMoveGapMs, 2.0 * pick_latency_ms_);
  if (!gate_start_ ||
      std::chrono::duration<double, std::milli>(now - *gate_start_).count() <= gap) {
    if (!gate_start_) gate_start_ = now;
    return;
  }
  gate_start_ = now;

  const bool held = MouseValue("button_left") == 1.0f || MouseValue("button_right") == 1.0f ||
                    MouseValue("button_middle") == 1.0f;
  // During a drag no hover pick is made, so the hovered form stays the one found before the press.
  if (!held) {
    double cursor_x = x;
    double cursor_y = y;
    // The event may be older than the pointer's present place, so the hover pick asks for the
    // current position. The movement below still uses the event's own coordinates.
    if (GLFWwindow* window = getWindow()) glfwGetCursorPos(window, &cursor_x, &cursor_y);
    HoverAt(std::trunc(cursor_x), std::trunc(cursor_y));
  }
  // The differences must be stored before CodeMouseMoveEvents, which reads them, and the previous
  // position replaced after it. With 100 stored, a dropped move to 104 and an accepted one to 110
  // give a difference of 10.
  SetValue(MouseChild("xpos_diff"), static_cast<float>(x - MouseValue("xpos_previous")));
  SetValue(MouseChild("ypos_diff"), static_cast<float>(y - MouseValue("ypos_previous")));
  CodeMouseMoveEvents(static_cast<float>(x), static_cast<float>(y));
  SetValue(MouseChild("xpos_previous"), static_cast<float>(x));
  SetValue(MouseChild("ypos_previous"), static_cast<float>(y));
}

void Host::HoverAt(double x, double y) {
  if (!mouse_form) return;
  const auto before = std::chrono::steady_clock::now();
  const std::uint64_t raw = PickForm(x, y);
  // This measured time feeds the gate in MouseMovedCallback.
  pick_latency_ms_ =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  const std::string id_text = Decimal(Form::GetSanitizedUuid(raw));
  Form* hover = MouseChild("hover_uuid");
  Form* change = MouseChild("hover_uuid_change");
  Form* unsanitized = MouseChild("unsanitized_hover_uuid");
  // The change flag is raised only from 0. While it is still 1, the current ids below go on being
  // updated, but the cursor and hover_last_uuid stay as they are.
  if (vlt::FirstWord(*hover) != id_text && vlt::FirstValue(*change) == 0.0f) {
    vlt::SetFirstValue(*change, 1.0f);
    const std::string previous = vlt::FirstWord(*hover);
    // The raw form still holds the id of the previous hover, since it is overwritten only further
    // down. The arrow is restored just when that id had the marker bit, so moving between unmarked
    // forms does not touch the cursor.
    const std::uint64_t previous_raw =
        vlt::interaction::ParseId(vlt::FirstWord(*unsanitized)).value_or(0);
    if ((raw & 8U) != 0) {
      setMouseCursor(GLFW_HAND_CURSOR);
    } else if ((previous_raw & 8U) != 0) {
      setMouseCursor(GLFW_ARROW_CURSOR);
    }
    SetWord(MouseChild("hover_last_uuid"), previous);
  }
  vlt::SetFirstWord(*hover, id_text);
  vlt::SetFirstWord(*unsanitized, Decimal(raw));
  MenuHover(Form::GetSanitizedUuid(raw));
}

void Host::MouseButtonCallback(GLFWwindow* window, int button, int action, int mods) {
  // Only presses are refused while the UI is locked. A release must get through, or a button
  // pressed before the lock would stay held in the mouse form.
  if (action == GLFW_PRESS && FilenameHelper::UiIsLocked()) return;
  if (action != GLFW_RELEASE) SetValue(MouseChild("mouse.buttons"), 1.0f);
  // The left button is number 0. Asking for the last pressed button as well keeps a left release
  // that follows another button's press out of the double-click timing.
  if (action == GLFW_RELEASE && button == GLFW_MOUSE_BUTTON_LEFT &&
      MouseValue("last_clicked_button") == 0.0f) {
    const auto now = std::chrono::system_clock::now();
    if (last_release_) {
      const double since = std::chrono::duration<double, std::milli>(now - *last_release_).count();
      // Two left releases 180 ms apart turn the second into action 4. The time is stored again
      // afterwards, so a third release soon after the second counts as a double click too.
      if (since > 1.0 && since < 300.0) action = kDoubleClick;
    }
    last_release_ = now;
  }
  double x = 0.0;
  double y = 0.0;
  if (window != nullptr) glfwGetCursorPos(window, &x, &y);
  // This is the raw id; a left press that lands on a form replaces it with the sanitized one in
  // CodeMouseButtonEvents.
  SetWord(MouseChild("clicked_uuid"), Decimal(PickForm(x, y)));
  SetValue(MouseChild("clicked_last_xpos"), static_cast<float>(x));
  SetValue(MouseChild("clicked_last_ypos"), static_cast<float>(y));
  if (action == GLFW_PRESS) SetValue(MouseChild("last_clicked_button"), static_cast<float>(button));
  static constexpr const char* kButtonForms[] = {"button_left", "button_right", "button_middle"};
  // GLFW's numbers 0, 1 and 2 index the names directly; further buttons have no form here. After a
  // double click the left form holds 4, which IsHeld does not take for a press.
  if (button >= 0 && button < 3)
    SetValue(MouseChild(kButtonForms[button]), static_cast<float>(action));
  // Runs after the position is stored, because it reads the click's place from the mouse form.
  CodeMouseButtonEvents(window, button, action, mods);
  // A drag starting now is measured from the press, not from the last accepted move.
  SetValue(MouseChild("xpos_previous"), static_cast<float>(x));
  SetValue(MouseChild("ypos_previous"), static_cast<float>(y));
}

// ---- Panel focus ----

std::shared_ptr<Form> Host::GetFocusedPanel(float x, float y, bool force) {
  // Until a pick names a panel, the focus is the parent of the universe content, looked up once.
  if (!selected_panel_looked_up_) {
    selected_panel_looked_up_ = true;
    if (core->universe_content) selected_panel_ = core->universe_content->parent.lock();
  }
  GLFWwindow* window = getWindow();
  // While a button is down the focus stays put, so a drag that crosses into another panel goes on
  // moving the one it began in. Button events pass force and get past this.
  if (!force && window != nullptr) {
    for (int button : {GLFW_MOUSE_BUTTON_LEFT, GLFW_MOUSE_BUTTON_RIGHT, GLFW_MOUSE_BUTTON_MIDDLE}) {
      if (glfwGetMouseButton(window, button) == GLFW_PRESS) return selected_panel_;
    }
  }
  const std::uint64_t id = PickPanel(x, y);
  // The panel already focused is not searched for again at every move.
  if (id != 0 && !(selected_panel_ && vlt::FirstUuid(*selected_panel_) == id)) {
    selected_panel_ = core->root->GetSharedFormByUuid(id);
  }
  // An unforced call on the same panel stops here; a forced one reads the limits anew and binds
  // the camera again.
  if (!selected_panel_ || (id == focused_panel_id && !force)) return selected_panel_;
  focused_panel_id = id;
  if (layout.renderer) layout.renderer->cameras[id];

  std::shared_ptr<Form> navigation = selected_panel_->GetSharedProperty("3d_navigation");
  const bool three_d = navigation != nullptr;
  // 3D navigation wins when a panel has both. A panel with neither still takes the focus, but the
  // wheel style and the camera binding remain those of the panel before it.
  if (!navigation) navigation = selected_panel_->GetSharedProperty("2d_navigation");
  if (!navigation) return selected_panel_;
  // CodeScrollEvents reads these words to choose what the wheel does.
  if (Form* style = MouseChild("navigation_style")) {
    vlt::SetFirstWord(*style, three_d ? "3D" : "2D");
    vlt::SetFirstWord(*style->GetOrAddProperty("always_wheel_to_scroll"),
                      navigation->HasProperty("always_wheel_to_scroll") ? "true" : "false");
  }
  NavigationLimits limits;
  const std::pair<const char*, std::optional<float>*> bounds[] = {{"cam_eye_min_x", &limits.min_x},
                                                                  {"cam_eye_min_y", &limits.min_y},
                                                                  {"cam_eye_max_x", &limits.max_x},
                                                                  {"cam_eye_max_y", &limits.max_y}};
  for (const auto& [type, bound] : bounds) {
    if (const Form* given = navigation->GetPropertyPointer(type)) *bound = vlt::FirstValue(*given);
  }
  // A movement is allowed unless its form says exactly "off"; a missing form allows it.
  auto enabled = [&navigation](const char* type) {
    const Form* given = navigation->GetPropertyPointer(type);
    return given == nullptr || vlt::FirstWord(*given) != "off";
  };
  limits.pan = enabled("cam_pan");
  limits.zoom = enabled("cam_zoom");
  limits.rotate = enabled("cam_rotate");
  manipulation.CameraInitialization(selected_panel_, limits);
  return selected_panel_;
}

// ---- Mouse and wheel ----

void Host::EndEditing() {
  // An edited form whose parent is gone is left alone, flags included.
  if (edited_form && edited_form->parent.lock()) {
    edited_form->parent.lock()->Sort();
    for (bool* flag : {&editing_value, &editing_word, &editing_type}) {
      // The reset comes before its flag is lowered, and runs for each mode that was active.
      if (*flag) manipulation.ResetEditing(edited_form);
      *flag = false;
    }
  }
}

void Host::ClearSelectionAfterClick() {
  // Marker forms in the tree and the selection list describe the same choice, so both are emptied
  // together.
  for (const char* type : {"is_selected", "f_index", "a_range"}) {
    core->root->DeleteAllFormsByType(type, true);
  }
  manipulation.selection.clear();
  EndEditing();
}

void Host::CodeMouseButtonEvents(GLFWwindow*, int button, int action, int) {
  const float x = MouseValue("clicked_last_xpos");
  const float y = MouseValue("clicked_last_ypos");
  // Forced, so that the camera and focused_panel_id used below belong to the panel under this
  // click. It happens even when Alt ends the method on the next line.
  GetFocusedPanel(x, y, true);
  if (getKeyState(kLeftAlt) == GLFW_PRESS) return;
  const bool shift = getKeyState(kLeftShift) == GLFW_PRESS;
  const bool control = getKeyState(kLeftControl) == GLFW_PRESS;
  const std::shared_ptr<Form>& root = core->root;

  // A right drag can move the selected forms, so the snapshot is requested at the press, ahead of
  // the first move.
  if (button == GLFW_MOUSE_BUTTON_RIGHT && action == GLFW_PRESS) {
    vlt::UniverseHistory::requestSnapshot();
    return;
  }
  if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_PRESS) {
    std::uint64_t raw = PickForm(x, y);
    const std::uint64_t id = Form::GetSanitizedUuid(raw);
    // The menus come first: a click they take selects nothing and edits nothing.
    if (MenuClick(id)) return;
    if ((raw & 8U) != 0) {
      // An expand marker of the text view.
      if (Form* marked = root->GetClassicOrFusedFormPtrByUuid(id).first) {
        if (marked->HasProperty("_expand_text")) {
          marked->DeleteAllFormsByType("_expand_text", false);
        } else {
          marked->AddForm(Form("_expand_text"));
        }
      }
      return;
    }
    PickedForm picked = root->GetSharedFusedFormByUUID(id);
    // A press that hits no form leaves the selection as it was.
    if (!picked.first || picked.first->IsNil()) return;
    PanelView view;
    if (layout.renderer) {
      // focused_panel_id was settled by GetFocusedPanel above, so this is the camera of the
      // clicked panel. Without a renderer the default view is passed on.
      const RendererOpenGL3::Camera& camera = layout.renderer->cameras[focused_panel_id];
      view = {camera.view,      camera.projection,    camera.viewportX,
              camera.viewportY, camera.viewportWidth, camera.viewportHeight};
    }
    manipulation.UpdateMouseForm(mouse_form, x, y, view, *core, picked);
    SetWord(MouseChild("clicked_uuid"), Decimal(id));
    SetWord(MouseChild("clicked_type"), picked.first->type);
    const bool kept = manipulation.Selection(picked, root, !shift, false);
    // The old box goes before a new one is built, so boxes do not pile up, and a click on
    // something other than a node leaves none.
    if (core->universe_content) core->universe_content->DeletePropertyByType("node_selection_box");
    // The reference stays valid to the end of the block because picked keeps the form alive, even
    // if the tree lets go of it.
    const std::string& type = picked.first->type;
    if (type == "node") core->BuildNodeSelectionBox(picked.first);
    if (type == "scrollbar") {
      manipulation.SetCam2D(true);
      UpdateScrollBar(manipulation.Limits());
    }
    // Editable text opens for editing on a single press; other forms need the double click handled
    // below.
    if (type == "text" && picked.first->HasProperty("is_editable")) {
      manipulation.EditionEvent(raw, *core, edited_form, editing_value, editing_word, editing_type);
    }
    if (!kept) ClearSelectionAfterClick();
    const std::shared_ptr<Form> universe_panel =
        core->universe_content ? core->universe_content->parent.lock() : nullptr;
    if ((type == "node" || type == "onnx_output") && universe_panel &&
        focused_panel_id == vlt::FirstUuid(*universe_panel)) {
      manipulation.CameraFocus(picked.first, 0, root, false);
      // The camera has moved to the node, and the node is deselected again. With the selection
      // empty, a following right drag pans the camera instead of moving the node.
      picked.first->DeleteAllPropertiesByType("is_selected");
      manipulation.selection.clear();
    }
    return;
  }
  // Left presses have returned above, so Shift with Control takes effect when the button is
  // released.
  if (button == GLFW_MOUSE_BUTTON_LEFT && (action == kDoubleClick || (shift && control))) {
    std::uint64_t raw = PickForm(x, y);
    manipulation.EditionEvent(raw, *core, edited_form, editing_value, editing_word, editing_type);
    vlt::UniverseHistory::requestSnapshot();
  }
}

void Host::CodeMouseMoveEvents(float x, float y) {
  const bool alt = getKeyState(kLeftAlt) == GLFW_PRESS;
  const bool control = getKeyState(kLeftControl) == GLFW_PRESS;
  const bool shift = getKeyState(kLeftShift) == GLFW_PRESS;
  const bool left = IsHeld(MouseValue("button_left"));
  const bool middle = IsHeld(MouseValue("button_middle"));
  const bool right = IsHeld(MouseValue("button_right"));
  const float dx = MouseValue("xpos_diff");
  const float dy = MouseValue("ypos_diff");
  GetFocusedPanel(x, y, false);

  // With nothing selected the camera pans by pixels. Otherwise the movement becomes a fraction of
  // the layout size: 96 pixels across a width of 1920 move the selection by 0.05. The size test
  // prevents a division by zero.
  auto drag = [&] {
    if (manipulation.selection.empty()) {
      manipulation.CameraPan(dx, dy);
      return;
    }
    const auto [width, height] = layout.GetWidthAndHeight();
    if (width <= 0 || height <= 0) return;
    float move_x = dx / static_cast<float>(width);
    float move_y = dy / static_cast<float>(height);
    manipulation.MouseMove(core->root, "x", move_x, move_y);
  };
  // Alt replaces the other bindings, including the slider drag at the end.
  if (alt) {
    if (left) manipulation.CameraRotation(dx, dy);
    if (middle) manipulation.CameraRotation(dx, dy);
    if (right) drag();
    return;
  }
  // These tests are independent: a left drag with both Shift and Control pans and zooms at once.
  if (shift && left) manipulation.CameraPan(dx, dy);
  // Dragging right or up gives a positive amount: dx 30 and dy -20 make 0.5.
  if (control && left) manipulation.CameraZoom(0.0f, static_cast<float>((dx - dy) * 0.01));
  if (middle) manipulation.CameraRotation(dx, dy);
  if (right) drag();
  if (MouseValue("button_left") == 1.0f) {
    const Form* focused = core->root->GetFormPointerByUuid(focused_panel_id);
    if (focused != nullptr && focused->type == "slider") {
      // On a slider the vertical movement is reversed and ten times as strong: dy 3 pans by -30.
      // The slider is then placed from the new eye position rather than from the pointer.
      manipulation.CameraPan(dx * 10.0f, dy * -10.0f);
      UpdateScrollBar(manipulation.Limits());
    }
  }
}

void Host::CodeScrollEvents(float x_offset, float y_offset) {
  const Form* style = mouse_form ? mouse_form->GetPropertyPointer("navigation_style") : nullptr;
  // The style form appears when GetFocusedPanel first meets a panel with navigation; until then
  // the wheel does nothing here.
  if (style == nullptr) return;
  const bool alt = getKeyState(kLeftAlt) == GLFW_PRESS;
  const bool modifier = alt || getKeyState(kLeftControl) == GLFW_PRESS;
  const Form* always = style->GetPropertyPointer("always_wheel_to_scroll");
  // With always_wheel_to_scroll, zooming needs Alt or Control. Otherwise the modifier flips the
  // default: if zoom_on_scroll is true the plain wheel zooms and the modified one pans, and if it
  // is false the other way round.
  const bool zooms = always != nullptr && vlt::FirstWord(*always) == "true"
                         ? modifier
                         : manipulation.zoom_on_scroll != modifier;
  const std::string& kind = vlt::FirstWord(*style);
  if (kind == "2D") {
    if (zooms) {
      manipulation.CameraZoom(0.25f * x_offset, 0.25f * y_offset);
    } else {
      manipulation.CameraPan(10.0f * x_offset, 10.0f * y_offset);
    }
    UpdateScrollBar(manipulation.Limits());
  } else if (kind == "3D") {
    // In 3D the wheel moves the selection when there is one, and Alt gives it back to the camera.
    // Control has no influence here.
    if (alt || manipulation.selection.empty()) {
      manipulation.CameraZoom(static_cast<float>(0.45 * x_offset),
                              static_cast<float>(0.45 * y_offset));
    } else {
      manipulation.MouseScroll(core->root, y_offset);
    }
  }
}

void Host::UpdateScrollBar(NavigationLimits limits) {
  Form* focused = core->root->GetFormPointerByUuid(focused_panel_id);
  // The slider maps the eye between two different limits; without both it
  // has nothing to show.
  if (focused == nullptr || !limits.min_y || !limits.max_y || *limits.min_y == *limits.max_y)
    return;
  const float min_y = *limits.min_y;
  const float max_y = *limits.max_y;
  auto place = [&](Form& slider) {
    const std::optional<float> eye_y = manipulation.EyeY();
    if (!eye_y) return;
    const float height = vlt::FirstValue(*slider.GetOrAddProperty("height"));
    // The slider's bottom can travel over what its height leaves free. With height 0.25, limits -4
    // and 0 and the eye at -1, the free part is 0.75 and the bottom lands at 0.75 * 3 / 4 =
    // 0.5625. The clamp holds the slider on its track when the eye is outside the limits.
    const float free = std::max(0.0f, 1.0f - height);
    const float at = free * (*eye_y - min_y) / (max_y - min_y);
    vlt::SetFirstValue(*slider.GetOrAddProperty("botLeftY"), std::clamp(at, 0.0f, free));
  };

  if (focused->type == "scrollbar") {
    GLFWwindow* window = getWindow();
    std::shared_ptr<Form> slider = focused->GetSharedProperty("slider");
    std::shared_ptr<Form> content = focused->parent.lock();
    if (window == nullptr || !slider || !content) return;
    double cx = 0.0;
    double cy = 0.0;
    glfwGetCursorPos(window, &cx, &cy);
    int width = 0;
    int height = 0;
    glfwGetWindowSize(window, &width, &height);
    const double h = height;
    const double b = vlt::FirstValue(content->GetPropertyReference("botLeftY"));
    const double panel_height = vlt::FirstValue(content->GetPropertyReference("height"));
    // Window coordinates grow downwards from the top, while the forms measure upwards from the
    // bottom as fractions. With a window 1000 high, a bottom of 0.1 and a height of 0.8, the panel
    // spans from 100 to 900.
    const double lower = h - b * h;
    const double upper = h - (b + panel_height) * h;
    // Besides ignoring a pointer outside the panel, this rules out a panel of no height, which
    // would divide by zero below.
    if (!(upper < cy && cy < lower)) return;
    const double slider_height = vlt::FirstValue(slider->GetPropertyReference("height"));
    const double slider_bottom = vlt::FirstValue(slider->GetPropertyReference("botLeftY"));
    manipulation.SetCam2D(true);
    const double t = (cy - upper) / (lower - upper);
    // Pans by the distance from the slider's middle to the pointer, both measured from the top. A
    // slider of height 0.2 with its bottom at 0.2 has its middle at 0.7; a pointer at 0.25 gives
    // (0.7 - 0.25) * 500 = 225.
    manipulation.CameraPan(
        0.0f, static_cast<float>(((1.0 - (slider_height / 2.0 + slider_bottom)) - t) * 500.0));
    // Must follow the pan, since it reads the eye's position.
    place(*slider);
    return;
  }
  std::shared_ptr<Form> slider;
  // The slider is reached through its parent when it has the focus itself, and through the panel's
  // scrollbar otherwise. A panel without a scrollbar changes nothing.
  if (focused->type == "slider") {
    if (std::shared_ptr<Form> parent = focused->parent.lock())
      slider = parent->GetSharedProperty("slider");
  } else if (const std::shared_ptr<Form> track = focused->GetSharedProperty("scrollbar")) {
    slider = track->GetSharedProperty("slider");
  }
  if (slider) place(*slider);
}

void Host::InitCustomMouseCursors() {
  custom_cursors.clear();
  static constexpr std::pair<int, const char*> kPictures[] = {
      {1, "images/ui/cursor_hand_open.png"}, {0, "images/ui/cursor_hand_stone.png"}};
  for (const auto& [key, path] : kPictures) {
    CustomCursor& record = custom_cursors[key];
    record.picture.load(path, false);
    // GLFW takes cursor pixels with four channels, so a picture of another kind is passed over.
    // Its record stays in the map without a newly created cursor.
    if (!record.picture.is_loaded || record.picture.channel_count != 4) continue;
    // The image borrows the picture's pixels, so the picture must stay loaded in the same record
    // for as long as the image is used.
    record.image = {record.picture.width, record.picture.height, record.picture.pixels.get()};
    const GLFWimage image{record.image.width, record.image.height, record.image.pixels};
    // The hot spot sits on the index finger's tip, inside the picture: a hot
    // spot above its top row is refused by the window system.
    record.cursor = glfwCreateCursor(&image, std::min(8, image.width - 1), 0);
  }
}

void Host::setMouseCursor(int shape) {
  GLFWcursor*& cursor = standard_cursors[shape];
  // GLFW takes a null cursor as the default arrow, so a shape that could not be created still
  // leaves a visible pointer.
  if (GLFWwindow* window = getWindow()) glfwSetCursor(window, cursor);
}
