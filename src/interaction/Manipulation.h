// The interaction engine: the selection, the camera of the focused panel, the
// dragging and wheel moves of selected forms, the step history, the form
// clipboard and the in-place editing of texts. The host drives it from the
// input callbacks and its reset operations; it draws nothing and owns no
// window. Main thread only.
//
// A 3D camera circles an aim point: its eye follows from the aim and the
// "cam_celestial" angles and distance. A 2D camera ("simple_ortho_cam") has an
// eye only, whose z is the zoom.
//
// The step history lives in the tree: the counters "undo_position" and
// "undo_max", and per changed form a "history" of numbered "step" snapshots.
// A deleted form is hidden in place by a "~" in front of the types of its
// subtree, so undo brings it back.
#pragma once

#include <cstdint>
#include <functional>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formfile/Converter.h"

class CoreUI;
class Form;

// The navigation settings of a panel: optional bounds of the 2D eye, and
// whether panning, zooming and orbiting are allowed.
struct NavigationLimits {
  std::optional<float> min_x;
  std::optional<float> min_y;
  std::optional<float> max_x;
  std::optional<float> max_y;
  bool pan = true;
  bool zoom = true;
  bool rotate = true;
  std::shared_ptr<Form> panel;
};

// What the renderer last drew of a panel's camera: enough to turn a window
// point back into the world.
struct PanelView {
  glm::mat4 view{0.0f};
  glm::mat4 projection{0.0f};
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A clicked form and the element of it that was hit (0 for a plain form).
using PickedForm = std::pair<std::shared_ptr<Form>, int>;

class Manipulation {
 public:
  // ---- The mouse form ----
  // A left click at window point (x, y) of the focused panel: the world point
  // under it, "last_clicked" and the clicked form's click behaviour, posted
  // as one "mouse_update" form to the Timeline.
  void UpdateMouseForm(const std::shared_ptr<Form>& mouse, double x, double y,
                       const PanelView& view, CoreUI& core, const PickedForm& picked);

  // ---- Click selection ----
  // False when the caller is to clear the selection (a click on a background).
  bool Selection(PickedForm& picked, const std::shared_ptr<Form>& root, bool exclusive, bool keep);
  // Marks one element of the form selected; exclusive clears every other mark first.
  void ToggleSelection(const std::shared_ptr<Form>& form, const std::shared_ptr<Form>& root,
                       int element, bool exclusive, const std::string& flag_type);
  // Switches one element's text display.
  void ToggleAsText(Form* form, CoreUI& core, int element, bool unused);

  // ---- Dragging and the wheel ----
  // Moves the selected elements by pointer travel over the layout size.
  void MouseMove(const std::shared_ptr<Form>& root, const std::string& unused, float& dx,
                 float& dy);
  // Pushes, resizes or scrolls the selected forms by a wheel offset.
  void MouseScroll(const std::shared_ptr<Form>& root, float& w);

  // ---- Panel cameras ----
  // Binds the camera of the panel; a panel whose camera lacks what a camera
  // needs leaves the camera unbound, and the camera operations do nothing.
  void CameraInitialization(std::shared_ptr<Form> panel, NavigationLimits limits);
  // Zoom by `amount` (the first argument is not read).
  void CameraZoom(float unused, float amount);
  // Pan by pointer travel; a 2D eye stays within its bounds.
  void CameraPan(float dx, float dy);
  // Orbit by pointer travel (0.008 radians a pixel); a 2D camera pans.
  void CameraRotation(float dx, float dy);
  // Writes a view into the first "azimuth", "altitude", "zoom" and
  // "cam_aim" below `form`, then settles the bound camera.
  void ResetCamera(std::shared_ptr<Form> form, float azimuth, float altitude, float zoom);
  // Points the bound camera at one element of the form.
  void CameraFocus(const std::shared_ptr<Form>& form, int element,
                   const std::shared_ptr<Form>& root, bool use_position);
  // Points the camera of `panel` at the sphere around loaded content, from
  // a distance at which all of it is in view; the camera's angles stay
  // unless `angles` (azimuth, altitude) are given.
  static void CameraFocus(Form& panel, const glm::vec3& centre, float radius,
                          std::optional<glm::vec2> angles = std::nullopt);
  void SetCam2D(bool two_d) { cam_2d = two_d; }
  bool IsCam2D() const { return cam_2d; }
  const NavigationLimits& Limits() const { return limits_; }
  // The bound 2D or 3D eye's y, when a camera is bound.
  std::optional<float> EyeY() const;

