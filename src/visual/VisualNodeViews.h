// The views that model import and model runs call through vlt::NodeViews:
// this subsystem's own, installed by whoever runs the program with
// InstallNodeViews. A model run calls them on its own thread: they build
// their forms there, apart from the tree, and hand the one change of the
// live tree (with the release of replaced textures) to the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "model/NodeViews.h"
#include "ui/GraphBuilderServices.h"

namespace vlt::visual {

struct ClassifierHead;

class VisualNodeViews : public NodeViews {
 public:
  using Task = std::function<void()>;
  // `to_main_thread` runs a task on the main thread (a Timeline's Add); left
  // empty, tasks run at once on the calling thread, which must then be the
  // main thread.
  explicit VisualNodeViews(std::function<void(Task)> to_main_thread = {});

  void ShowOnnxInfoOnNodes(std::shared_ptr<Form> graph) override;

  // The channels of the tensor as feature maps under the parent's
  // "visualization" ("in_world" or "in_panel" placement, at `scale`).
  void ImageTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> parent,
                   const std::string& placement, float scale) override;
  // Model-output heads: the result replaces the node's earlier one.
  void TinyYoloOutputTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                            std::shared_ptr<Form> root) override;
  void VGGOutputTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                       std::shared_ptr<Form> root) override;
  void ObstacleDetection(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                         std::shared_ptr<Form> root) override;
  void OrbelanRoofDetection(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                            std::shared_ptr<Form> root) override;
  void ResnetOutputTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                          std::shared_ptr<Form> root) override;
  // The tensor panel shows its tensor again, on the main thread.
  void RefreshVisualizedTensor(std::shared_ptr<Form> root, bool flag) override;

 private:
  void Classify(const ClassifierHead& head, const std::shared_ptr<Form>& tensor,
                const std::shared_ptr<Form>& node);
  void OnMainThread(Task task) const;

  std::function<void(Task)> to_main_thread_;
};

// What the model-graph builders of the core UI take from this subsystem and the model layout,
// for vlt::InstallGraphBuilderServices: a node's attribute lines (Visual::PrintAttributes) and
// graphviz's "dot" layout with the edges' curves (GraphLayout::HierarchicalDotLayout).
GraphBuilderServices GraphBuilders();

}  // namespace vlt::visual
