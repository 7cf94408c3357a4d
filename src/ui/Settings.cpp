/*
 * Builds the settings dialog from the current wheel mode, so a changed mode shows on the button
 * only after another Render.
 */
#include "ui/Settings.h"

#include "ui/Modal.h"

void Settings::Render(CoreUI* core) {
  std::vector<Modal::Text> texts{
      {"Settings", -4.8f, 2.0f, 0.0f, true, false},
      {"Mouse Wheel:\n(Recommended Zoom for mouse - Scroll for touchpad)", -0.4f, 0.3f, 0.0f, false,
       true}};
  std::vector<Modal::Button> buttons{
      {zoom_on_scroll ? "Zoom" : "Scroll", "zoom_on_scroll", 0.12f, 0.2f, true}};
  std::shared_ptr<Form> dialog = Modal::CreateModalPanel(std::move(texts), std::move(buttons), {},
                                                         1.4f, 1.4f, -0.2f, -0.225f, 0.1f);
  // A failed build returns before the close, which keeps the open dialogs.
  if (!dialog) return;
  Modal::CloseModalPanel(core);
  Modal::ShowModalPanel(core, std::move(dialog));
}
