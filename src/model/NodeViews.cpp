/*
 * Hands out one process-wide set of node views, guarded by a mutex, and falls back to a plain
 * NodeViews while none is installed. In that fallback only the placing of controls has an effect:
 * AddControls copies the control and passes the copy to AddOwnControl, while the other virtual
 * methods are empty, so callers can use them without asking which set is active.
 */
#include "model/NodeViews.h"

#include <mutex>

#include "form/Form.h"
#include "ui/CoreForms.h"

namespace vlt {
namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<NodeViews> installed;
};

Slot& TheSlot() {
  static Slot slot;
  return slot;
}

const std::shared_ptr<NodeViews>& DefaultViews() {
  static const auto views = std::make_shared<NodeViews>();
  return views;
}

}  // namespace

void NodeViews::AddControls(std::shared_ptr<Form> parent, std::shared_ptr<Form> control,
                            glm::vec3 position) {
  if (!parent || !control) return;
  AddOwnControl(parent, control->DeepCopy(), position);
}

void NodeViews::AddOwnControl(const std::shared_ptr<Form>& parent, std::shared_ptr<Form> control,
                              glm::vec3 position) {
  if (!parent || !control) return;
  // The position is set before the control joins the parent, so the control never hangs in the
  // tree without its place.
  control->AddOrReplaceUniqueProperty(std::make_shared<Form>(CoreForms::BuildPosition(position)));
  parent->AddForm(std::move(control));
}

void NodeViews::ShowOnnxInfoOnNodes(std::shared_ptr<Form>) {}
void NodeViews::ImageTensor(std::shared_ptr<Form>, std::shared_ptr<Form>, const std::string&,
                            float) {}
void NodeViews::TinyYoloOutputTensor(std::shared_ptr<Form>, std::shared_ptr<Form>,
                                     std::shared_ptr<Form>) {}
void NodeViews::VGGOutputTensor(std::shared_ptr<Form>, std::shared_ptr<Form>,
                                std::shared_ptr<Form>) {}
void NodeViews::ObstacleDetection(std::shared_ptr<Form>, std::shared_ptr<Form>,
                                  std::shared_ptr<Form>) {}
void NodeViews::OrbelanRoofDetection(std::shared_ptr<Form>, std::shared_ptr<Form>,
                                     std::shared_ptr<Form>) {}
void NodeViews::ResnetOutputTensor(std::shared_ptr<Form>, std::shared_ptr<Form>,
                                   std::shared_ptr<Form>) {}
void NodeViews::RefreshVisualizedTensor(std::shared_ptr<Form>, bool) {}

std::shared_ptr<NodeViews> GetNodeViews() {
  Slot& slot = TheSlot();
  std::lock_guard lock(slot.mutex);
  // The returned pointer shares ownership, so a caller can finish with these views even if another
  // thread installs others meanwhile.
  return slot.installed ? slot.installed : DefaultViews();
}

std::shared_ptr<NodeViews> InstallNodeViews(std::shared_ptr<NodeViews> views) {
  Slot& slot = TheSlot();
  std::lock_guard lock(slot.mutex);
  // After the swap `views` holds the former pointer, which is null if the default was in use.
  std::swap(slot.installed, views);
  return views;
}

}  // namespace vlt
