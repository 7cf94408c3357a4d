#include "model/ComputeGraph.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "form/Form.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "host/BlockTimer.h"
#include "model/NodeViews.h"
#include "model/ONNXContainer.h"
#include "model/ONNXHelper.h"
#include "model/ONNXMapper.h"
#include "model/ONNXRuntimeManager.h"
#include "net/AnalyticsProvider.h"
#include "tensor/ElementTypes.h"
#include "tensor/LogHelper.h"
#include "tensor/TensorHelper.h"

namespace {

using Decoder = void (vlt::NodeViews::*)(std::shared_ptr<Form>, std::shared_ptr<Form>,
                                         std::shared_ptr<Form>);

// The output decoders in the order they are tried, by the switch that asks for each.
constexpr std::array<std::pair<const char*, Decoder>, 5> kDecoders = {{
    {"visualize_tinyyolo", &vlt::NodeViews::TinyYoloOutputTensor},
    {"visualize_vgg", &vlt::NodeViews::VGGOutputTensor},
    {"visualize_obstacle_detection", &vlt::NodeViews::ObstacleDetection},
    {"visualize_roof_detection", &vlt::NodeViews::OrbelanRoofDetection},
    {"visualize_resnet", &vlt::NodeViews::ResnetOutputTensor},
}};

void Log(const char* level, const std::string& text) {
  LogHelper::Instance().Message(level, text);
}

// The "output" of `outputs` whose word is `name`.
std::shared_ptr<Form> OutputNamed(Form& outputs, const std::string& name) {
  for (std::shared_ptr<Form>& output : outputs.GetAllSharedProperties("output")) {
    if (vlt::FirstWord(*output) == name) return output;
  }
  return nullptr;
}

// Storage of a replaced tensor lent to the run: the runtime writes the output
// straight into it, and the new tensor form keeps it.
struct LentStorage {
  std::shared_ptr<Form> old_data;  // where it came from, to give it back
  std::vector<float> storage;
};

// The dimensions of a "shape" form, or nothing when one is not a whole size of at least 1.
std::optional<std::vector<int64_t>> WholeDims(const Form& shape) {
  std::vector<int64_t> dims;
  for (float size : shape.value) {
    if (!(size >= 1.0f) || size > 9.0e15f || size != std::floor(size)) return std::nullopt;
    dims.push_back(static_cast<int64_t>(size));
  }
  return dims;
}

// Lends the storage of the float tensor `output` holds when nothing else holds
// that tensor and the session declares the output with exactly its static
// shape; the view over it is what the run writes into.
std::optional<std::pair<LentStorage, vlt::ort::Value>> Lend(const std::shared_ptr<Form>& output,
                                                            const vlt::ort::ValueInfo& declared) {
  if (declared.kind != ONNX_TYPE_TENSOR ||
      declared.element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return {};
  std::shared_ptr<Form> tensor = output ? output->GetSharedProperty("tensor") : nullptr;
  std::shared_ptr<Form> data = tensor ? tensor->GetSharedProperty("data") : nullptr;
  const Form* shape = tensor ? tensor->GetPropertyPointer("shape") : nullptr;
  const Form* type = tensor ? tensor->GetPropertyPointer("type") : nullptr;
  if (!data || !shape || !type || vlt::FirstWord(*type) != "FLOAT") return {};
  if (tensor.use_count() != 2 || data.use_count() != 2) return {};
  const std::optional<std::vector<int64_t>> dims = WholeDims(*shape);
  if (!dims || *dims != declared.shape || vlt::ort::ShapeElementCount(*dims) != data->value.size())
    return {};
  LentStorage lent{data, {}};
  data->value.swap(lent.storage);
  vlt::ort::Value view = vlt::ort::Value::View(*dims, lent.storage);
  return std::make_pair(std::move(lent), std::move(view));
}

// Writes the value as the output's new tensor, its elements in `storage`.
std::shared_ptr<Form> WriteTensor(const vlt::ort::Value& value, const std::shared_ptr<Form>& output,
                                  const std::string& type, std::vector<float> storage) {
  if (output->HasProperty("tensor")) output->DeleteFormByType("tensor");
  std::shared_ptr<Form> tensor = TensorHelper::OrtTensorToForm(value, type, std::move(storage));
  if (!tensor)
    throw std::invalid_argument("output " + vlt::FirstWord(*output) + " is not a tensor");
  tensor->word = output->word;
  return output->AddForm(tensor);
}

// Writes each result under the output of the node that produced it.
void WriteOutputs(const ONNXMapper& mapper, std::vector<vlt::ort::Value>& results,
                  const std::vector<std::string>& names, std::vector<LentStorage>& lent) {
  for (std::size_t i = 0; i < results.size() && i < names.size(); ++i) {
    const std::string& name = names[i];
    std::shared_ptr<Form> node = mapper.GetNodeFromOutputName(name);
    if (!node) {
      Log("ERROR:", "[!E-C002] !!! No node form for " + name + "\n");
      continue;
    }
    std::shared_ptr<Form> outputs = node->GetSharedProperty("outputs");
    if (!outputs) continue;
    std::shared_ptr<Form> output = OutputNamed(*outputs, name);
    if (!output) {
      Log("ERROR:", "[!E-C001-B] !!! Could not find node with output " + name + "\n");
      continue;
    }
    try {
      const std::string type(vlt::ElementTypeName(results[i].ElementType()));
      if (lent[i].old_data) {
        WriteTensor(results[i], output, type, std::move(lent[i].storage));
      } else {
        ComputeGraph::OrtTensorToNodeOutputForm(results[i], output, type);
      }
    } catch (const std::exception& error) {
      Log("ERROR:",
          std::string("[!E-C001-A] Model did not populate all tensors: ") + error.what() + "\n");
    }
  }
}

// One run into `results`. Outputs whose tensors can lend their storage are
// written in place; should the runtime refuse a lent place (a model whose
// outputs do not keep their declared shapes), the storage goes back and the
// run is made again on the runtime's own memory.
void RunInto(ONNXContainer& container, const std::vector<vlt::ort::Value>& inputs,
             const std::vector<const char*>& input_names, const std::vector<std::string>& names,
             std::vector<vlt::ort::Value>& results, std::vector<LentStorage>& lent) {
  results.clear();
  results.resize(names.size());
  lent.assign(names.size(), {});
  if (!container.runtime || inputs.empty() || names.empty()) {
    // The runtime manager says why nothing runs.
    if (container.runtime) container.runtime->InferencePass(inputs, input_names, names, results);
    results.clear();
    return;
  }
  bool any_lent = false;
  if (container.mapper) {
    const std::vector<vlt::ort::ValueInfo>& declared = container.runtime->session->Outputs();
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto info =
          std::find_if(declared.begin(), declared.end(),
                       [&](const vlt::ort::ValueInfo& output) { return output.name == names[i]; });
      std::shared_ptr<Form> node = container.mapper->GetNodeFromOutputName(names[i]);
      std::shared_ptr<Form> outputs = node ? node->GetSharedProperty("outputs") : nullptr;
      if (info == declared.end() || !outputs) continue;
      if (auto place = Lend(OutputNamed(*outputs, names[i]), *info)) {
        lent[i] = std::move(place->first);
        results[i] = std::move(place->second);
        any_lent = true;
      }
    }
  }
  try {
    container.runtime->InferencePass(inputs, input_names, names, results);
  } catch (const std::exception&) {
    if (!any_lent) throw;
    for (LentStorage& place : lent) {
      if (place.old_data) place.old_data->value = std::move(place.storage);
    }
    lent.assign(names.size(), {});
    results.clear();
    results.resize(names.size());
    container.runtime->InferencePass(inputs, input_names, names, results);
  }
}

// Every "node" below `nodes`, breadth-first. Nodes hold nodes only in their
// subgraphs (node > attributes > attribute > graph > nodes), so the walk goes
// there and nowhere else: a node's buttons and boxes are many forms.
std::vector<std::shared_ptr<Form>> NodesBreadthFirst(const std::shared_ptr<Form>& nodes) {
  std::vector<std::shared_ptr<Form>> found;
  std::deque<std::shared_ptr<Form>> holders{nodes};
  for (; !holders.empty(); holders.pop_front()) {
    for (std::shared_ptr<Form>& node : holders.front()->GetAllSharedProperties("node")) {
      if (std::shared_ptr<Form> attributes = node->GetSharedProperty("attributes")) {
        for (const std::shared_ptr<Form>& attribute :
             attributes->GetAllSharedProperties("attribute")) {
          for (const std::shared_ptr<Form>& graph : attribute->GetAllSharedProperties("graph")) {
            if (std::shared_ptr<Form> inner = graph->GetSharedProperty("nodes"))
              holders.push_back(std::move(inner));
          }
        }
      }
      found.push_back(std::move(node));
    }
  }
  return found;
}

}  // namespace

