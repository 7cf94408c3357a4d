// The views that model import (and, once running models arrive, model runs)
// call through vlt::NodeViews: this subsystem's own, installed by whoever
// runs the program with InstallNodeViews.
#pragma once

#include <memory>

#include "model/NodeViews.h"

namespace vlt::visual {

class VisualNodeViews : public NodeViews {
 public:
  void ShowOnnxInfoOnNodes(std::shared_ptr<Form> graph) override;
};

}  // namespace vlt::visual
