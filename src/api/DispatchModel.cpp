// The "Onnx" request: a model (a file path or the model's bytes) with the
// client's input tensors and explanation previews. The inputs are decoded on
// the socket thread; the model job loads, places, binds and runs on the main
// thread, always under the universe.
#include <climits>
#include <glm/vec3.hpp>
#include <nlohmann/json.hpp>

#include "api/ClientFiles.h"
#include "api/DispatchHelper.h"
#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "formfile/ParallelFor.h"
#include "model/ComputeGraph.h"
#include "model/NodeViews.h"
#include "model/ONNXContainer.h"
#include "model/ONNXHelper.h"
#include "model/ONNXInput.h"
#include "model/ONNXLoader.h"
#include "net/AnalyticsProvider.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "veltra/proto/vobj.pb.h"

namespace {

// Model files past what the model record can be parsed from are refused
// before they are read.
constexpr std::uint64_t kMaxModelFileBytes = INT_MAX;

// The "position" entry of the request's transformation; the origin without one.
glm::vec3 RequestPosition(const veltra::Vobj& request) {
  const auto& transformation = request.transformation();
  auto found = transformation.find("position");
  if (found == transformation.end()) return glm::vec3(0.0f);
  return glm::vec3(found->second.x(), found->second.y(), found->second.z());
}

// The model of the request, or an empty pointer when it carries none.
std::shared_ptr<ONNXContainer> LoadRequestModel(const veltra::Onnx& payload,
                                                const glm::vec3& position, CoreUI& core,
                                                nlohmann::json& properties) {
  if (const std::string& path = payload.onnx_filepath(); !path.empty()) {
    // Read on the main thread: only a regular file, never a pipe that would hold it.
    if (std::string problem = vlt::ClientFileProblem(path, kMaxModelFileBytes); !problem.empty()) {
      throw std::runtime_error("Could not open model file: " + path + " (" + problem + ")");
    }
    std::shared_ptr<ONNXContainer> model =
        ONNXLoader::LoadONNXModelPath(path, core, payload.hierarchical_layout(), position);
    properties = {{"filepath", path}};
    return model;
  }
  if (const std::string& bytes = payload.onnx_bytes(); !bytes.empty()) {
    return ONNXLoader::LoadONNXModelData(bytes.data(), bytes.size(), core,
                                         payload.hierarchical_layout(), position);
  }
  return nullptr;
}

// The client's tensors under the model's "UserInput" node, fitted to the
// model's inputs and bound to them.
void BindRequestInputs(const std::shared_ptr<Form>& model, std::shared_ptr<Form> inputs) {
  std::shared_ptr<Form> node = model->GetSubformWithWord("node", "UserInput");
  if (!node) return;
  std::shared_ptr<Form> outputs = node->GetSharedFormByType("outputs", false);
  if (inputs->type == "tensor") {
    auto wrapped = std::make_shared<Form>("tensors");
    wrapped->subforms.SetParent(wrapped);
    wrapped->AddForm(inputs);
    inputs = wrapped;
  }
  ONNXInput::SetOutputsForm(outputs, inputs);
  ONNXInput::AddButtons2(node, false);
  std::vector<std::shared_ptr<Form>> external = ONNXHelper::GetExternalInputs(model);
  ONNXInput::RefreshONNXInputs(external, outputs);
  ONNXInput::BindInputNode(external, node);
}

}  // namespace

void DispatchUI::HandleONNX(const veltra::Vobj& request) {
  std::shared_ptr<Form> inputs;
  try {
    inputs = DispatchHelper::HandleONNXInputs(request);
  } catch (const std::exception& error) {
    core->timeline->Error(error.what());
  }
  // One copy of the request (it may hold the whole model) for the job.
  auto held = std::make_shared<const veltra::Vobj>(request);
  core->timeline->Add([this, inputs, held] { RunModelJob(inputs, *held); });
}

void DispatchUI::RunModelJob(const std::shared_ptr<Form>& inputs, const veltra::Vobj& request) {
  try {
    // Load.
    const veltra::Onnx& payload =
        request.has_onnx() ? request.onnx() : veltra::Onnx::default_instance();
    nlohmann::json properties;
    std::shared_ptr<ONNXContainer> container =
        LoadRequestModel(payload, RequestPosition(request), *core, properties);
    std::shared_ptr<Form> model = container ? container->model_form : nullptr;
    Global::Analytics.Track("Dispatch ONNX model", properties, false);

    // Place: a loaded model takes the id's place under the universe; without
    // one, the model registered under the id runs again.
    std::shared_ptr<Form> live = LookupId(request.id());
    std::shared_ptr<Form> placed = live;
    if (model) {
      if (!universe) throw std::runtime_error("The model has no universe to go to.");
      if (live) {
        // The replaced model's container (its session and records) goes with its form.
        core->models.erase(vlt::FirstUuid(*live));
        RemoveLiveForm(live);
      }
      // The new tree is the job's alone: it joins the universe's index over the shared workers.
      placed = universe->AddForm(model, vlt::ParallelFor);
      Register(request.id(), placed);
      core->models[vlt::FirstUuid(*placed)] = container;
    } else if (live && !live->HasProperty("graph")) {
      throw std::runtime_error("[!E-U003] The object registered under id " +
                               std::to_string(request.id()) +
                               " is not a model: its inputs were not bound and nothing ran.");
    }

    // Inputs.
    if (inputs && (placed || model)) BindRequestInputs(placed ? placed : model, inputs);
    if (!placed) return;

    // Previews and links.
    std::shared_ptr<Form> graph = placed->GetSharedProperty("graph");
    if (graph) {
      DispatchHelper::HandleXAIPreview(request, graph->GetOrAddProperty("xai_preview_map"));
      std::shared_ptr<Form> radio =
          universe ? universe->GetSharedFormByType("RadioButtons", false) : nullptr;
      // Nothing else touches the tree meanwhile: the graph's walk and links go over the shared
      // workers.
      Form::InitializeVpointers({graph}, {graph, radio}, false, vlt::ParallelFor);
    }

    // Run.
    if (!container) {
      auto found = core->models.find(vlt::FirstUuid(*placed));
      if (found != core->models.end()) container = found->second;
    }
    if (container) {
      ComputeGraph("warning").ExecuteComputeGraph(container);
      vlt::GetNodeViews()->RefreshVisualizedTensor(core->root, true);
    }

    UpdatePosRotScale(placed, request);
    EnsurePythonTypeAndUUIDAdded(placed, request);
  } catch (const std::exception& error) {
    core->timeline->Error(error.what());
  }
}
