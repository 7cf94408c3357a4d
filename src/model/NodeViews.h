// The tensor views that model building calls: placing a control under a form
// and the attribute panels of a graph's nodes. The visualisation subsystem
// installs its own; until it does, the default places controls as specified
// and adds no panels.
#pragma once

#include <memory>

#include <glm/vec3.hpp>

class Form;

namespace vlt {

class NodeViews {
 public:
  virtual ~NodeViews() = default;
  // Adds a deep copy of `control` (new ids) under `parent`, its "position" set to `position`.
  virtual void AddControls(std::shared_ptr<Form> parent, std::shared_ptr<Form> control,
                           glm::vec3 position);
  // Adds each node's "text_forms" with its input and attribute information.
  virtual void ShowOnnxInfoOnNodes(std::shared_ptr<Form> graph);
};

// The installed views (the default when none is installed); any thread.
std::shared_ptr<NodeViews> GetNodeViews();
// Installs views, or restores the default with an empty pointer; returns the old ones.
std::shared_ptr<NodeViews> InstallNodeViews(std::shared_ptr<NodeViews> views);

}  // namespace vlt
