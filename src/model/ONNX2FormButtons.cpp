// The buttons of graph inputs and nodes, copied from the button templates.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "form/FormFields.h"
#include "model/NodeViews.h"
#include "model/ONNX2Form.h"
#include "ui/ButtonHelper.h"
#include "ui/CoreForms.h"

class ONNX2Form::ButtonStock {
 public:
  explicit ButtonStock(std::size_t count);
  ~ButtonStock();
  ButtonStock(const ButtonStock&) = delete;
  ButtonStock& operator=(const ButtonStock&) = delete;
  // The next copy, waiting for it; null once the stock has made all it will.
  std::shared_ptr<Form> Take();

 private:
  void Make(std::size_t count);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Form>> copies_;
  bool stop_ = false;
  bool done_ = false;
  // Last: it starts once the rest is in place.
  std::thread thread_;
};

std::shared_ptr<ONNX2Form::ButtonStock> ONNX2Form::StartButtonStock(std::size_t count) {
  // The templates are loaded here, so that the stock's thread only reads one.
  ButtonHelper::Instance();
  return std::make_shared<ButtonStock>(count);
}

namespace {

bool HasSubgraph(const Form& form) {
  const Form* attributes = form.GetPropertyPointer("attributes");
  if (attributes == nullptr) return false;
  for (const Form* attribute : attributes->GetAllPropertyPtrs("attribute")) {
    const std::string& word = vlt::FirstWord(*attribute);
    if (word == "GRAPH" || word == "GRAPHS") return true;
  }
  return false;
}

// A fresh copy of the tensor button's template: from the build's stock while
// it lasts, then made here. The stock's thread is the only one copying the
// template until it has made all it will.
std::shared_ptr<Form> NextTensorButton(ONNX2Form::FeatureMapChain& chain) {
  if (chain.stock == nullptr) return nullptr;
  return chain.stock->Take();
}

}  // namespace

ONNX2Form::ButtonStock::ButtonStock(std::size_t count) : thread_([this, count] { Make(count); }) {}

void ONNX2Form::ButtonStock::Make(std::size_t count) {
  // A copy that cannot be made (memory ran out) ends the stock: the builder
  // makes the rest itself, and meets the failure there.
  try {
    const std::shared_ptr<Form>& source = ButtonHelper::Instance().button_call_output_dash;
    for (std::size_t i = 0; i < count && source; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) break;
      }
      std::shared_ptr<Form> copy = source->DeepCopy();
      {
        std::lock_guard lock(mutex_);
        copies_.push_back(std::move(copy));
      }
      ready_.notify_one();
    }
  } catch (const std::exception&) {
  }
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  ready_.notify_all();
}

ONNX2Form::ButtonStock::~ButtonStock() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  thread_.join();
}

std::shared_ptr<Form> ONNX2Form::ButtonStock::Take() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !copies_.empty() || done_; });
  if (copies_.empty()) return nullptr;
  std::shared_ptr<Form> copy = std::move(copies_.front());
  copies_.pop_front();
  return copy;
}

void ONNX2Form::AddButtons(std::shared_ptr<Form> form, const std::string& word,
                           FeatureMapChain& chain) {
  std::shared_ptr<Form> buttons = form->GetOrAddProperty("buttons");
  const ButtonHelper& templates = ButtonHelper::Instance();
  const std::shared_ptr<vlt::NodeViews> views = vlt::GetNodeViews();

  const std::vector<std::shared_ptr<Form>> outputs =
      form->GetAllSharedFormsByType("output", false, false);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::string& name = vlt::FirstWord(*outputs[i]);
    std::shared_ptr<Form> button =
        templates.TensorButton(name, ButtonHelper::kOutputLabelPosition, NextTensorButton(chain));
    views->AddOwnControl(buttons, std::move(button),
                         {0.49877f, static_cast<float>(-0.17 * static_cast<double>(i)), 0.001f});
  }

  const std::vector<std::shared_ptr<Form>> inputs =
      form->GetAllSharedFormsByType("input", false, false);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& name = vlt::FirstWord(*inputs[i]);
    const double length = static_cast<double>(std::min<std::size_t>(name.size(), 40));
    const float label_x = static_cast<float>(-0.02 * length - 0.03816);
    std::shared_ptr<Form> button =
        templates.TensorButton(name, {label_x, 0.13458f, 0.001f}, NextTensorButton(chain));
    const Form* points_to = inputs[i]->GetPropertyPointer("points_to");
    const double row = 0.17 * static_cast<double>(i);
    if (points_to != nullptr && vlt::FirstWord(*points_to) == "initializer") {
      views->AddOwnControl(buttons, std::move(button),
                           {-1.15f, static_cast<float>(0.3 + row), 0.001f});
    } else {
      views->AddOwnControl(buttons, std::move(button), {-0.15f, static_cast<float>(row), 0.001f});
    }
  }

  // The feature-map chain starts at a convolution and ends at the first dense
  // or reshaping layer.
  bool feature_maps = chain.conv_node_chain;
  if (word == "Conv") {
    chain.conv_node_chain = feature_maps = true;
  } else if (word == "Gemm" || word == "MatMul" || word == "Flatten" || word == "Constant") {
    chain.conv_node_chain = feature_maps = false;
  }
  if (feature_maps) {
    views->AddControls(buttons, templates.button_feature_map, {0.23f, 0.0f, 0.001f});
  }

  if (HasSubgraph(*form)) {
    views->AddOwnControl(buttons, templates.subgraph_toggle_button->DeepCopy(),
                         {0.17399f, -0.08163f, 0.001f});
  }
}
