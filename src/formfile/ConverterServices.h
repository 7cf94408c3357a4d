// What the converter needs of its neighbours through the CoreUI: the
// load-status task on the Timeline and the loaded models. Kept apart so the
// codec itself never includes the core UI, the Timeline or the model code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CoreUI;
class Form;

namespace vlt::detail {

// Posts one load-status task for an element read; nothing without a core.
void PostLoadStatus(CoreUI* core);

// The serialised model of a "model" form listed in the core's model map, or
// nothing when the form is not a loaded model.
std::optional<std::string> LoadedModelBytes(CoreUI* core, unsigned long long model_uuid);

// A model being loaded from a "model" element: first its form is built, then,
// once the element's saved children are read into that form, Finish binds the
// inputs, runs one inference and registers the model in the core's map.
class ModelLoad {
 public:
  virtual ~ModelLoad() = default;
  virtual std::shared_ptr<Form> ModelForm() = 0;
  virtual void Finish() = 0;
};

// Null when no model service is installed; throws std::runtime_error with a
// message when the model cannot be loaded.
std::unique_ptr<ModelLoad> BeginModelLoad(CoreUI& core, std::string_view model_bytes);

}  // namespace vlt::detail
