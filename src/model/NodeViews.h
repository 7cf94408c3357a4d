// The tensor views that model building and model runs call: placing a
// control under a form, the attribute panels of a graph's nodes, the feature
// maps and output decoders of a node's output, and the refresh of the tensor
// the user is looking at. The visualisation subsystem installs its own; until
// it does, the default places controls as specified and shows nothing else.
//
// Tensors reach the views as "tensor" forms, already flipped for display
// (TensorHelper::FlipDimsForViz); views that work on libtorch tensors convert
// them with TensorHelper::FormToTorchTensor, so libtorch stays out of the
// model library.
#pragma once

#include <glm/vec3.hpp>
#include <memory>
#include <string>

class Form;

namespace vlt {

class NodeViews {
 public:
  virtual ~NodeViews() = default;
  // Adds a deep copy of `control` (new ids) under `parent`, its "position" set to `position`.
  virtual void AddControls(std::shared_ptr<Form> parent, std::shared_ptr<Form> control,
                           glm::vec3 position);
  // The same for a control that is already a fresh copy held by nobody else
  // (a tensor button): it is placed as it is, since copying it again would
  // only give it other new ids.
  void AddOwnControl(const std::shared_ptr<Form>& parent, std::shared_ptr<Form> control,
                     glm::vec3 position);
  // Adds each node's "text_forms" with its input and attribute information.
  virtual void ShowOnnxInfoOnNodes(std::shared_ptr<Form> graph);

  // Shows the channels of a (C, H, W) tensor, or of the first item of an
  // (N, C, H, W) one, as feature maps under `parent`; "in_world" places them
  // in the scene at `scale`.
  virtual void ImageTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> parent,
                           const std::string& placement, float scale);

  // The output decoders a node asks for by a switch under "visualization";
  // each gets the node's first output tensor, the node and a root form that
  // may be empty.
  virtual void TinyYoloOutputTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                                    std::shared_ptr<Form> root);
  virtual void VGGOutputTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                               std::shared_ptr<Form> root);
  virtual void ObstacleDetection(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                                 std::shared_ptr<Form> root);
  virtual void OrbelanRoofDetection(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                                    std::shared_ptr<Form> root);
  virtual void ResnetOutputTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                                  std::shared_ptr<Form> root);

  // Shows the tensor the user is viewing again from its current values
  // (main thread: it reads the live tree under `root`).
  virtual void RefreshVisualizedTensor(std::shared_ptr<Form> root, bool flag);
};

// The installed views (the default when none is installed); any thread.
std::shared_ptr<NodeViews> GetNodeViews();
// Installs views, or restores the default with an empty pointer; returns the old ones.
std::shared_ptr<NodeViews> InstallNodeViews(std::shared_ptr<NodeViews> views);

}  // namespace vlt