  // ---- Step history ----
  static void RecordStep(Form& form, float step, const std::string& label);
  static void IncrementStep(const std::shared_ptr<Form>& root, bool& flag);
  static void ClearFutureSteps(const std::shared_ptr<Form>& root, Form& position, Form& max);
  static void UndoBegin(const std::shared_ptr<Form>& root, const std::shared_ptr<Form>& form);
  static void UndoEnd(const std::shared_ptr<Form>& root, const std::shared_ptr<Form>& form,
                      bool& flag);
  static void UndoBeginEnd(const std::shared_ptr<Form>& root, const std::shared_ptr<Form>& form,
                           bool& flag, const std::string& before, const std::string& after);
  // Makes every form with a history look as it did at the counter's step.
  static void ActualizeStep(const std::shared_ptr<Form>& root, Form& position);
  // Closes every open edit group below the universe content form.
  static void CloseEditGroups(const std::shared_ptr<Form>& root);

  // ---- Form clipboard and deletion ----
  void AdvancedCopy(CoreUI& core);
  void AdvancedPaste(CoreUI& core);
  void DeleteSelection(const std::shared_ptr<Form>& root);

  // ---- Edit mode ----
  void EditionEvent(std::uint64_t& picked_id, CoreUI& core, std::shared_ptr<Form>& edited,
                    bool& number, bool& word, bool& type);
  void ResetEditing(const std::shared_ptr<Form>& form);
  void InsertHighlight(const std::shared_ptr<Form>& form, const std::string& target);
  void EditSequence(CoreUI& core, Form* sequence);

  // ---- Text editing (the buffer holds UTF-8; the cursor counts code points) ----
  void ReceiveCharacter(unsigned code_point, const std::shared_ptr<Form>& edited, bool& number,
                        bool& word, bool& type);
  void NumberEditing(unsigned code_point, const std::shared_ptr<Form>& form);
  void StringEditing(unsigned code_point, const std::shared_ptr<Form>& form,
                     const std::string& target);
  void MoveCursor(const std::shared_ptr<Form>& form, int key, bool& number, bool& word, bool& type);
  void TextSelect(const std::shared_ptr<Form>& form, int key);
  void TextCopy(const std::shared_ptr<Form>& form);
  void TextPaste(const std::shared_ptr<Form>& form);
  void TextEraseCharacter(const std::shared_ptr<Form>& form, const std::string& target, int key);

  // Forgets the selected forms that no longer exist; the others keep their order.
  void DropExpiredSelection();

  // The editing state.
  const std::string& EditBuffer() const { return buffer_; }
  float TextCursor() const { return cursor_; }
  const std::string& TextClipboard() const { return text_clipboard_; }
  int EditedIndex() const { return edited_index_; }

  // The selected forms, in the order they were selected.
  std::vector<std::weak_ptr<Form>> selection;
  // The wheel zooms where it would otherwise scroll (the "zoom_on_scroll" setting).
  bool zoom_on_scroll = false;
  // Rebuilds a form's "world_position" children (the renderer's); unset, the
  // focus takes the positions the form has.
  std::function<void(Form&, std::size_t)> rebuild_world_position;

 private:
  // The 3D eye from the aim and the celestial values.
  void ApplyEyeRule();
  bool Has3DCamera() const;
  // The edited part's word at the edited index (created empty when missing).
  std::string& EditedWord(Form& form);
  void RebuildCursorForm(Form& form);
  void WriteBack(Form& form, const std::string& target);
  std::vector<std::shared_ptr<Form>> SelectedForms(const std::shared_ptr<Form>& content);

  vlt::Converter converter_;
  std::string buffer_;
  float cursor_ = 0.0f;
  std::string text_clipboard_;
  bool decimal_point_ = false;
  bool negative_ = false;
  int edited_index_ = 0;

  NavigationLimits limits_;
  // The bound camera's forms; each holds its number as its first value.
  std::shared_ptr<Form> camera_;
  std::shared_ptr<Form> eye_x_, eye_y_, eye_z_;
  std::shared_ptr<Form> aim_x_, aim_y_, aim_z_;
  std::shared_ptr<Form> azimuth_, altitude_, zoom_;
  bool cam_2d = false;
};
