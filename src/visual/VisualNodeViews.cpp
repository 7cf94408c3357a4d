/*
 * Connects model import and model runs to the tensor views. The image and output-head calls build
 * a detached result on the calling thread, then queue one task that swaps it into the tree. If
 * there is nothing to show, no task is queued and the earlier result stays. The panel refresh is
 * queued whole, while the attribute labels are added directly on the calling thread.
 */
#include "visual/VisualNodeViews.h"

#include "form/Form.h"
#include "model/GraphLayout.h"
#include "tensor/LogHelper.h"
#include "visual/FeatureMapViews.h"
#include "visual/FeatureMaps.h"
#include "visual/OutputHeads.h"
#include "visual/Visual.h"

namespace vlt::visual {

VisualNodeViews::VisualNodeViews(std::function<void(Task)> to_main_thread)
    : to_main_thread_(std::move(to_main_thread)) {}

void VisualNodeViews::OnMainThread(Task task) const {
  // An empty std::function tests false, and calling it would throw, so the task runs here instead.
  if (to_main_thread_) {
    to_main_thread_(std::move(task));
  } else {
    task();
  }
}

void VisualNodeViews::ShowOnnxInfoOnNodes(std::shared_ptr<Form> graph) {
  Visual::ShowOnnxInfoOnNodes(std::move(graph));
}

// An error from the maps is only logged, and the parent keeps what it showed before.
void VisualNodeViews::ImageTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> parent,
                                  const std::string& placement, float scale) {
  if (!tensor || !parent) return;
  std::shared_ptr<Form> shape = tensor->GetSharedFormByType("shape");
  std::shared_ptr<Form> data = tensor->GetSharedFormByType("data");
  const FeatureMapSet maps =
      MakeFeatureMaps(shape ? std::span<const float>(shape->value) : std::span<const float>(),
                      data ? std::span<const float>(data->value) : std::span<const float>());
  if (!maps.error.empty()) {
    LogHelper::Instance().Message("ERROR: ", maps.error);
    return;
  }
  // Any placement other than "in_panel" counts as in the world.
  std::shared_ptr<Form> built = BuildFeatureMapForms(maps, placement != "in_panel", scale, parent);
  // The forms are captured by value, so they stay alive until the main thread runs the task, which
  // may be after this call has returned.
  OnMainThread([parent, built] { SwapInFeatureMaps(parent, built); });
}

void VisualNodeViews::TinyYoloOutputTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                                           std::shared_ptr<Form>) {
  if (std::shared_ptr<Form> holder = BuildTinyYoloResult(tensor, node, nullptr)) {
    OnMainThread([node, holder] { SwapInResult(node, holder); });
  }
}

// Shared by the four classifier outputs below, which differ only in the head they pass. The head
// is used only during this call and is not captured by the task, so a reference to a temporary is
// enough.
void VisualNodeViews::Classify(const ClassifierHead& head, const std::shared_ptr<Form>& tensor,
                               const std::shared_ptr<Form>& node) {
  if (std::shared_ptr<Form> holder = BuildClassifierResult(head, tensor, node, nullptr)) {
    OnMainThread([node, holder] { SwapInResult(node, holder); });
  }
}

void VisualNodeViews::VGGOutputTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                                      std::shared_ptr<Form>) {
  Classify(VggHead(), tensor, node);
}
void VisualNodeViews::ObstacleDetection(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                                        std::shared_ptr<Form>) {
  Classify(ObstacleHead(), tensor, node);
}
void VisualNodeViews::OrbelanRoofDetection(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                                           std::shared_ptr<Form>) {
  Classify(RoofHead(), tensor, node);
}
void VisualNodeViews::ResnetOutputTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> node,
                                         std::shared_ptr<Form>) {
  Classify(ResnetHead(), tensor, node);
}

// Nothing is built ahead here: the refresh looks up the panel's tensor when the task runs, so it
// shows the one named at that moment.
void VisualNodeViews::RefreshVisualizedTensor(std::shared_ptr<Form> root, bool flag) {
  OnMainThread([root, flag] { Visual::RefreshVisualizedTensor(root, flag); });
}

// The lambdas capture nothing, so the returned services can be copied and kept without tying them
// to any object's lifetime.
GraphBuilderServices GraphBuilders() {
  GraphBuilderServices services;
  services.print_attributes = [](const std::shared_ptr<Form>& node,
                                 const std::shared_ptr<Form>& target, int first_line, float size) {
    Visual::PrintAttributes(node, target, first_line, size);
  };
  services.lay_out_graph = [](const std::shared_ptr<Form>& graph) {
    // Each call lays out with a fresh GraphLayout, so no member state carries over from one graph
    // to the next.
    GraphLayout().HierarchicalDotLayout(graph);
  };
  return services;
}

}  // namespace vlt::visual
