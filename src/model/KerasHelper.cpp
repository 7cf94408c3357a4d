#include "model/KerasHelper.h"

#include <boost/log/trivial.hpp>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "form/Form.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "host/Waits.h"
#include "model/ONNXInput.h"
#include "net/AnalyticsProvider.h"
#include "python/PythonEmbed.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "ui/FilenameHelper.h"

namespace vlt {

namespace {

constexpr const char* kModelScript = "scripts/v10/keras.py";
constexpr const char* kInferenceScript = "scripts/v10/keras_inference.py";
constexpr double kPauseBeforeTask = 200.0;  // ms between the status text and the task

using TimelinePtr = std::shared_ptr<Timeline>;

// Whether TensorFlow is in the environment, installing it first when it is
// missing and the settings allow it. On a worker thread: pip runs here, both
// checks included, never on the main thread.
bool EnsureTensorFlow(Timeline& timeline, bool close_message) {
  if (PythonEmbed::IsVenvPackageInstalled("tensorflow")) return true;
  const PythonEmbed::Settings settings = PythonEmbed::GetSettings();
  if (PythonEmbed::Job::Cancelled()) return false;
  if (!settings.install_packages_on_demand) {
    BOOST_LOG_TRIVIAL(warning) << "[i] TensorFlow is not installed in " << PythonEmbed::GetVenvDir()
                               << " and installing packages on demand is off";
    return false;
  }
  timeline.DisplayMessage("Keras:", "performing first time setup (may take a few minutes) ...",
                          true);
  PythonEmbed::PipInstall(settings.tensorflow_requirement);
  if (close_message) timeline.CloseMessage();
  return PythonEmbed::IsVenvPackageInstalled("tensorflow");
}

// Runs an entry script; true when it ran to its end. Main thread, from a
// Timeline task.
bool RunEntryScript(Timeline& timeline, const std::string& script,
                    const std::vector<std::pair<std::string, std::string>>& texts,
                    const std::vector<std::pair<std::string, std::shared_ptr<Form>>>& forms) {
  try {
    return PythonEmbed::RunApiScript(script, texts, forms);
  } catch (const std::exception& e) {
    timeline.Error(e.what());
    return false;
  }
}

// On a detached worker: makes sure TensorFlow is there, then shows `status` and posts `task` to
// the Timeline, or shows `environment_error`. Shows `start_error` when no worker could start.
void StartKerasWork(const TimelinePtr& timeline, bool close_message, const char* environment_error,
                    const char* status, const char* start_error, std::function<void()> task) {
  try {
    std::thread([=, task = std::move(task)]() mutable {
      PythonEmbed::Job job;
      if (!job) return;
      const bool ready = EnsureTensorFlow(*timeline, close_message);
      if (PythonEmbed::Job::Cancelled()) return;
      if (!ready) {
        timeline->Error(environment_error);
        return;
      }
      timeline->DisplayMessage("Keras:", status, true);
      SleepFor(kPauseBeforeTask);
      timeline->Add(std::move(task));
    }).detach();
  } catch (const std::system_error& e) {
    BOOST_LOG_TRIVIAL(error) << e.what();
    timeline->Error(start_error);
  }
}

bool IsKerasModel(const std::shared_ptr<Form>& model) {
  if (model && model->HasProperty("keras_model_tag")) return true;
  std::cerr << "Tried to load Keras inputs into a non-Keras model";
  BOOST_LOG_TRIVIAL(error) << "Tried to use Keras inputs on a non-Keras model";
  return false;
}

// The first "tensor" of an input file (NumPy, a tensor record or an image, as a model's user
// inputs are read), or nothing.
std::shared_ptr<Form> LoadInputTensor(const std::string& path) {
  std::shared_ptr<Form> loaded = ONNXInput::LoadFileInputs(path);
  return loaded ? loaded->GetSharedFormByType("tensor", false) : nullptr;
}

void RunModelTask(const std::string& path, const TimelinePtr& timeline) {
  RunEntryScript(*timeline, kModelScript, {{"model_file", path}}, {});
}

void RunInputTask(const std::string& input_path, const std::string& model_file,
                  const std::shared_ptr<Form>& model, const TimelinePtr& timeline) {
  std::shared_ptr<Form> input;
  try {
    input = LoadInputTensor(input_path);
  } catch (const std::exception& e) {
    timeline->Error(e.what());
    return;
  }
  if (!input) {
    timeline->Error("Failed to load input file!");
    return;
  }
  const bool ran = RunEntryScript(*timeline, kInferenceScript, {{"model_file", model_file}},
                                  {{"model_form", model}, {"input_form", input}});
  if (ran) Global::Analytics.Track("Loaded and Bound Keras Inputs", nlohmann::json(), false);
}

}  // namespace

void LoadKerasModel(CoreUI& core, std::string path) {
  if (path.empty()) return;
  const TimelinePtr timeline = core.timeline;
  if (std::filesystem::path(path).extension() != ".h5") {
    timeline->Error("bad file type. Try loading a Keras .h5 file.");
    return;
  }
  Global::Analytics.Track("Load Keras Model", {{"filepath", path}}, false);

  StartKerasWork(timeline, false, "Failed to load Keras model (environment error)",
                 "loading model...", "Failed to load keras model.",
                 [path, timeline] { RunModelTask(path, timeline); });
}

void LoadKerasInputs(CoreUI& core, std::shared_ptr<Form> model) {
  if (!IsKerasModel(model)) return;
  const std::string input_path =
      FilenameHelper::GetFilename("np", "pb,png,npy,jpg,jpeg,tga,bmp,hdr,pic");
  if (input_path.empty()) return;
  Global::Analytics.Track("Clicked Load and Run Input Button (Keras)", {{"filepath", input_path}},
                          false);

  const TimelinePtr timeline = core.timeline;
  const std::optional<std::string> model_file = core.keras_manager->GetModelPath(FirstUuid(*model));
  if (!model_file || model_file->empty()) {
    timeline->Error("Failed to run inference!");
    return;
  }
  StartKerasWork(timeline, true, "Failed to run inference: environment error.", "running model...",
                 "Failed to run inference!",
                 [input_path, model_file = *model_file, model, timeline] {
                   RunInputTask(input_path, model_file, model, timeline);
                 });
}

}  // namespace vlt
