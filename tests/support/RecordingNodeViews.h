// Tensor views that record what model runs ask of them, installed for the
// life of the recorder. A stand-in until the visualisation subsystem installs
// the real views: it still places controls as the default does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "form/Form.h"
#include "model/NodeViews.h"

namespace vlt::test {

class RecordingNodeViews : public NodeViews {
 public:
  struct Call {
    std::string view;       // "ImageTensor", "VGGOutputTensor", … "RefreshVisualizedTensor"
    std::string node = {};  // the node's "name" (or first word), when there is one
    std::vector<float> shape = {};  // the tensor's shape as handed over
  };

  void ImageTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> parent,
                   const std::string& placement, float scale) override {
    Record("ImageTensor", tensor, parent);
    placements.push_back(placement + "@" + std::to_string(scale));
  }
  void TinyYoloOutputTensor(std::shared_ptr<Form> t, std::shared_ptr<Form> n,
                            std::shared_ptr<Form>) override {
    Record("TinyYoloOutputTensor", t, n);
  }
  void VGGOutputTensor(std::shared_ptr<Form> t, std::shared_ptr<Form> n,
                       std::shared_ptr<Form>) override {
    Record("VGGOutputTensor", t, n);
  }
  void ObstacleDetection(std::shared_ptr<Form> t, std::shared_ptr<Form> n,
                         std::shared_ptr<Form>) override {
    Record("ObstacleDetection", t, n);
  }
  void OrbelanRoofDetection(std::shared_ptr<Form> t, std::shared_ptr<Form> n,
                            std::shared_ptr<Form>) override {
    Record("OrbelanRoofDetection", t, n);
  }
  void ResnetOutputTensor(std::shared_ptr<Form> t, std::shared_ptr<Form> n,
                          std::shared_ptr<Form>) override {
    Record("ResnetOutputTensor", t, n);
  }
  void RefreshVisualizedTensor(std::shared_ptr<Form>, bool) override {
    calls.push_back({"RefreshVisualizedTensor"});
  }

  // The calls of one view.
  std::vector<Call> Of(const std::string& view) const {
    std::vector<Call> found;
    for (const Call& call : calls) {
      if (call.view == view) found.push_back(call);
    }
    return found;
  }

  std::vector<Call> calls;
  std::vector<std::string> placements;

 private:
  void Record(const char* view, const std::shared_ptr<Form>& tensor,
              const std::shared_ptr<Form>& node) {
    Call call{view};
    if (node) {
      const Form* name = node->GetPropertyPointer("name");
      call.node =
          name && !name->word.empty() ? name->word[0] : (node->word.empty() ? "" : node->word[0]);
    }
    if (const Form* shape = tensor ? tensor->GetPropertyPointer("shape") : nullptr)
      call.shape = shape->value;
    calls.push_back(std::move(call));
  }
};

// Installs the recorder until the scope ends, then puts back what was there.
class ScopedRecordingViews {
 public:
  ScopedRecordingViews() : previous_(InstallNodeViews(views)) {}
  ~ScopedRecordingViews() { InstallNodeViews(previous_); }
  ScopedRecordingViews(const ScopedRecordingViews&) = delete;
  ScopedRecordingViews& operator=(const ScopedRecordingViews&) = delete;

  std::shared_ptr<RecordingNodeViews> views = std::make_shared<RecordingNodeViews>();

 private:
  std::shared_ptr<NodeViews> previous_;
};

}  // namespace vlt::test