ComputeGraph::ComputeGraph(const std::string& level) {
  Log("INFO:", "[C003] Logging level set to:" + level);
  LogHelper::Instance().SetLoggingLevel(level);
}

void ComputeGraph::ExecuteComputeGraph(std::shared_ptr<ONNXContainer> container) {
  vlt::BlockTimer<vlt::Milliseconds> timer("Execute Compute Graph", false, false);
  if (!container) return;
  std::shared_ptr<Form> model = container->model_form;
  std::shared_ptr<Form> graph = model ? model->GetSharedProperty("graph") : nullptr;
  const bool keras = model && model->HasProperty("keras_model_tag");

  try {
    std::vector<vlt::ort::Value> inputs;
    std::vector<const char*> input_names;
    ConvertFormInputs(model, inputs, input_names);

    // Only the outputs the session has: a declared output that validation
    // removed (a sequence, say) would fail the whole run.
    const std::vector<std::string> output_names = container->RunnableOutputNames();
    Log("INFO:", "[C000] ORT Inference Pending: \n");
    timer.print_elapsed();

    std::vector<vlt::ort::Value> results;
    std::vector<LentStorage> lent;
    RunInto(*container, inputs, input_names, output_names, results, lent);
    Log("INFO:", "[C001] Inference Results: [Actual #outputs] = " + std::to_string(results.size()) +
                     " <> " + std::to_string(output_names.size()) + " = [Expected #outputs] \n");
    timer.print_elapsed();

    if (container->mapper) WriteOutputs(*container->mapper, results, output_names, lent);
    timer.print_elapsed();

    if (std::shared_ptr<Form> nodes = graph ? graph->GetSharedProperty("nodes") : nullptr) {
      for (const std::shared_ptr<Form>& node : NodesBreadthFirst(nodes))
        HandleNodeVisualization(node, keras);
    }
    timer.print_elapsed();
  } catch (const std::exception& error) {
    Log("ERROR:", std::string("[!E-C002] !!! Graph visualization failed: ") + error.what() + "\n");
    throw;
  }
  Global::Analytics.Track("Ran ONNX Inference", nlohmann::json::object(), false);
}

