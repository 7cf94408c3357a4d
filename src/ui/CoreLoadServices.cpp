#include "ui/CoreLoadServices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/ConverterServices.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "ui/ModelService.h"

namespace vlt {
namespace {

// Elements read but not yet counted on the status panel, per Timeline. One
// pending task carries every count posted before it runs, so a large load
// posts a handful of tasks instead of one per element.
struct PendingCount {
  std::weak_ptr<Timeline> timeline;
  std::shared_ptr<std::atomic<uint64_t>> count = std::make_shared<std::atomic<uint64_t>>(0);
};

std::shared_ptr<std::atomic<uint64_t>> PendingFor(const std::shared_ptr<Timeline>& timeline) {
  static std::mutex mutex;
  static std::unordered_map<const Timeline*, PendingCount> pending;
  std::lock_guard lock(mutex);
  PendingCount& entry = pending[timeline.get()];
  // A Timeline made later at the same address starts afresh.
  if (entry.timeline.owner_before(timeline) || timeline.owner_before(entry.timeline) ||
      entry.timeline.expired()) {
    entry = PendingCount{timeline};
  }
  return entry.count;
}

// Counts the elements on the status panel and shows the progress there.
void UpdateLoadStatus(CoreUI& core, uint64_t elements) {
  if (!core.root) return;
  Form* panel = core.root->GetPropertyPointerMUTABLE("panel_single");
  Form* status = panel != nullptr ? panel->GetPropertyPointerMUTABLE("load_status_panel") : nullptr;
  if (status == nullptr) return;
  Form* content = status->GetPropertyPointerMUTABLE("content");
  Form* text = content != nullptr ? content->GetPropertyPointerMUTABLE("text") : nullptr;
  Form* counted = status->GetPropertyPointerMUTABLE("forms_counted");
  if (counted == nullptr) return;
  if (counted->value.empty()) counted->value.push_back(0.0f);
  counted->value[0] += static_cast<float>(elements);
  if (text == nullptr) return;

  const Form* lines = status->GetPropertyPointer("lines_counted");
  float total = lines != nullptr && !lines->value.empty() ? lines->value[0] : 0.0f;
  std::string message;
  // Counts come from forms anyone may edit: clamp before converting, so a huge
  // or NaN count cannot overflow the integer it is printed as.
  auto whole = [](float v, float bound) {
    return std::isnan(v) ? 0LL : static_cast<long long>(std::clamp(v, -bound, bound));
  };
  const float forms = counted->value[0];
  if (total > 0.0f) {
    long long percent = std::min(whole(forms / total * 100.0f, 1.0e9f), 100LL);
    message = "Loading file... " + std::to_string(percent) + "%";
  } else {
    message = "Loading data... " + std::to_string(whole(forms, 9.0e18f)) + " loaded";
  }
  SetFirstWord(*text, std::move(message));
}

class ServiceModelLoad : public ModelLoad {
 public:
  ServiceModelLoad(CoreUI& core, std::shared_ptr<ModelService> service,
                   std::shared_ptr<ONNXContainer> container)
      : core_(core), service_(std::move(service)), container_(std::move(container)) {}

  std::shared_ptr<Form> ModelForm() override { return service_->ModelForm(*container_); }

  void Finish() override {
    std::shared_ptr<Form> model = service_->ModelForm(*container_);
    service_->RefreshONNXInputs(model, false);
    service_->SetLoggingLevel("error");
    service_->ExecuteComputeGraph(container_);
    if (!model->uuid.empty()) core_.models[model->uuid[0]] = container_;
  }

 private:
  CoreUI& core_;
  std::shared_ptr<ModelService> service_;
  std::shared_ptr<ONNXContainer> container_;
};

// The converter's calls into the core UI, the Timeline and the model service.
class CoreUILoadServices final : public CoreLoadServices {
 public:
  void PostLoadStatus(CoreUI& core) override {
    if (!core.timeline) return;
    std::shared_ptr<std::atomic<uint64_t>> pending = PendingFor(core.timeline);
    if (pending->fetch_add(1, std::memory_order_acq_rel) != 0) return;
    CoreUI* target = &core;
    core.timeline->Add([target, pending] {
      uint64_t elements = pending->exchange(0, std::memory_order_acq_rel);
      if (elements > 0) UpdateLoadStatus(*target, elements);
    });
  }

  std::optional<std::string> LoadedModelBytes(CoreUI& core,
                                              unsigned long long model_uuid) override {
    auto found = core.models.find(model_uuid);
    if (found == core.models.end() || !found->second) return std::nullopt;
    std::shared_ptr<ModelService> service = core.model_service.Get();
    if (!service) {
      std::cerr << "[!] Error: a loaded model cannot be saved: no model service is installed.\n";
      return std::nullopt;
    }
    return service->SerializeModel(*found->second);
  }

  std::unique_ptr<ModelLoad> BeginModelLoad(CoreUI& core, std::string_view model_bytes) override {
    std::shared_ptr<ModelService> service = core.model_service.Get();
    if (!service) return nullptr;
    std::shared_ptr<ONNXContainer> container =
        service->LoadONNXModelData(model_bytes, core, true, glm::vec3(0.0f, 0.0f, 0.0f));
    if (!container || !service->ModelForm(*container))
      throw std::runtime_error("[!] Error: the model could not be loaded");
    return std::make_unique<ServiceModelLoad>(core, std::move(service), std::move(container));
  }
};

}  // namespace

void InstallCoreLoadServices() {
  static std::once_flag once;
  std::call_once(
      once, [] { InstalledCoreLoadServices().Install(std::make_shared<CoreUILoadServices>()); });
}

}  // namespace vlt
