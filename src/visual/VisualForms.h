// Shared pieces of the tensor views' form work: the panel lookups, the
// tensor of a clicked attribute, and the feature maps of the panel.
#pragma once

#include <memory>
#include <string>

class Form;

namespace vlt::visual {

// The first form of the type below `root`, breadth-first. Found forms are
// remembered while they live below that root; a miss is never remembered.
std::shared_ptr<Form> FindPanelForm(const std::shared_ptr<Form>& root, const std::string& type);

// A 1 x N "tensor" of the values of the attribute tagged
// "last_clicked_attribute" below `root`; empty when there is none.
std::shared_ptr<Form> AttributeTensor(const std::shared_ptr<Form>& root);

// The panel's feature-map view of the tensor (the tensor named by the panel
// when empty), with a fresh flat camera when asked.
void ShowFeatureMapsInPanel(std::shared_ptr<Form> tensor, const std::shared_ptr<Form>& root,
                            bool reset_camera);

}  // namespace vlt::visual
