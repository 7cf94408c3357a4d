// A small universe for the interaction tests: the step counters, the
// clipboard, a universe panel with a 3D camera and its content, a timeline,
// and a CoreUI wrapped around it.
#pragma once

#include <memory>
#include <string>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "interaction/Manipulation.h"
#include "ui/CoreUI.h"

namespace vlt::test {

inline constexpr const char* kUniverse = R"(<base><panel_single>
  <panel/><unselectable/>
  <undo_position value="0"/><undo_max value="0"/>
  <copies_content/>
  <panel_single word="universe">
    <panel/><universe/>
    <camera>
      <cam_eye><position><x/><y/><z value="20"/></position></cam_eye>
      <cam_aim><position><x/><y/><z/></position></cam_aim>
      <cam_celestial><azimuth value="1.57"/><altitude value="1.57"/><zoom value="20"/></cam_celestial>
    </camera>
    <universe_content/>
  </panel_single>
  <panel_single word="timeline"><panel/><timeline_content><ui_timeline/></timeline_content></panel_single>
</panel_single></base>)";

// The forms of the fixture, and a Manipulation bound to its universe camera.
struct Universe {
  Universe() : Universe(kUniverse) {}
  explicit Universe(const std::string& text)
      : root(Converter().VltStringToForm(text, "", nullptr)), core(root) {
    // The editors load their templates from the embedded-file table.
    if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
    core.universe_content = root->GetSharedFormByType("universe_content");
    if (std::shared_ptr<Form> panel = root->GetSharedFormByTag("universe")) {
      manipulation.CameraInitialization(panel, NavigationLimits{});
    }
  }

  // Adds a form (from form-file text) to the universe content.
  std::shared_ptr<Form> Add(const std::string& text) {
    return core.universe_content->AddForm(Converter().VltStringToForm(text, "", nullptr));
  }
  float Position() { return vlt::FirstValue(*root->GetSharedFormByType("undo_position")); }
  float Max() { return vlt::FirstValue(*root->GetSharedFormByType("undo_max")); }
  void Undo() { Step(-1.0f); }
  void Redo() { Step(1.0f); }
  void Step(float by) {
    Form& position = *root->GetSharedFormByType("undo_position");
    const float top = vlt::FirstValue(*root->GetSharedFormByType("undo_max"));
    const float next = vlt::FirstValue(position) + by;
    if (next >= 0.0f && next <= top) vlt::SetFirstValue(position, next);
    Manipulation::ActualizeStep(root, position);
  }
  // A click on a form: the click rules, and the clearing the host does after
  // a click that selects nothing.
  bool Click(const std::shared_ptr<Form>& form, int element = 0, bool shift = false) {
    PickedForm picked{form, element};
    const bool kept = manipulation.Selection(picked, root, !shift, false);
    if (!kept) {
      for (const char* type : {"is_selected", "f_index", "a_range"}) {
        root->DeleteAllFormsByType(type, true);
      }
      manipulation.selection.clear();
    }
    return kept;
  }

  using Converter = vlt::Converter;
  std::shared_ptr<Form> root;
  CoreUI core;
  Manipulation manipulation;
};

inline const std::vector<float>& Flags(const Form& form) {
  return form.GetPropertyReference("is_selected").value;
}

}  // namespace vlt::test