void ComputeGraph::HandleNodeVisualization(std::shared_ptr<Form> node, bool keras) {
  if (!node) return;
  const Form* visualization = node->GetPropertyPointer("visualization");
  auto asks = [&](std::string_view switch_name) {
    return node->HasProperty(switch_name) ||
           (visualization && visualization->HasProperty(switch_name));
  };
  // Only the node's first output is shown or decoded.
  std::shared_ptr<Form> tensor;
  if (std::shared_ptr<Form> outputs = node->GetSharedProperty("outputs")) {
    if (std::shared_ptr<Form> output = outputs->GetSharedProperty("output"))
      tensor = output->GetSharedProperty("tensor");
  }
  if (!tensor) return;

  const std::shared_ptr<vlt::NodeViews> views = vlt::GetNodeViews();
  if (asks("visualize_tensor")) {
    const Form* scale = visualization ? visualization->GetPropertyPointer("image_scale") : nullptr;
    views->ImageTensor(TensorHelper::FlipDimsForViz(tensor, keras), node, "in_world",
                       scale && !scale->value.empty() ? scale->value.front() : 0.5f);
  }
  for (const auto& [switch_name, decoder] : kDecoders) {
    if (asks(switch_name))
      std::invoke(decoder, *views, TensorHelper::FlipDimsForViz(tensor, keras), node, nullptr);
  }
}

void ComputeGraph::ConvertFormInputs(std::shared_ptr<Form> model,
                                     std::vector<vlt::ort::Value>& values,
                                     std::vector<const char*>& names) {
  for (const std::shared_ptr<Form>& input : ONNXHelper::GetExternalInputs(std::move(model))) {
    const std::string& name = vlt::FirstWord(*input);
    std::shared_ptr<Form> tensor = input->GetSharedFormByType("tensor", false);
    if (!tensor) {
      Log("ERROR:", "Could not find input tensors for input " + name);
      continue;
    }
    // The input forms outlive the run and nothing changes them meanwhile.
    values.push_back(TensorHelper::FormToOrtTensorView(tensor));
    names.push_back(name.c_str());
  }
}

std::shared_ptr<Form> ComputeGraph::OrtTensorToNodeOutputForm(const vlt::ort::Value& value,
                                                              std::shared_ptr<Form> output,
                                                              const std::string& type) {
  // The replaced tensor's element storage is reused when nothing but the
  // output holds that tensor: a run then writes into memory it has written before.
  std::vector<float> storage;
  if (std::shared_ptr<Form> old = output->GetSharedProperty("tensor")) {
    std::shared_ptr<Form> data = old->GetSharedProperty("data");
    if (old.use_count() == 2 && data && data.use_count() == 2) data->value.swap(storage);
  }
  return WriteTensor(value, output, type, std::move(storage));
}

bool ComputeGraph::IsSameSubformWord(std::shared_ptr<Form> first, std::shared_ptr<Form> second,
                                     const std::string& type) {
  auto word = [&type](const std::shared_ptr<Form>& form) {
    const Form* child = form ? form->GetPropertyPointer(type) : nullptr;
    return child ? vlt::FirstWord(*child) : std::string();
  };
  return word(first) == word(second);
}
